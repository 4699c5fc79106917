#!/usr/bin/env bash
# Builds Release and writes the release packages into <build tree>/package/:
# ondrel-zevev_<version>_<arch>.deb (installs into /usr/lib/vst3, /usr/lib/lv2 and /usr/bin) and
# a .tar.gz of the same files, then checks that no file in the .deb names the build tree and checks
# the .deb with lintian. Packaging the same tree twice gives the same bytes (see cmake/Packaging.cmake).
#
#   scripts/package.sh                 this machine's architecture, from build/release
#   scripts/package.sh --arch arm64    on x86-64: the arm64 packages, cross-built in build/arm64
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

select_architecture "$@"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if is_cross_build; then
    ensure_cross_packages
fi
configure_and_build

# dpkg-shlibdeps finds the libraries the binaries need, and from them the Depends line, in the
# multiarch folders of the package's architecture.
DEB_HOST_ARCH="$TARGET_ARCH" cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package"

deb="$(ls "$BUILD_DIR"/package/ondrel-zevev_*_"$TARGET_ARCH".deb)"

# Nothing in the package may name the tree it was built in (the package tests check the same).
scan="$(mktemp -d)"
dpkg-deb -x "$deb" "$scan/root"
dpkg-deb -e "$deb" "$scan/root/DEBIAN"
if holding="$(grep -rlaF -e "$BUILD_DIR" -e "$ROOT" "$scan/root")"; then
    echo "$(basename "$deb") names the build tree in:" >&2
    echo "${holding//$scan\/root\//  }" >&2
    rm -rf "$scan"
    exit 1
fi
rm -rf "$scan"
echo "$(basename "$deb"): no file names $ROOT"
echo
echo "lintian $(basename "$deb"):"
lintian "$deb" || { echo "lintian reported errors." >&2; exit 1; }
echo
ls -l "$BUILD_DIR"/package/ondrel-zevev_*
