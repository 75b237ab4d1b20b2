# Cross-compiling for 64-bit ARM with Debian's cross toolchain (crossbuild-essential-arm64):
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DVISTREL_SYSROOT=/path/to/sysroot
#
# The libraries come from VISTREL_SYSROOT, a folder into which Debian's arm64 packages are
# unpacked (scripts/test.d/55-arm64 makes one), or, when it is empty, from this machine's own
# arm64 packages (multiarch: dpkg --add-architecture arm64, apt-get install libjpeg62-turbo-dev:arm64
# and so on). The C library and libstdc++ to build with are the cross toolchain's. Programs
# built here run under qemu-aarch64 (qemu-user-static), which is also the emulator CMake and
# ctest use to run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(VISTREL_SYSROOT "" CACHE PATH "Debian arm64 packages unpacked (empty: multiarch)")
# Try-compile projects see the setting too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VISTREL_SYSROOT)

if(VISTREL_SYSROOT)
    set(root ${VISTREL_SYSROOT})
else()
    set(root /)
endif()
set(CMAKE_FIND_ROOT_PATH ${root} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VISTREL_SYSROOT)
    # The headers and libraries of the unpacked packages (jconfig.h and the like are in the
    # architecture's folder); the libraries these link to are found there as well.
    foreach(lang C CXX)
        set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
            ${root}/usr/include/aarch64-linux-gnu ${root}/usr/include)
    endforeach()
    foreach(kind EXE SHARED MODULE)
        set(CMAKE_${kind}_LINKER_FLAGS_INIT
            "-Wl,-rpath-link,${root}/usr/lib/aarch64-linux-gnu:${root}/lib/aarch64-linux-gnu")
    endforeach()
    set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
    set(ENV{PKG_CONFIG_LIBDIR}
        "${root}/usr/lib/aarch64-linux-gnu/pkgconfig:${root}/usr/share/pkgconfig")
    set(runtime ${root})
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
    set(runtime /usr/aarch64-linux-gnu)
endif()

find_program(VISTREL_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(VISTREL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VISTREL_QEMU} -L ${runtime})
endif()
