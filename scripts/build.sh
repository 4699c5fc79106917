#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in in Release, installs the VST3 bundle into
# ~/.vst3 and the LV2 bundle into ~/.lv2 (where Linux hosts look for them) and shows it working.
#
#   scripts/build.sh                 this machine's architecture, into build/release
#   scripts/build.sh --arch arm64    on x86-64: cross-builds for 64-bit ARM into build/arm64 (nothing is
#                                    installed here; copy the bundles to the ARM machine or package them
#                                    with scripts/package.sh --arch arm64) and plays the demo under qemu
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

select_architecture "$@"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if is_cross_build; then
    ensure_cross_packages
fi
configure_and_build

artefacts="$BUILD_DIR/OndrelZevev_artefacts/Release"

if is_cross_build; then
    echo
    echo "Built for $TARGET_ARCH:"
    echo "  VST3 plug-in:   $artefacts/VST3/ONDREL ZEVEV.vst3   (copy to ~/.vst3 on the $TARGET_ARCH machine)"
    echo "  LV2 plug-in:    $artefacts/LV2/ONDREL ZEVEV.lv2   (copy to ~/.lv2)"
    echo "  Standalone app: $artefacts/Standalone/ONDREL ZEVEV"
    echo "  ondrel-render:  $BUILD_DIR/tools/ondrel-render"
    echo
    echo "Rendering the demo phrase with the $TARGET_ARCH build under qemu-user:"
    mkdir -p "$ROOT/out/demo-$TARGET_ARCH"
    qemu-aarch64 "$BUILD_DIR/tools/ondrel-render" --force --plugin "$artefacts/VST3/ONDREL ZEVEV.vst3" --preset all \
        --output "$ROOT/out/demo-$TARGET_ARCH/demo.wav"
    exit 0
fi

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
