# Shared by the Linux cross toolchain files: set CMAKE_LIBRARY_ARCHITECTURE (the
# multiarch folder of the target's Debian packages) and VK_CROSS_TRIPLET first.

# Headers and libraries of the target come from its multiarch folders and from
# the cross compiler's own tree; programs (pkg-config, the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VK_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must describe the target's packages, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
