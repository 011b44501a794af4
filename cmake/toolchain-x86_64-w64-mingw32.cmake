# Cross build of PEL32.dll with mingw-w64 (Debian packages mingw-w64), the
# compilers with POSIX threads. Everything of the compiler's own runtime is
# linked in statically, so that the DLL and the tools need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PEL32_MINGW_PREFIX x86_64-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
