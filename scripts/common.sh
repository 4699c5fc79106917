# Shared by the set-up scripts: package installation and the one Release build tree.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ZEVEV_BUILD_DIR:-$ROOT/build/release}"
JOBS="${ZEVEV_JOBS:-$(nproc)}"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

# The framework compiles __DATE__ and __TIME__ into every binary; the compiler takes both from
# SOURCE_DATE_EPOCH when it is set. Every build here takes the date of the changelog's latest entry,
# so two builds of the same commit give the same bytes (and so do the packages, see
# cmake/Packaging.cmake).
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$ROOT/packaging/changelog" | head -n 1)" +%s)}"
export SOURCE_DATE_EPOCH

# Installs the named Debian packages that are missing; does nothing when all are present.
ensure_packages() {
    local missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

BUILD_PACKAGES=(build-essential cmake ccache pkg-config juce-modules-source libasound2-dev libfreetype-dev
                libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
                libjack-jackd2-dev libsleef-dev)
# The LV2 schemas and checkers, a JACK server for the standalone app and jalv (an LV2 host that
# shows the plug-in's editor, read and driven through XTEST), a private PipeWire (its JACK library,
# session manager and a session bus) for the app as a desktop runs it, the package tools, sox (reads
# ondrel-render's WAV stream from a pipe), and Ardour with gdb (a real DAW, headless, and the
# backtraces of a run that hangs).
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth fonts-dejavu-core libxtst-dev ardour gdb
               lv2-dev sordi lilv-utils jackd2 pipewire pipewire-jack wireplumber dbus jalv dpkg-dev lintian
               file sox)
# clang 22 with its sanitizer runtimes and libFuzzer; llvm-22 brings llvm-symbolizer for readable
# reports (the realtime suppressions match function names).
SANITIZER_PACKAGES=(clang-22 libclang-rt-22-dev llvm-22)

# --- Cross builds: --arch arm64 on an x86-64 machine ----------------------------------------------
# Debian's cross compiler and user-mode emulator, and the arm64 libraries the plug-in, its tools and
# its tests link (multiarch packages beside the machine's own).
CROSS_ARM64_PACKAGES=(crossbuild-essential-arm64 qemu-user
                      libasound2-dev:arm64 libfreetype-dev:arm64 libjpeg-dev:arm64 libpng-dev:arm64
                      libx11-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64
                      libxcursor-dev:arm64 libgl-dev:arm64 libjack-jackd2-dev:arm64
                      libsleef-dev:arm64 libgtest-dev:arm64 libxtst-dev:arm64)

NATIVE_ARCH="$(dpkg --print-architecture)"
TARGET_ARCH="$NATIVE_ARCH"
CROSS_CMAKE_ARGS=()

# Takes --arch ARCH from the script's arguments (amd64 or arm64; default: this machine's). A cross
# build goes into build/<arch> with the toolchain file of cmake/toolchains/; a native one is the plain
# build in build/release.
select_architecture() {
    while [ "$#" -gt 0 ]; do
        case "$1" in
            --arch) TARGET_ARCH="${2:?--arch needs amd64 or arm64}"; shift 2 ;;
            --arch=*) TARGET_ARCH="${1#--arch=}"; shift ;;
            *) echo "unknown argument: $1 (usage: $0 [--arch amd64|arm64])" >&2; exit 2 ;;
        esac
    done
    if [ "$TARGET_ARCH" = "$NATIVE_ARCH" ]; then
        return
    fi
    if [ "$TARGET_ARCH" != arm64 ] || [ "$NATIVE_ARCH" != amd64 ]; then
        echo "cannot build for $TARGET_ARCH on $NATIVE_ARCH: cross builds go from amd64 to arm64" >&2
        exit 2
    fi
    BUILD_DIR="${ZEVEV_CROSS_BUILD_DIR:-$ROOT/build/arm64}"
    CROSS_CMAKE_ARGS=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake" -DZEVEV_BUILD_BENCHMARKS=OFF)
}

# Installs the cross toolchain and the arm64 libraries, enabling arm64 as a second dpkg architecture
# first if needed.
ensure_cross_packages() {
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "Adding arm64 as a package architecture"
        $SUDO dpkg --add-architecture arm64
        $SUDO apt-get update -qq
    fi
    ensure_packages "${CROSS_ARM64_PACKAGES[@]}"
}

is_cross_build() { [ "${#CROSS_CMAKE_ARGS[@]}" -gt 0 ]; }

# Every build tree compiles the framework's modules; ccache lets later trees and rebuilds reuse them.
# Paths inside the checkout are hashed relative to it, so another clone of the project hits the
# same cache entries.
CACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

# Prints how long each step took, for keeping the whole test command within its time budget.
timed() {
    local label="$1" start=$SECONDS
    shift
    "$@"
    echo "== $label: $((SECONDS - start)) s"
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "${CACHE_LAUNCHER[@]}" "${CROSS_CMAKE_ARGS[@]}" "$@" >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$JOBS"
}
