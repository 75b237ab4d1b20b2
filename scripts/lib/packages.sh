# shellcheck shell=bash
# The Debian packages vistrel needs, and how the missing ones are installed. Sourced by
# scripts/setup and the virtual machine harnesses, so that each list has one home.

# Building and running the program. The caption is drawn with FreeType, HarfBuzz and FriBidi in
# fonts fontconfig finds: DejaVu (fontconfig's own choice) for Latin, WenQuanYi for CJK.
# libcamera drives the cameras V4L2 alone cannot (Raspberry Pi camera modules).
PACKAGES_BUILD=(build-essential cmake pkg-config qt6-base-dev libjpeg62-turbo-dev libyuv-dev
    libsystemd-dev libfreetype-dev libharfbuzz-dev libfribidi-dev libfontconfig-dev
    fonts-dejavu-core fonts-wqy-microhei libcamera-dev)
# The test suite, apart from the virtual machine. Each step of scripts/test.d installs what it
# uses itself too, so that it runs on its own.
PACKAGES_TEST=(libgtest-dev libgmock-dev libbenchmark-dev xvfb x11-utils imagemagick
    clang libclang-rt-14-dev nginx chromium libturbojpeg0 systemd linux-perf
    crossbuild-essential-arm64 qemu-user-static ccache)
# A build with the tests and benchmarks (the default configuration): the build's packages and
# these.
PACKAGES_TEST_BUILD=(libgtest-dev libgmock-dev libbenchmark-dev)
# The arm64 build of the tests (scripts/test.d/55-arm64): Debian's arm64 packages unpacked into
# a sysroot, never installed here. The C library and libstdc++ are the ones it runs with.
PACKAGES_ARM64_SYSROOT=(libc6 libgcc-s1 libstdc++6 libjpeg62-turbo libjpeg62-turbo-dev
    libgtest-dev libgmock-dev libbenchmark1debian libbenchmark-dev libyuv0 libyuv-dev
    libsystemd0 libsystemd-dev libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1
    libfreetype6 libfreetype-dev libharfbuzz0b libharfbuzz-dev libfribidi0 libfribidi-dev
    libfontconfig1 libfontconfig-dev libpng16-16 libpng-dev zlib1g zlib1g-dev libbrotli1
    libbrotli-dev libgraphite2-3 libgraphite2-dev libglib2.0-0 libglib2.0-dev libpcre2-8-0
    libpcre2-dev libexpat1 libexpat1-dev libffi8 libmount1 libselinux1 libblkid1
    libcamera-dev libcamera0.0.3 libdw1 libelf1 libbz2-1.0 libgnutls30 libgmp10 libhogweed6
    libnettle8 libidn2-0 libunistring2 libp11-kit0 libtasn1-6 liblttng-ust1
    liblttng-ust-common1 liblttng-ust-ctl5 libnuma1 libunwind8 libyaml-0-2 libudev1)
# Building the Debian packages (scripts/package).
PACKAGES_PACKAGE=(debhelper dpkg-dev fakeroot lintian)
# Cross-building them for arm64 (scripts/package --arch arm64) adds the cross compiler; the
# arm64 build dependencies come from debian/control through apt-get build-dep.
PACKAGES_PACKAGE_ARM64=(crossbuild-essential-arm64)
# The V4L2 virtual machine (scripts/v4l2-vm/run): qemu, the guest's tools, and what builds the
# kernel modules it loads (the kernel itself is only downloaded and unpacked); libcamera, its
# image processing modules and its cam tool, and udev, which libcamera finds cameras through.
PACKAGES_VM=(qemu-system-x86 busybox-static kmod cpio xz-utils zstd gcc libc6-dev make patch
    v4l-utils libcamera0.0.3 libcamera-ipa libcamera-tools udev)
# The systemd virtual machine (scripts/systemd-vm/run): qemu, the tools that build its Debian
# image and initramfs, and dpkg-scanpackages for the guest's local repository.
PACKAGES_SYSTEMD_VM=(qemu-system-x86 qemu-utils busybox-static kmod cpio xz-utils zstd mmdebstrap
    e2fsprogs dpkg-dev)

# The power-cut virtual machine (scripts/powercut-vm/run): qemu and the guest's tools, the file
# systems' tools that make and check its disks, and djpeg, which decodes the snapshots.
PACKAGES_POWERCUT=(qemu-system-x86 busybox-static kmod cpio xz-utils zstd e2fsprogs xfsprogs
    btrfs-progs libjpeg-turbo-progs)

# packages_missing PKG...: prints those of the packages that are not installed, one a line.
packages_missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

# packages_install PKG...: installs those of the packages that are missing (apt-get update
# first), through sudo when not root. Sets PACKAGES_UPDATED=1 when it updated apt's lists.
packages_install() {
    local missing sudo=""
    mapfile -t missing < <(packages_missing "$@")
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing ${missing[*]}"
    $sudo apt-get update -q -o DPkg::Lock::Timeout=600
    PACKAGES_UPDATED=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}"
}
