# Cross build for 64-bit ARM Linux (Raspberry Pi 4/5 class boards) from an x86-64 Debian machine,
# with Debian's cross compiler (crossbuild-essential-arm64) and the arm64 multiarch -dev packages.
# A build on an arm64 machine needs none of this: the plain CMake build is native there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZEVEV_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ZEVEV_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEVEV_TARGET_TRIPLET}-g++)

# Multiarch keeps the arm64 libraries beside the host's in /usr: libraries and headers are looked up
# in the target's multiarch folders first, and programs (juceaide, sord_validate) on the host.
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEVEV_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the arm64 .pc files only (the framework finds ALSA and FreeType through it).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ZEVEV_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Build-time helpers compiled for the target (the LV2 turtle writer, which loads the plug-in) and
# cross-compiled tests run under user-mode emulation. The multiarch loader and libraries are in
# /lib and /usr/lib/aarch64-linux-gnu, where qemu finds them without a sysroot.
find_program(ZEVEV_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEVEV_QEMU_AARCH64})

# Debian's JUCE package is installed for the build machine: its CMake files (and juceaide, which runs
# here at build time) live in the host's multiarch folder; the framework's sources are the same for
# every architecture.
file(GLOB ZEVEV_HOST_JUCE_DIRS "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-*")
if(ZEVEV_HOST_JUCE_DIRS)
    list(GET ZEVEV_HOST_JUCE_DIRS 0 ZEVEV_HOST_JUCE_DIR)
    set(JUCE_DIR "${ZEVEV_HOST_JUCE_DIR}" CACHE PATH "The build machine's JUCE CMake package")
endif()
