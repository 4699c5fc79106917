#!/usr/bin/env bash
# The arm64 build, checked on this x86-64 machine: cross-builds build/arm64, runs the arm64 test
# binary's engine, state, module and LV2 tests under qemu-user, then renders the demo phrase with
# every factory preset through the arm64 VST3 and LV2 with the arm64 ondrel-render and compares each
# with the x86-64 render of the same bundle kind, and builds and lints the arm64 packages. Prints
# how long each step took.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" python3
# The x86-64 Release tree renders the reference side; after scripts/test.sh this finds it up to date.
NATIVE_TREE="$BUILD_DIR"
timed "x86-64 Release tree" configure_and_build

select_architecture --arch arm64
ensure_cross_packages
timed "arm64 cross build" configure_and_build

# The tests that decide whether the arm64 build plays and keeps what the x86-64 one does: every
# kernel path against the plain model, the DSP units, saved states and programs, the VST3 module and
# the LV2 plug-in as hosts load them. The editor, JACK and package tests stay with the native run.
EMULATED_TESTS='^(Equivalence|Engine|Drive|OutputStage|Reverb|Wavetables|GrainSynthesiser|VoiceFixture|VoiceHandover|StateFormat|State|StateTravel|Programs|Module|ModulePrograms|Binaries/ModuleExports|Lv2|Lv2Bundle|Lv2/Lv2AtRate)[.]'
run_emulated_tests() {
    mkdir -p "$BUILD_DIR/tests/output"
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 1800 \
        -R "$EMULATED_TESTS" -j "$JOBS"
}
timed "arm64 tests under qemu" run_emulated_tests

# Renders the demo phrase with each factory preset, as 32-bit float, into $1/<kind>/demo-<preset>.wav.
# An empty home and an LV2 path of the bundle's own folder keep installed copies out of the way.
render_demos() {
    local out="$1" tool="$2" artefacts="$3"
    shift 3
    local home="$out/home"
    mkdir -p "$home" "$out/vst3" "$out/lv2"
    HOME="$home" "$@" "$tool" --force --bits 32 --preset all --plugin "$artefacts/VST3/ONDREL ZEVEV.vst3" \
        --output "$out/vst3/demo.wav" >/dev/null
    HOME="$home" LV2_PATH="$artefacts/LV2" "$@" "$tool" --force --bits 32 --preset all \
        --plugin "$artefacts/LV2/ONDREL ZEVEV.lv2" --output "$out/lv2/demo.wav" >/dev/null
}

compare_demo_renders() {
    local out="$BUILD_DIR/demo-comparison"
    rm -rf "$out"
    render_demos "$out/amd64" "$NATIVE_TREE/tools/ondrel-render" "$NATIVE_TREE/OndrelZevev_artefacts/Release"
    render_demos "$out/arm64" "$BUILD_DIR/tools/ondrel-render" "$BUILD_DIR/OndrelZevev_artefacts/Release" qemu-aarch64
    local pairs=()
    for kind in vst3 lv2; do
        for render in "$out/amd64/$kind"/demo-*.wav; do
            pairs+=("$render" "$out/arm64/$kind/$(basename "$render")")
        done
    done
    echo "arm64 renders against x86-64 renders (VST3, then LV2):"
    # Well below anything audible: the two builds do the same arithmetic, apart from how each C
    # library rounds the drive stage's last bits.
    python3 "$ROOT/scripts/compare_renders.py" 1e-5 "${pairs[@]}"
}
timed "arm64 demo renders compared" compare_demo_renders

# The arm64 packages: built from the same tree, their dependencies read from the arm64 libraries,
# checked with lintian.
timed "arm64 packages" "$ROOT/scripts/package.sh" --arch arm64
