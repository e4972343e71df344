# Cross build for Windows x86-64 with MinGW-w64 (the posix thread model, for
# std::thread), e.g. on Debian:
#   cmake -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically (libgcc, libstdc++, winpthread), so each
# .exe runs as it is, under Wine or on Windows, without MinGW's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NATIVE_VESK_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${NATIVE_VESK_MINGW_TRIPLE}-gcc-posix ${NATIVE_VESK_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${NATIVE_VESK_MINGW_TRIPLE}-g++-posix ${NATIVE_VESK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${NATIVE_VESK_MINGW_TRIPLE}-windres)

# Libraries, headers and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${NATIVE_VESK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest (and gtest_discover_tests, which lists a test program's tests when
# it is built) runs the programs under Wine, in a prefix of the build's own
# and with a home of its own, so that nothing reaches ~/.wine or $HOME; no
# desktop menus, no Mono or Gecko installers, no debug chatter.
find_program(NATIVE_VESK_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(NATIVE_VESK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
    "HOME=${CMAKE_BINARY_DIR}/wine-home"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/wine-home/.config"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/wine-home/.local/share"
    "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/wine-home/.cache"
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
    DISPLAY=
    ${NATIVE_VESK_WINE})
endif()
