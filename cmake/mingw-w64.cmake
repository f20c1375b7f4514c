# The Windows build: cross-compiled with Debian's mingw-w64 (the posix
# thread model, whose C++ library has std::thread and std::mutex), linked
# statically so the programs need no DLL beside them, and run under Wine
# wherever the build runs its own programs (the sample game, the embedded
# archive, the tests' discovery and the tests themselves).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
#
# The libraries built for mingw by `scripts/bootstrap windows` (liblzma,
# GoogleTest) are found in QUORVEX_WINDOWS_DEPS, build/windows-deps/prefix
# of the source tree unless given.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quorvex_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quorvex_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quorvex_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_quorvex_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_quorvex_triple}-windres)

if(NOT QUORVEX_WINDOWS_DEPS)
  if(DEFINED ENV{QUORVEX_WINDOWS_DEPS})
    set(QUORVEX_WINDOWS_DEPS "$ENV{QUORVEX_WINDOWS_DEPS}")
  else()
    get_filename_component(QUORVEX_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
  endif()
endif()
set(QUORVEX_WINDOWS_DEPS "${QUORVEX_WINDOWS_DEPS}" CACHE PATH "Libraries built for mingw-w64")

set(CMAKE_FIND_ROOT_PATH /usr/${_quorvex_triple} "${QUORVEX_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the mingw libraries only, never at the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEX_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The C and C++ runtimes and winpthreads linked into each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Our programs run under Wine during the build and the tests; its own
# diagnostics stay quiet.
find_program(QUORVEX_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;WINEDEBUG=-all;${QUORVEX_WINE}")
