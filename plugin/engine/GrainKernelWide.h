#pragma once

#include "ondrel/syn/WavetableSet.h"

// What the grain kernel's wide-vector translation units share with the rest of the engine. Those
// units are compiled for instruction sets the baseline build must not assume, so this header holds
// only types and constants: an inline function compiled there could be the copy the linker keeps
// for every caller.
namespace grain_kernel
{
// The instruction sets the kernel has paths for, from the baseline every x86-64 has upward.
enum class InstructionSet
{
    sse2,
    avx2,
    avx512
};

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

// The wide paths; each exists only in a build for x86-64 and may only run where the CPU has it.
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
} // namespace grain_kernel
