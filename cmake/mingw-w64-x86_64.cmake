# SPDX-License-Identifier: MIT
# Cross-compiles the Windows program with Debian's mingw-w64. The POSIX thread model is the one
# with std::mutex and std::thread; everything is linked statically, so the program needs no DLL
# beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUAVLO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUAVLO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUAVLO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUAVLO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUAVLO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# libquavlo.dll too: libstdc++, libgcc and winpthreads inside, so that it needs no DLL of
# mingw's beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests run under wine (with WINEPREFIX and WINEDEBUG from the environment).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
