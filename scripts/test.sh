#!/usr/bin/env bash
# Installs what the tests need, builds everything in the Release tree and runs the whole suite.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build

mkdir -p "$BUILD_DIR/tests/output"
# The editor tests draw with the platform's fonts; a virtual display covers anything that wants one.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900
