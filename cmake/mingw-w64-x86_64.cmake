# Cross-builds for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix): the posix thread model, which std::thread and
# std::mutex need. Tests and programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELCADI_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELCADI_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELCADI_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELCADI_MINGW}-windres)

# Libraries and packages come from the mingw sysroot and the prefixes given in
# CMAKE_PREFIX_PATH (GoogleTest, a Qt for Windows), never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELCADI_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and the tests' discovery run the programs through Wine.
find_program(VELCADI_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELCADI_WINE})
