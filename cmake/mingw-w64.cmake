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
# They run with the address space laid out without randomization (setarch
# -R, inherited by every process Wine starts from them): with it, the
# kernel's random placement now and then takes the address of Windows's
# shared user data (0x7ffe0000) before Wine maps it, and the new process
# ends at once ("failed to map the shared user data: c0000018"), which a
# death test's parent takes for a failed CreateProcess and aborts on.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BANDIX_WINE wine)
  find_program(BANDIX_SETARCH setarch)
  if(BANDIX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=" ${BANDIX_WINE})
    if(BANDIX_SETARCH)
      list(PREPEND CMAKE_CROSSCOMPILING_EMULATOR ${BANDIX_SETARCH} -R)
    endif()
  endif()
endif()
