# 64-bit ARM Linux, cross-built by clang against Debian's arm64 cross C and
# C++ libraries (libstdc++-12-dev-arm64-cross) and the arm64 libraries of
# the tests and the tool (multiarch); programs and tests run under
# qemu-aarch64.  clang rather than g++-aarch64-linux-gnu: Debian's GCC cross
# compilers conflict with gcc-multilib, which the 32-bit job needs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
