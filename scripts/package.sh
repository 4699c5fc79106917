#!/usr/bin/env bash
# Builds Release and writes the release packages into build/release/package/:
# ondrel-zevev_<version>_<arch>.deb (installs into /usr/lib/vst3, /usr/lib/lv2 and /usr/bin) and
# a .tar.gz of the same files, then checks the .deb with lintian.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build

cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package"

deb="$(ls "$BUILD_DIR"/package/ondrel-zevev_*.deb)"
echo
echo "lintian $(basename "$deb"):"
lintian "$deb" || { echo "lintian reported errors." >&2; exit 1; }
echo
ls -l "$BUILD_DIR"/package/ondrel-zevev_*
