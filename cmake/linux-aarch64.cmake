# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against Debian's arm64 packages, installed beside the
# host's through multiarch (libusb-1.0-0-dev:arm64, libcjson-dev:arm64, ...).
# Programs built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VK_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

# No -L sysroot for the emulator: the programs then load the dynamic loader and
# the C and C++ runtimes of the arm64 packages (libc6:arm64, libstdc++6:arm64),
# which match each other. The cross compiler's own tree holds a C library of
# another build; its loader together with the packages' libc hangs at the
# first thread.
find_program(VK_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VK_QEMU_AARCH64})
