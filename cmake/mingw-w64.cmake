# Cross-building the Windows console program with mingw-w64 (GCC, the -posix
# thread variant, which C++20's <thread> and googletest need), linked
# statically: bandix.exe needs no DLL beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BANDIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BANDIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BANDIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${BANDIX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BANDIX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows Vista's calls at least (CancelSynchronousIo).
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0600")

# The tests run the Windows programs under Wine, in a prefix of the build's
# own (created by the tests' first run), never the user's ~/.wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BANDIX_WINE wine)
  if(BANDIX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=" ${BANDIX_WINE})
  endif()
endif()
