# Cross-compiling for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu) against Debian's i386 packages, installed beside the
# host's through multiarch (libusb-1.0-0-dev:i386, libcjson-dev:i386, ...).
# An x86-64 kernel with IA-32 emulation runs the programs natively with the
# i386 C and C++ runtimes (libc6:i386, libstdc++6:i386). A kernel built without
# it runs none: then pass -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/qemu-i386
# (scripts/jobs/cross.sh tries a program first and does so when it fails).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VK_CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_C_COMPILER ${VK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
