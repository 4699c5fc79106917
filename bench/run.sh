#!/usr/bin/env bash
# Builds Release, runs the benchmarks and the Csound peer on the same grain load, and prints the
# realtime factors with the "worst" / "floor" cost ratio and the "worst" / Csound speed ratio, then
# the time of every 64-sample block in the block-time scenarios, then the first chord of new
# instances, each in a process of its own (zevev_coldchord), then the time per block at block sizes
# from 16 to 1024 with the fixed cost per block (zevev_blocksizes) and the cost table
# (zevev_costtable). Extra arguments (such as --kernel=sse2) go to the first two benchmark
# programs; the grain kernel's instruction set is printed (on stderr, and in the results' context as
# grain_kernel). ZEVEV_BENCH_QUICK=1 stops after the peer comparison.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" csound python3
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "${CACHE_LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target zevev_bench zevev_blocktimes zevev_coldchord zevev_blocksizes \
    zevev_costtable

echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
results="$BUILD_DIR/bench/results.json"
# A shared machine's speed drifts while the suite runs, so every benchmark runs five times, the runs
# of all benchmarks shuffled together, and the fastest run of each counts: ratios then compare runs
# taken under the same conditions, as the peer's fastest of five does.
"$BUILD_DIR/bench/zevev_bench" "$@" --benchmark_min_time="${ZEVEV_BENCH_SECONDS:-0.5}" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_format=json \
    --benchmark_out="$results" --benchmark_out_format=json >/dev/null

# The peer renders 60 s of audio; take the fastest of five runs, in CPU seconds.
peer_seconds=""
for run in 1 2 3 4 5; do
    TIMEFORMAT="%U %S"
    cpu=$( { time csound "$ROOT/bench/peer.csd" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
    if [ -z "$peer_seconds" ] || awk -v a="$cpu" -v b="$peer_seconds" 'BEGIN { exit !(a < b) }'; then
        peer_seconds="$cpu"
    fi
done

python3 - "$results" "$peer_seconds" <<'PY'
import json, sys
results = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("run_type") == "aggregate":
        continue
    best = results.get(run["run_name"])
    if best is None or run.get("realtime", 0.0) > best.get("realtime", 0.0):
        results[run["run_name"]] = run
peer = 60.0 / float(sys.argv[2])
print(f"{'benchmark':<24}{'realtime (x)':>14}")
for name, bench in results.items():
    if "realtime" in bench:
        print(f"{name:<24}{bench['realtime']:>14.1f}")
print(f"{'csound grain2 (peer)':<24}{peer:>14.1f}")
worst, floor = results["worst"]["realtime"], results["floor"]["realtime"]
print(f"\nworst / floor cost ratio:        {floor / worst:.2f}   (goal <= 1.3)")
print(f"worst / Csound realtime ratio:   {worst / peer:.2f}   (goal >= 2)")
print(f"one_note realtime:               {results['one_note']['realtime']:.0f}   (goal >= 250)")
print(f"idle realtime:                   {results['idle']['realtime']:.0f}   (goal >= 5000)")
print(f"heap per prepared instance:      {results['memory_per_instance/iterations:3']['heap_KiB']:.0f} KiB   (goal <= 1024)")
PY

if [ "${ZEVEV_BENCH_QUICK:-0}" = 1 ]; then
    echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
    exit 0
fi

echo
"$BUILD_DIR/bench/zevev_blocktimes" "$@"

# What the least of several takes in one process hides: the first notes of a new instance. Each run
# is a new process, loading the VST3 module as a host does.
echo
echo "First chord of a new instance after 1 s of silence, VST3 module hosted, 48 kHz, 64-sample blocks:"
for run in 1 2 3 4 5; do
    "$BUILD_DIR/bench/zevev_coldchord"
done

# What a block costs whatever it holds, hosted as a DAW hosts the module and on the processor alone.
echo
"$BUILD_DIR/bench/zevev_blocksizes"

# The share of one core a session needs, by load, rate, block size, density and instances.
echo
"$BUILD_DIR/bench/zevev_costtable"
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
