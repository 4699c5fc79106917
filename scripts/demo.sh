#!/usr/bin/env bash
# Renders the built-in demo phrase with every factory preset of a VST3 bundle (by default the
# installed one) into out/demo/demo-<preset>.wav, each with a spectrogram beside it. Safe to run
# again: it replaces its own earlier renders.
#
#   scripts/demo.sh ["path/to/ONDREL ZEVEV.vst3"]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bundle="${1:-$HOME/.vst3/ONDREL ZEVEV.vst3}"
tool="$BUILD_DIR/tools/ondrel-render"
out="out/demo"

if [ ! -x "$tool" ]; then
    echo "demo.sh: $tool is not built yet; run scripts/build.sh first." >&2
    exit 1
fi

cd "$ROOT"
mkdir -p "$out"

echo
echo "Rendering the demo phrase with each factory preset:"
# The presets and their file names come from the bundle itself.
"$tool" --force --plugin "$bundle" --preset all --output "$out/demo.wav" --spectrogram "$out/demo.png"

echo "Demo renders and spectrograms: $ROOT/$out/"
