# Cross build for the access point's 32-bit ARM (hard-float) processor with Debian's
# multiarch toolchain: arm-linux-gnueabihf-g++ and the :armhf -dev packages (libssl-dev:armhf).
# Tests run under qemu-arm with the cross sysroot, so no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(WPS_TARGET_TRIPLE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${WPS_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${WPS_TARGET_TRIPLE}-g++)
set(CMAKE_STRIP ${WPS_TARGET_TRIPLE}-strip CACHE FILEPATH "")

# The target needs aligned loads: a cast that raises alignment (a uint32_t read straight out
# of a received buffer) is flagged here, where the x86 host shrugs it off. A warning, not an
# error: it also flags sound casts (member to its container), and the sanitizer build checks
# alignment at run time.
# 64-bit off_t and ino_t as well: with the 32-bit ones readdir and stat fail (EOVERFLOW) on a
# file over 2 GiB or a large inode number, which the emulated run on a 64-bit kernel's ext4
# meets in every directory.
set(CMAKE_C_FLAGS_INIT "-Wcast-align -Wno-error=cast-align -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-Wcast-align -Wno-error=cast-align -D_FILE_OFFSET_BITS=64")

# Target libraries and headers live in Debian's multiarch folders (/usr/lib/arm-linux-gnueabihf,
# /usr/include/arm-linux-gnueabihf) and the cross sysroot; never pick up the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${WPS_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${WPS_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${WPS_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# ctest and gtest_discover_tests run every target binary through this. The sysroot's loader
# must get the sysroot's libc, not the multiarch libc6:armhf that libssl3:armhf pulls in (its
# version differs, and a mismatched pair crashes in the first pthread_create): LD_LIBRARY_PATH
# /lib, seen through -L, is the sysroot's lib folder, searched before the multiarch ones.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${WPS_TARGET_TRIPLE} -E LD_LIBRARY_PATH=/lib)
