# Cross-builds the console, the library and the command line for 32-bit
# Windows with Debian's mingw-w64 (packages g++-mingw-w64-i686 and
# gcc-mingw-w64-i686).  The generator's libraries are built for Windows on
# first use by scripts/static-libs win32.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(vorl_mingw_triplet i686-w64-mingw32)

# The posix thread variant is taken because it is the one whose C++ library
# has std::thread and std::mutex; with the static runtime below its thread
# library is linked in, so nothing extra ships either way.
find_program(CMAKE_C_COMPILER NAMES ${vorl_mingw_triplet}-gcc-posix ${vorl_mingw_triplet}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${vorl_mingw_triplet}-g++-posix ${vorl_mingw_triplet}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${vorl_mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${vorl_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs must start on a bare Windows (or a fresh Wine prefix): the
# compiler's own runtime, C++ library and thread library are linked in
# rather than shipped as libgcc_s_dw2-1.dll, libstdc++-6.dll and
# libwinpthread-1.dll beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# SSE2, which every Windows since 8 requires, for the transforms' loops and
# for float arithmetic that rounds as on 64-bit Linux.  Threads that Windows
# starts align the stack to 4 bytes only, so functions realign it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
