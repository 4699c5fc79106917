#pragma once

#include "ondrel/syn/WavetableSet.h"

// What the grain kernel's wide-vector translation units share with the rest of the engine. Those
// units are compiled for instruction sets the baseline build must not assume, so this header holds
// only types and constants: an inline function compiled there could be the copy the linker keeps
// for every caller.
namespace grain_kernel
{
// The instruction sets the kernel has paths for: on x86-64 from the baseline every such CPU has
// (SSE2) upward, on aarch64 its baseline Advanced SIMD (NEON), elsewhere plain scalar loops.
enum class InstructionSet
{
    sse2,
    avx2,
    avx512,
    neon,
    scalar
};

// The path every CPU of the build's architecture has.
constexpr InstructionSet baselineInstructionSet =
#if defined(__x86_64__)
    InstructionSet::sse2;
#elif defined(__aarch64__)
    InstructionSet::neon;
#else
    InstructionSet::scalar;
#endif

// One grain's waveform over a run of samples: count samples into waveform, from the grain's phase,
// which is left where the next sample would read. pairTable is the grain's interleaved pair of
// tables (MorphTables::pair).
//
// followsPrevious marks a run that comes after the run before it in time, as the next grain of the
// same slot does: the wide paths keep such a chain of runs in one lane, so that a slot whose grain
// ends mid-chunk keeps its lane as busy as a slot with one grain. It never changes the samples.
struct WaveformRun
{
    const float* pairTable;
    float morph;
    double* phase;
    double increment;
    int count;
    float* waveform;
    bool followsPrevious = false;
};

constexpr int waveformTableSize = ondrel::syn::WavetableSet::tableSize;

// The wide paths; each exists only in a build for its architecture, and the x86-64 ones may only
// run where the CPU has them.
namespace avx2
{
void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept;
void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept;
} // namespace avx2

namespace avx512
{
void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept;
void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept;
} // namespace avx512

namespace neon
{
void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept;
} // namespace neon
} // namespace grain_kernel
