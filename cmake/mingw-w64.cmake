# Cross-building the Windows executables on Debian with mingw-w64. The -posix compilers are named
# on purpose: the win32 thread model of GCC 12 has no std::thread or std::mutex, and when both
# models are installed the plain names point at win32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUIB_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUIB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUIB_MINGW_PREFIX}-g++-posix)
set(CMAKE_ASM_COMPILER ${QUIB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_RC_COMPILER ${QUIB_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QUIB_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUIB_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QUIB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable each: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (ctest, gtest discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
