# The Windows build: the library source with the windows/ backends, for
# MinGW-w64 (cross-compiled here with cmake/mingw-w64-x86_64.cmake).
#
# - Every library source is compiled (target velkorin_win_objects), warnings on.
# - The DLL (target velkorin) is linked only when Windows builds of cJSON and
#   libusb-1.0 are found (VK_WIN_CJSON_LIBRARY, VK_WIN_LIBUSB_LIBRARY); Debian
#   ships neither, so a cross build normally stops at the objects.
# - The Windows backend test programs (tests/win/) need neither library; they
#   are built from the sources they use and run under Wine by scripts/jobs/windows.sh.

option(VK_WIN_WERROR "Treat warnings as errors in the Windows build" ON)

set(VK_LIB_DIR ${CMAKE_SOURCE_DIR}/libvelkorin)
set(VK_WIN_GEN_DIR ${CMAKE_BINARY_DIR}/generated)

# The cipher key header, from the same cache setting as the native build.
string(REGEX MATCHALL ".." _vk_key_pairs "${VK_CIPHER_KEY}")
set(VK_CIPHER_KEY_BYTES "")
foreach(_p IN LISTS _vk_key_pairs)
  string(APPEND VK_CIPHER_KEY_BYTES "0x${_p}, ")
endforeach()
configure_file(${VK_LIB_DIR}/vk_build_config.h.in ${VK_WIN_GEN_DIR}/vk_build_config.h @ONLY)

# Headers of the two dependencies. Their headers are platform-neutral: when no
# Windows copy is installed, the host's are used through a folder of their own
# (never the host's whole include folder, whose C library headers would shadow
# MinGW's).
find_path(VK_WIN_CJSON_INCLUDE_DIR cJSON.h PATH_SUFFIXES cjson)
find_path(VK_WIN_LIBUSB_INCLUDE_DIR libusb.h PATH_SUFFIXES libusb-1.0)
set(VK_WIN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
if(NOT VK_WIN_CJSON_INCLUDE_DIR AND EXISTS /usr/include/cjson/cJSON.h)
  file(COPY /usr/include/cjson/cJSON.h DESTINATION ${VK_WIN_HOST_HEADERS}/cjson)
  set(VK_WIN_CJSON_INCLUDE_DIR ${VK_WIN_HOST_HEADERS}/cjson CACHE PATH "cJSON headers" FORCE)
endif()
if(NOT VK_WIN_LIBUSB_INCLUDE_DIR AND EXISTS /usr/include/libusb-1.0/libusb.h)
  file(COPY /usr/include/libusb-1.0/libusb.h DESTINATION ${VK_WIN_HOST_HEADERS}/libusb-1.0)
  set(VK_WIN_LIBUSB_INCLUDE_DIR ${VK_WIN_HOST_HEADERS}/libusb-1.0 CACHE PATH "libusb headers" FORCE)
endif()
if(NOT VK_WIN_CJSON_INCLUDE_DIR OR NOT VK_WIN_LIBUSB_INCLUDE_DIR)
  message(FATAL_ERROR "cJSON.h and libusb.h are needed (Debian: libcjson-dev libusb-1.0-0-dev)")
endif()
# Both forms of include are in use: <cJSON.h> and <cjson/cJSON.h>.
get_filename_component(_vk_cjson_parent ${VK_WIN_CJSON_INCLUDE_DIR} DIRECTORY)
set(VK_WIN_DEP_INCLUDES ${VK_WIN_CJSON_INCLUDE_DIR} ${_vk_cjson_parent} ${VK_WIN_LIBUSB_INCLUDE_DIR})

find_library(VK_WIN_CJSON_LIBRARY NAMES cjson libcjson)
find_library(VK_WIN_LIBUSB_LIBRARY NAMES usb-1.0 libusb-1.0)

set(VK_WIN_SYSTEM_LIBS ws2_32 iphlpapi setupapi cfgmgr32 advapi32)
# windows.h without its min/max macros (they break std::min) and without the
# old winsock.h (winsock2.h is used).
set(VK_WIN_DEFINES NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
set(VK_WIN_WARNINGS -Wall -Wextra)
if(VK_WIN_WERROR)
  list(APPEND VK_WIN_WARNINGS -Werror)
endif()

file(GLOB VK_WIN_SOURCES CONFIGURE_DEPENDS ${VK_LIB_DIR}/*.cpp ${VK_LIB_DIR}/windows/*.cpp)

function(vk_win_setup target)
  target_include_directories(${target} PRIVATE ${VK_LIB_DIR}/include ${VK_LIB_DIR}
                             ${VK_WIN_GEN_DIR} ${VK_WIN_DEP_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${VK_WIN_DEFINES})
  target_compile_options(${target} PRIVATE ${VK_WIN_WARNINGS})
endfunction()

# Every library source, compiled as the DLL would be.
add_library(velkorin_win_objects OBJECT ${VK_WIN_SOURCES})
vk_win_setup(velkorin_win_objects)
target_compile_definitions(velkorin_win_objects PRIVATE VK_BUILDING_LIBRARY)
target_compile_options(velkorin_win_objects PRIVATE -fvisibility=hidden)

if(VK_WIN_CJSON_LIBRARY AND VK_WIN_LIBUSB_LIBRARY)
  add_library(velkorin SHARED $<TARGET_OBJECTS:velkorin_win_objects>)
  set_target_properties(velkorin PROPERTIES OUTPUT_NAME velkorin PREFIX "lib")
  target_link_libraries(velkorin PRIVATE ${VK_WIN_CJSON_LIBRARY} ${VK_WIN_LIBUSB_LIBRARY}
                        ${VK_WIN_SYSTEM_LIBS})
  target_link_options(velkorin PRIVATE -static-libgcc -static-libstdc++)
  message(STATUS "Windows build: linking libvelkorin.dll")
else()
  message(STATUS "Windows build: no Windows cJSON/libusb found; compiling the library "
                 "sources without linking the DLL")
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/win/CMakeLists.txt)
  add_subdirectory(tests/win)
endif()
