#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in in Release, installs the VST3 bundle into
# ~/.vst3 (where Linux hosts look for it) and shows it working.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build

bundle="$BUILD_DIR/OndrelZevev_artefacts/Release/VST3/ONDREL ZEVEV.vst3"
destination="$HOME/.vst3"
mkdir -p "$destination"
rm -rf "$destination/ONDREL ZEVEV.vst3"
cp -R "$bundle" "$destination/"

echo
echo "Installed the VST3 plug-in: $destination/ONDREL ZEVEV.vst3"
echo "Standalone app: $BUILD_DIR/OndrelZevev_artefacts/Release/Standalone/ONDREL ZEVEV"

if [ -x "$BUILD_DIR/tools/ondrel-render" ]; then
    "$ROOT/scripts/demo.sh" "$destination/ONDREL ZEVEV.vst3"
fi
