#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in in Release, installs the VST3 bundle into
# ~/.vst3 and the LV2 bundle into ~/.lv2 (where Linux hosts look for them) and shows it working.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build

artefacts="$BUILD_DIR/OndrelZevev_artefacts/Release"

# Replaces the bundle of the same name in the folder, creating the folder if needed.
install_bundle() {
    local bundle="$1" destination="$2"
    mkdir -p "$destination"
    rm -rf "$destination/$(basename "$bundle")"
    cp -R "$bundle" "$destination/"
}

install_bundle "$artefacts/VST3/ONDREL ZEVEV.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/ONDREL ZEVEV.lv2" "$HOME/.lv2"

echo
echo "Installed the VST3 plug-in: $HOME/.vst3/ONDREL ZEVEV.vst3"
echo "Installed the LV2 plug-in:  $HOME/.lv2/ONDREL ZEVEV.lv2 (URI https://ondrel.audio/plugins/zevev)"
echo "Standalone app (JACK or ALSA): $artefacts/Standalone/ONDREL ZEVEV"

if [ -x "$BUILD_DIR/tools/ondrel-render" ]; then
    "$ROOT/scripts/demo.sh" "$HOME/.vst3/ONDREL ZEVEV.vst3"
fi
