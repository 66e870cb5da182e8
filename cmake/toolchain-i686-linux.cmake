# A 32-bit Linux build with the machine's own g++ (-m32, Debian's g++-multilib): the same
# sources and the same kernel flags as the 32-bit DLL, for running its engine and end-to-end
# suites on emulated 32-bit processors (qemu-i386) where Wine cannot start under the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
