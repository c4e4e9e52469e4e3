# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread needs). The programs link libgcc, libstdc++ and winpthreads statically, so
# an .exe needs no MinGW DLL beside it. Tests run under wine (cmake/wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(STAMPLINE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${STAMPLINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STAMPLINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${STAMPLINE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STAMPLINE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every test and tool of the build runs under wine, with a wine prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
