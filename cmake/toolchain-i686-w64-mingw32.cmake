# Cross build of PEL32.dll with mingw-w64 (Debian packages mingw-w64), the
# compilers with POSIX threads. Everything of the compiler's own runtime is
# linked in statically, so that the DLL and the tools need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PEL32_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER ${PEL32_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PEL32_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PEL32_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${PEL32_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${PEL32_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
