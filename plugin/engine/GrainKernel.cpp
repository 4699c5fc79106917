/*
 * Sends grain rendering and windowing to the widest instruction set the CPU supports. The active
 * set is held in an atomic filled by bestSupported during static initialisation, and
 * useInstructionSet can replace it later. renderWaveforms sends short batches to a two-grain pair
 * loop and longer ones to the AVX-512, AVX2 or NEON units. addWindowedPath reads the active set
 * and returns the matching function, and addWindowed calls it.
 */
#include "engine/GrainKernel.h"

#include <algorithm>
#include <atomic>

namespace grain_kernel
{
namespace
{
// Below this many runs the pair loop is used; for example, two runs become one pair call.
constexpr int minimumRunsForWideLanes = 3;

// Chosen before main() runs, so the audio thread only ever reads it.
std::atomic<InstructionSet> active { bestSupported() };

// Two grains at a time through the pair loop; a pair's longer run finishes alone.
void renderWaveformsInPairs (const WaveformRun* runs, int numRuns) noexcept
{
    // Runs are taken two at a time; with three runs, runs 0 and 1 form a pair and run 2 is
    // rendered alone.
    for (int s = 0; s < numRuns; s += 2)
    {
        const auto& a = runs[s];

        if (s + 1 == numRuns)
        {
            renderWaveform (a.pairTable, a.morph, *a.phase, a.increment, a.count, a.waveform);
            break;
        }

        const auto& b = runs[s + 1];
        // With counts 100 and 60 the pair renders 60 samples, and the first run then renders its
        // last 40 samples from waveform + 60, starting at the phase the pair left.
        const int shared = std::min (a.count, b.count);
        renderWaveformPair (a.pairTable, a.morph, *a.phase, a.increment, a.waveform, b.pairTable, b.morph, *b.phase, b.increment,
                            b.waveform, shared);

        // With equal counts b is chosen and its remaining count is zero, so the loop inside
        // renderWaveform does not run.
        const auto& longer = a.count > shared ? a : b;
        renderWaveform (longer.pairTable, longer.morph, *longer.phase, longer.increment, longer.count - shared,
                        longer.waveform + shared);
    }
}
} // namespace

bool isSupported (InstructionSet set) noexcept
{
    if (set == baselineInstructionSet)
        return true;

#if defined(__x86_64__)
    // Also checks that the operating system saves the wide registers.
    __builtin_cpu_init();

    if (set == InstructionSet::avx2)
        return __builtin_cpu_supports ("avx2") != 0;

    if (set == InstructionSet::avx512)
        return __builtin_cpu_supports ("avx512f") != 0;
#endif

    return false;
}

InstructionSet bestSupported() noexcept
{
    // Tried widest first, so the first supported set is returned.
    for (auto set : { InstructionSet::avx512, InstructionSet::avx2 })
        if (isSupported (set))
            return set;

    return baselineInstructionSet;
}

InstructionSet activeInstructionSet() noexcept { return active.load (std::memory_order_relaxed); }

const char* nameOf (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::sse2:
            return "SSE2";
        case InstructionSet::avx2:
            return "AVX2";
        case InstructionSet::avx512:
            return "AVX-512";
        case InstructionSet::neon:
            return "NEON";
        case InstructionSet::scalar:
            return "scalar";
    }

    // Reached only for a value outside the enumerators.
    return "";
}

bool useInstructionSet (InstructionSet set) noexcept
{
    if (! isSupported (set))
        return false;

    // Relaxed ordering is enough because only this value is published and no other data depends on
    // it.
    active.store (set, std::memory_order_relaxed);
    return true;
}

void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept
{
    // A note's first grains or a thin cloud: too few runs to fill wide lanes, and the pair loop
    // gets there sooner.
    if (numRuns < minimumRunsForWideLanes)
    {
        renderWaveformsInPairs (runs, numRuns);
        return;
    }

    const auto set = activeInstructionSet();
#if defined(__x86_64__)
    if (set == InstructionSet::avx512)
        return avx512::renderWaveforms (runs, numRuns);

    if (set == InstructionSet::avx2)
        return avx2::renderWaveforms (runs, numRuns);
#elif defined(__aarch64__)
    if (set == InstructionSet::neon)
        return neon::renderWaveforms (runs, numRuns);
#endif

    // Also reached when the baseline set is active.
    renderWaveformsInPairs (runs, numRuns);
}

namespace
{
// The baseline loop, which the compiler vectorises for SSE2 or NEON.
void addWindowedOnBaseline (const float* window, const float* waveform, float leftGain, float rightGain, int count,
                            float* leftSums, float* rightSums) noexcept
{
    addWindowedBaseline (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
}
} // namespace

AddWindowedFunction addWindowedPath() noexcept
{
#if defined(__x86_64__)
    const auto set = activeInstructionSet();

    if (set == InstructionSet::avx512)
        return avx512::addWindowed;

    if (set == InstructionSet::avx2)
        return avx2::addWindowed;
#endif

    // Used on aarch64 and whenever neither AVX path is active.
    return addWindowedOnBaseline;
}

void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept
{
    // Reads the active set on every call; a caller windowing many grains can call addWindowedPath
    // once instead.
    addWindowedPath() (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
}
} // namespace grain_kernel
