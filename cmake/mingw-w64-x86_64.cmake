# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads compilers, whose
# C++ library has std::thread). Used by scripts/build-windows.sh; TOLVA_WINDOWS_PREFIX names the
# folder holding the cross-built libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tolva_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tolva_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tolva_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tolva_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${tolva_mingw})
if(DEFINED ENV{TOLVA_WINDOWS_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{TOLVA_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# One executable each, with no DLL of the compiler's beside it: what runs under Wine and what a
# user copies to a Windows machine are the same file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
