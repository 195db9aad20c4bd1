# Cross-build for 64-bit Windows (console) with MinGW-w64, posix thread model
# (the one with OpenMP), e.g. Debian's g++-mingw-w64-x86-64-posix:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELKOR_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triplet of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${ZELKOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELKOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELKOR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELKOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under Wine on the build machine.
find_program(ZELKOR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZELKOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELKOR_WINE})
endif()

# FindOpenMP would pick libgomp's import library, making the programs depend
# on libgomp-1.dll; the static archive keeps each .exe self-contained.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
                OUTPUT_VARIABLE ZELKOR_MINGW_LIBGOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
if(ZELKOR_MINGW_LIBGOMP AND IS_ABSOLUTE "${ZELKOR_MINGW_LIBGOMP}")
  set(OpenMP_gomp_LIBRARY "${ZELKOR_MINGW_LIBGOMP}" CACHE FILEPATH "Static libgomp for the Windows build")
endif()
