# Cross build for Linux on arm64 with Debian's cross compilers
# (crossbuild-essential-arm64) and the arm64 -dev packages of the libraries
# (libssl-dev:arm64 and the rest). scripts/release uses it for the arm64
# release:
#
#   cmake -S . -B build-release-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The libraries of the arm64 packages live in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config:arm64 provides the cross pkg-config, which reads the arm64
# packages' .pc files and not the host's.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
# Programs the build runs are the host's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# One C library. The compiler takes glibc's headers and start files (crt1.o,
# crti.o, crtn.o) from its own copy, libc6-dev-arm64-cross in
# /usr/aarch64-linux-gnu; libc6-dev:arm64, which the -dev packages pull in,
# holds another glibc in /usr/lib/aarch64-linux-gnu, and the -L that
# pkg-config gives for the libraries there would take libc.a and libm.a from
# it. Searched first, the compiler's own copy supplies every part.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L/usr/aarch64-linux-gnu/lib")
