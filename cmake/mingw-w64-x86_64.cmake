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
# The same bytes from every build of the same source: no link time in the PE header, and no
# path of the source folder in the objects.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
get_filename_component(QUAVLO_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${QUAVLO_SOURCE_DIR}/=")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${QUAVLO_SOURCE_DIR}/=")

# Tests run under wine (with WINEPREFIX and WINEDEBUG from the environment).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
