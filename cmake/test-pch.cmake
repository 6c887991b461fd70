# GoogleTest's and GoogleMock's headers are about a fifth of each library test
# program's compile time (more under the sanitizers' -O1): they are parsed once,
# into a precompiled header that every test program of tests/lib reuses. The
# programs are found by name, so a test program added later gets it too.
get_property(_vk_lib_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests/lib PROPERTY BUILDSYSTEM_TARGETS)
set(_vk_gtest_programs)
foreach(_vk_t IN LISTS _vk_lib_targets)
  get_target_property(_vk_type ${_vk_t} TYPE)
  get_target_property(_vk_libs ${_vk_t} LINK_LIBRARIES)
  if(_vk_t MATCHES "^test_" AND _vk_type STREQUAL "EXECUTABLE" AND "GTest::gtest" IN_LIST _vk_libs)
    list(APPEND _vk_gtest_programs ${_vk_t})
  endif()
endforeach()
if(_vk_gtest_programs)
  find_package(GTest REQUIRED)  # its imported targets belong to tests/ only
  # The header's owner: a program like the tests (same kind of code, -fPIE, the
  # same libraries), so that its precompiled header is valid for all of them.
  add_executable(vk_gtest_pch ${PROJECT_SOURCE_DIR}/cmake/test-pch.cpp)
  target_link_libraries(vk_gtest_pch PRIVATE vksim_core velkorin_internal GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_precompile_headers(vk_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # Under the sanitizers the test programs' own code is compiled without
  # optimisation: it does little work of its own (the library and the
  # simulator it drives keep their -O1), and optimising it with the
  # sanitizers' instrumentation took a third of its compile time. The header's
  # owner gets the same flag, or its precompiled header would not fit.
  if(VK_SANITIZE OR VK_TSAN)
    target_compile_options(vk_gtest_pch PRIVATE -O0)
  endif()
  foreach(_vk_t IN LISTS _vk_gtest_programs)
    target_precompile_headers(${_vk_t} REUSE_FROM vk_gtest_pch)
    if(VK_SANITIZE OR VK_TSAN)
      target_compile_options(${_vk_t} PRIVATE -O0)
    endif()
  endforeach()
endif()
