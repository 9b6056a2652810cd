# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian ARM Linux (hard-float), with Debian's
# cross compiler and the armhf libraries installed through multiarch:
#   cmake -S . -B build-arm -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Programs built here (the tests, the benchmark) run on the build machine
# under qemu-arm, which CTest and the test harness call through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TUNKIT_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${TUNKIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TUNKIT_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TUNKIT_CROSS_TRIPLE})

# Multiarch keeps the armhf libraries under /usr/lib/arm-linux-gnueabihf of the
# build machine itself, so there is no separate sysroot: searching the host
# prefixes with the library architecture above finds the armhf packages only.
# Programs (pkg-config, msgfmt, xgettext) stay native.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${TUNKIT_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")

# qemu-arm (package qemu-user), through a wrapper that sets the loader root.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/qemu-armhf CACHE FILEPATH "Runs an armhf program on this machine")
