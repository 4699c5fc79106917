#include "engine/GrainKernel.h"

#include <algorithm>
#include <atomic>

namespace grain_kernel
{
namespace
{
#if defined(__x86_64__)
constexpr bool wideKernelsBuilt = true;
#else
constexpr bool wideKernelsBuilt = false;
#endif

bool cpuHas (InstructionSet set) noexcept
{
#if defined(__x86_64__)
    // Also checks that the operating system saves the wide registers.
    __builtin_cpu_init();

    switch (set)
    {
        case InstructionSet::sse2:
            return true;
        case InstructionSet::avx2:
            return __builtin_cpu_supports ("avx2") != 0;
        case InstructionSet::avx512:
            return __builtin_cpu_supports ("avx512f") != 0;
    }

    return false;
#else
    return set == InstructionSet::sse2;
#endif
}

constexpr int minimumRunsForWideLanes = 3;

// Chosen before main() runs, so the audio thread only ever reads it.
std::atomic<InstructionSet> active { bestSupported() };

// Two grains at a time through the pair loop; a pair's longer run finishes alone.
void renderWaveformsInPairs (const WaveformRun* runs, int numRuns) noexcept
{
    for (int s = 0; s < numRuns; s += 2)
    {
        const auto& a = runs[s];

        if (s + 1 == numRuns)
        {
            renderWaveform (a.pairTable, a.morph, *a.phase, a.increment, a.count, a.waveform);
            break;
        }

        const auto& b = runs[s + 1];
        const int shared = std::min (a.count, b.count);
        renderWaveformPair (a.pairTable, a.morph, *a.phase, a.increment, a.waveform, b.pairTable, b.morph, *b.phase, b.increment,
                            b.waveform, shared);

        const auto& longer = a.count > shared ? a : b;
        renderWaveform (longer.pairTable, longer.morph, *longer.phase, longer.increment, longer.count - shared,
                        longer.waveform + shared);
    }
}
} // namespace

bool isSupported (InstructionSet set) noexcept { return (set == InstructionSet::sse2 || wideKernelsBuilt) && cpuHas (set); }

InstructionSet bestSupported() noexcept
{
    for (auto set : { InstructionSet::avx512, InstructionSet::avx2 })
        if (isSupported (set))
            return set;

    return InstructionSet::sse2;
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
    }

    return "";
}

bool useInstructionSet (InstructionSet set) noexcept
{
    if (! isSupported (set))
        return false;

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

    switch (activeInstructionSet())
    {
#if defined(__x86_64__)
        case InstructionSet::avx512:
            avx512::renderWaveforms (runs, numRuns);
            return;
        case InstructionSet::avx2:
            avx2::renderWaveforms (runs, numRuns);
            return;
#endif
        case InstructionSet::sse2:
        default:
            renderWaveformsInPairs (runs, numRuns);
            return;
    }
}

void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept
{
    switch (activeInstructionSet())
    {
#if defined(__x86_64__)
        case InstructionSet::avx512:
            avx512::addWindowed (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
            return;
        case InstructionSet::avx2:
            avx2::addWindowed (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
            return;
#endif
        case InstructionSet::sse2:
        default:
            addWindowedBaseline (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
            return;
    }
}
} // namespace grain_kernel
