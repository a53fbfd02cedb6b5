# Shared part of the two mingw-w64 toolchain files. The -posix compilers give
# std::thread and std::mutex; everything is linked statically so that the
# executable needs no mingw run-time DLL.
set(CMAKE_C_COMPILER ${VELTO_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTO_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTO_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELTO_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine64 runs the test executables of both builds: it hands a 32-bit program
# to the 32-bit loader (wine32), which runs it in the same 64-bit prefix as
# WoW64 does on 64-bit Windows.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
