#!/usr/bin/env bash
# Installs what the tests need, builds the Release tree and runs the whole suite, then the sanitizer runs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
timed "Release build" configure_and_build

mkdir -p "$BUILD_DIR/tests/output"
# The editor tests draw with the platform's fonts; a virtual display covers anything that wants one.
# Every test gets one try: a test that fails now and then has a fault to find.
run_suite() {
    local dir="$1"
    shift
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure --timeout 900 "$@"
}
timed "Release suite" run_suite "$BUILD_DIR"

# --- arm64 ---------------------------------------------------------------------------------------
# The cross build, its tests under qemu-user and its demo renders against this machine's; on an arm64
# machine the Release suite above already ran natively. ZEVEV_ARM64=0 skips it.
if [ "$NATIVE_ARCH" = amd64 ] && [ "${ZEVEV_ARM64:-1}" != 0 ]; then
    timed "arm64 in all" "$ROOT/scripts/test-arm64.sh"
fi

# --- Sanitizers ----------------------------------------------------------------------------------
# ZEVEV_SANITIZERS=0 stops here, for a quick run while working; CI and the README run everything.
if [ "${ZEVEV_SANITIZERS:-1}" = 0 ]; then
    exit 0
fi

# Three more build trees with clang 22, each kept between runs: AddressSanitizer with
# UndefinedBehaviorSanitizer runs the whole suite and the state fuzzers; ThreadSanitizer runs the
# threading tests; RealtimeSanitizer plays the torture scenarios. Any report fails the run.
ensure_packages "${SANITIZER_PACKAGES[@]}"

SANITIZER_SETTINGS="$ROOT/scripts/sanitizers"
SYMBOLIZER=/usr/lib/llvm-22/bin/llvm-symbolizer
FUZZ_SECONDS="${ZEVEV_FUZZ_SECONDS:-30}"

# Configures build/<name> for clang 22 at -O1 with line tables, instrumented with the given sanitizer.
configure_sanitizer_tree() {
    local name="$1" sanitizer="$2"
    shift 2
    local dir="$ROOT/build/$name"
    cmake -S "$ROOT" -B "$dir" -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 "${CACHE_LAUNCHER[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        -DZEVEV_SANITIZER="$sanitizer" -DZEVEV_BUILD_TOOLS=OFF -DZEVEV_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

run_ctest() {
    local dir="$1"
    shift
    mkdir -p "$dir/tests/output"
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure --timeout 900 "$@"
}

# AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite, then the fuzzers in the same tree.
ASAN_DIR="$ROOT/build/asan"
FUZZERS=(zevev_fuzz_processor_state zevev_fuzz_wrapper_state zevev_fuzz_midi_file)
timed "ASan+UBSan configure" configure_sanitizer_tree asan address -DZEVEV_BUILD_FUZZERS=ON
timed "ASan+UBSan build" cmake --build "$ASAN_DIR" --parallel "$JOBS" --target zevev_tests zevev_allocation_tests zevev_state_seeds "${FUZZERS[@]}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:external_symbolizer_path=$SYMBOLIZER"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$SYMBOLIZER"
mkdir -p "$ASAN_DIR/tests/output"
timed "ASan+UBSan suite" run_suite "$ASAN_DIR" -j "$JOBS"

FUZZ_ARTIFACTS="$ASAN_DIR/fuzz-artifacts"

# Runs one libFuzzer target for FUZZ_SECONDS and prints its summary; on a failing input, the end of
# its log and where the input is. Usage: run_fuzzer NAME TARGET MAX_LEN CORPUS [SEEDS...]
run_fuzzer() {
    local name="$1" target="$2" max_len="$3"
    shift 3
    local log="$FUZZ_ARTIFACTS/$target.log"
    mkdir -p "$FUZZ_ARTIFACTS" "$1"
    if ! ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" "$ASAN_DIR/tests/fuzz/$target" "$@" \
            -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
            -print_final_stats=1 -artifact_prefix="$FUZZ_ARTIFACTS/$target-" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "The $name fuzzer found a failing input: see $FUZZ_ARTIFACTS"
        return 1
    fi
    echo "$name fuzzer: $(grep -E '^Done [0-9]+ runs' "$log");" \
         "$(grep -E '^stat::(new_units_added|peak_rss_mb)' "$log" | tr -s ' \n' ' ')"
}

# libFuzzer on the saved state, seeded with real states; the corpora grow from run to run.
fuzz_state() {
    local corpus="$ASAN_DIR/fuzz-corpus"
    mkdir -p "$corpus"
    "$ASAN_DIR/tests/fuzz/zevev_state_seeds" "$corpus/processor" "$corpus/wrapper"
    run_fuzzer "processor state" zevev_fuzz_processor_state 8192 "$corpus/processor"
    run_fuzzer "wrapper state" zevev_fuzz_wrapper_state 8192 "$corpus/wrapper"
}
timed "State fuzzing" fuzz_state

# libFuzzer on ondrel-render's MIDI reading and block scheduling, seeded with the MIDI files in
# tests/fuzz/midi-seeds (a song as sequencers write it, every timing kind, damaged files).
timed "MIDI fuzzing" run_fuzzer "MIDI file" zevev_fuzz_midi_file 16384 "$ASAN_DIR/fuzz-corpus/midi" "$ROOT/tests/fuzz/midi-seeds"

# ThreadSanitizer: the tests that run audio, automation, state and the editor on several threads.
TSAN_DIR="$ROOT/build/tsan"
TSAN_TESTS='^Torture(Threads|AllRatesAndBlockSizes)'

timed "TSan configure" configure_sanitizer_tree tsan thread
timed "TSan build" cmake --build "$TSAN_DIR" --parallel "$JOBS" --target zevev_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$SYMBOLIZER"
timed "TSan threading tests" run_ctest "$TSAN_DIR" -R "$TSAN_TESTS" -j "$JOBS"

# RealtimeSanitizer: the torture scenarios; GrainProcessor::processBlock and all it calls must not
# allocate, free, lock or make a system call, apart from the framework locks in rtsan.supp. Each
# let-through lock costs a symbolised stack, several per block, so every scenario plays a quarter
# of its audio here: the same paths, a quarter of the blocks.
RTSAN_DIR="$ROOT/build/rtsan"
timed "RTSan configure" configure_sanitizer_tree rtsan realtime
timed "RTSan build" cmake --build "$RTSAN_DIR" --parallel "$JOBS" --target zevev_tests
export RTSAN_OPTIONS="halt_on_error=1:suppressions=$SANITIZER_SETTINGS/rtsan.supp:external_symbolizer_path=$SYMBOLIZER"
export ZEVEV_TORTURE_AUDIO_SCALE=0.25
timed "RTSan torture scenarios" run_ctest "$RTSAN_DIR" -R '^Torture' -j "$JOBS"
