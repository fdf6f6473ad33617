# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers. The
# -posix variant is needed: the -win32 one has no std::thread.
#
# Everything is searched for inside the mingw sysroot only, so no header or
# library of the build machine can slip into a Windows program. The few
# header-only libraries that the Windows build uses are exposed one by one
# (song_expose_host_headers in cmake/Dependencies.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The math constants (M_PI and friends) are there on Linux, where g++ always
# defines _GNU_SOURCE; mingw's headers hide them in strict C++ mode.
# A section per function lets the linker drop the code nothing calls. Not
# -fdata-sections: mingw's compiler then gives even zero-filled objects a
# section with contents, and the player's 3 MiB work area would be stored in
# the executable instead of being reserved at load time.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES -ffunction-sections")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES -ffunction-sections")

# Self-contained, stripped executables: the C and C++ runtimes and winpthreads
# are linked in, so the programs run on a bare Windows (and under wine) without
# DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s -Wl,--gc-sections")

# ctest and test scripts run the programs through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# pkg-config looks at the mingw sysroot's packages only, never the build
# machine's.
set(PKG_CONFIG_EXECUTABLE ${MINGW_TRIPLE}-pkg-config CACHE FILEPATH "")
