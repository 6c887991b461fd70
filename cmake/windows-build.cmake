# The Windows build: the library source with the windows/ backends, for
# MinGW-w64 (cross-compiled here with cmake/mingw-w64-x86_64.cmake or
# cmake/mingw-w64-i686.cmake).
#
# - Every library source is compiled (target velkorin_win_objects), warnings on.
# - libvelkorin.dll (target velkorin) is linked when Windows builds of cJSON
#   and libusb-1.0 are given: VK_WIN_DEPS_PREFIX names the folder that
#   scripts/jobs/windows/deps.sh fills from Debian's source packages (static
#   libcjson.a and libusb-1.0.a with their headers). Both go into the DLL,
#   together with the compiler's runtime, so that it needs system DLLs only;
#   cJSON's interface is exported beside the header's. Beside the DLL: its
#   import library libvelkorin.dll.a and the module definition libvelkorin.def.
#   Without the prefix the build stops at the objects.
# - The Windows backend test programs (tests/win/) need neither library; they
#   are built from the sources they use. With the DLL, the examples and a test
#   of the DLL's interface are built against its import library. All run under
#   Wine in scripts/jobs/windows.sh.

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

set(VK_WIN_DEPS_PREFIX "" CACHE PATH
    "Windows builds of cJSON and libusb-1.0 (from scripts/jobs/windows/deps.sh); empty: no DLL")

# Headers of the two dependencies. With VK_WIN_DEPS_PREFIX, those of the very
# sources the DLL links. Without it their headers, which are platform-neutral,
# may come from the host, each through a folder of its own (never the host's
# whole include folder, whose C library headers would shadow MinGW's).
if(VK_WIN_DEPS_PREFIX)
  find_path(VK_WIN_CJSON_INCLUDE_DIR cJSON.h PATHS ${VK_WIN_DEPS_PREFIX}/include/cjson
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(VK_WIN_LIBUSB_INCLUDE_DIR libusb.h PATHS ${VK_WIN_DEPS_PREFIX}/include/libusb-1.0
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(VK_WIN_CJSON_LIBRARY NAMES libcjson.a PATHS ${VK_WIN_DEPS_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(VK_WIN_LIBUSB_LIBRARY NAMES libusb-1.0.a PATHS ${VK_WIN_DEPS_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VK_WIN_CJSON_INCLUDE_DIR OR NOT VK_WIN_LIBUSB_INCLUDE_DIR OR NOT VK_WIN_CJSON_LIBRARY
     OR NOT VK_WIN_LIBUSB_LIBRARY)
    message(FATAL_ERROR "VK_WIN_DEPS_PREFIX (${VK_WIN_DEPS_PREFIX}) lacks cJSON or libusb-1.0 "
                        "(scripts/jobs/windows/deps.sh makes it)")
  endif()
else()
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
endif()
# Both forms of include are in use: <cJSON.h> and <cjson/cJSON.h>.
get_filename_component(_vk_cjson_parent ${VK_WIN_CJSON_INCLUDE_DIR} DIRECTORY)
set(VK_WIN_DEP_INCLUDES ${VK_WIN_CJSON_INCLUDE_DIR} ${_vk_cjson_parent} ${VK_WIN_LIBUSB_INCLUDE_DIR})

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

if(VK_WIN_DEPS_PREFIX)
  add_library(velkorin SHARED $<TARGET_OBJECTS:velkorin_win_objects>)
  set_target_properties(velkorin PROPERTIES OUTPUT_NAME velkorin PREFIX "lib"
                        IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_include_directories(velkorin INTERFACE ${VK_LIB_DIR}/include)
  target_link_libraries(velkorin PRIVATE ${VK_WIN_CJSON_LIBRARY} ${VK_WIN_LIBUSB_LIBRARY}
                        ${VK_WIN_SYSTEM_LIBS})
  # -static: the C++ runtime, libgcc and the POSIX thread library go into the
  # DLL, so it needs no MinGW DLL beside it. The module definition lists the
  # exports.
  target_link_options(velkorin PRIVATE -static -static-libgcc -static-libstdc++
                      "LINKER:--output-def,${CMAKE_BINARY_DIR}/libvelkorin.def")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    # cJSON's functions are __stdcall, whose names x86 decorates with the size
    # of their arguments ("cJSON_Parse@4"). --kill-at exports them under their
    # plain names, as every other export and as on x86-64. The linker's own
    # import library would then name the plain symbols, which no caller's
    # compiler asks for: it is made again from the module definition with the
    # decorated names restored (a caller's cJSON_Parse@4, imported as
    # cJSON_Parse).
    target_link_options(velkorin PRIVATE "LINKER:--kill-at")
    string(REGEX REPLACE "gcc(-posix)?$" "dlltool" _vk_dlltool_guess ${CMAKE_C_COMPILER})
    find_program(VK_WIN_DLLTOOL NAMES ${_vk_dlltool_guess} dlltool REQUIRED)
    add_custom_command(TARGET velkorin POST_BUILD
      COMMAND sed -E "s/^([[:space:]]*)[^[:space:]]+ = ([^[:space:]]+@[0-9]+)/\\1\\2/"
              ${CMAKE_BINARY_DIR}/libvelkorin.def > ${CMAKE_BINARY_DIR}/libvelkorin-implib.def
      COMMAND ${VK_WIN_DLLTOOL} --kill-at --input-def ${CMAKE_BINARY_DIR}/libvelkorin-implib.def
              --dllname libvelkorin.dll --output-lib $<TARGET_LINKER_FILE:velkorin>
      VERBATIM)
  endif()
  add_library(velkorin::velkorin ALIAS velkorin)
  # The DLL and the programs that use it share one folder, where Windows looks
  # first for the DLLs a program needs.
  set(VK_WIN_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
  set_target_properties(velkorin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VK_WIN_BIN_DIR})
  if(EXISTS ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VK_WIN_BIN_DIR})
    add_subdirectory(examples)
    unset(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  endif()
  message(STATUS "Windows build: linking libvelkorin.dll against ${VK_WIN_DEPS_PREFIX}")
else()
  message(STATUS "Windows build: no VK_WIN_DEPS_PREFIX; compiling the library sources without "
                 "linking the DLL")
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/win/CMakeLists.txt)
  add_subdirectory(tests/win)
endif()
