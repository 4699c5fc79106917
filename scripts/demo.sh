#!/usr/bin/env bash
# Renders the built-in demo phrase with each factory preset through a VST3 bundle (by default the
# installed one) into out/demo/<preset>.wav, each with a spectrogram beside it. Safe to run again:
# it replaces its own earlier renders.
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

presets=("Cloud Pad" "Shimmer" "Rough Swarm" "Slow Dust")

cd "$ROOT"
mkdir -p "$out"

echo
echo "Rendering the demo phrase with each factory preset:"
for preset in "${presets[@]}"; do
    name="$(echo "$preset" | tr '[:upper:] ' '[:lower:]-')"
    "$tool" --force --plugin "$bundle" --preset "$preset" \
        --output "$out/$name.wav" --spectrogram "$out/$name.png"
done

echo "Demo renders and spectrograms: $ROOT/$out/"
