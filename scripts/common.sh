# Shared by the set-up scripts: package installation and the one Release build tree.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ZEVEV_BUILD_DIR:-$ROOT/build/release}"
JOBS="${ZEVEV_JOBS:-$(nproc)}"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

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
# shows the plug-in's editor, read and driven through XTEST), and the package tools.
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth fonts-dejavu-core libxtst-dev
               lv2-dev sordi lilv-utils jackd2 jalv dpkg-dev lintian file)
# clang 22 with its sanitizer runtimes and libFuzzer; llvm-22 brings llvm-symbolizer for readable
# reports (the realtime suppressions match function names).
SANITIZER_PACKAGES=(clang-22 libclang-rt-22-dev llvm-22)

# Every build tree compiles the framework's modules; ccache lets later trees and rebuilds reuse them.
# Paths inside the checkout are hashed relative to it, so another clone of the project hits the
# same cache entries.
CACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "${CACHE_LAUNCHER[@]}" "$@" >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$JOBS"
}
