# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix; the
# posix flavour gives std::thread and std::mutex). Programs are linked statically, so they run
# without the compiler's DLLs beside them; tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR).
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake -DQX71_QT=OFF \
#         -DQX71_GTEST_SOURCE_DIR=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QX71_WINE NAMES wine wine64)
if(QX71_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QX71_WINE})
endif()
