# Shared by the Windows cross toolchain files: set VK_MINGW_PREFIX (the MinGW-w64
# target triplet) first. Debian's POSIX-thread-model compilers, which std::thread
# and std::mutex need.
set(CMAKE_C_COMPILER ${VK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VK_MINGW_PREFIX}-windres)

# Look for headers and libraries in the MinGW tree only; programs come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Host pkg-config files describe Linux libraries; never use them here.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VK_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
