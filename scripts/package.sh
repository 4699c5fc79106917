#!/usr/bin/env bash
# Builds Release and writes the release packages into <build tree>/package/:
# ondrel-zevev_<version>_<arch>.deb (installs into /usr/lib/vst3, /usr/lib/lv2 and /usr/bin) and
# a .tar.gz of the same files, then checks the .deb with lintian.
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
echo
echo "lintian $(basename "$deb"):"
lintian "$deb" || { echo "lintian reported errors." >&2; exit 1; }
echo
ls -l "$BUILD_DIR"/package/ondrel-zevev_*
