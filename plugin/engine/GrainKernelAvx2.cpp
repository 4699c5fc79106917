// The grain kernel's AVX2 path: four grains per vector. Compiled with -mavx2 and -ffp-contract=off
// (see CMakeLists.txt) and run only where the CPU has AVX2.
#include "engine/GrainKernelLanes.h"

#if defined(__AVX2__)

namespace grain_kernel::avx2
{
void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept { renderWaveformsInLanes<FourLanes> (runs, numRuns); }

void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept
{
    addWindowedAtWidth (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
}
} // namespace grain_kernel::avx2
#endif
