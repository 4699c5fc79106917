// The grain kernel's wide path on aarch64: four grains per step, their phases in two 64-bit-lane
// vectors and their samples in one 128-bit vector. Advanced SIMD is part of every aarch64 CPU, so
// this path needs no run-time check. The build compiles aarch64 with -ffp-contract=off (see
// CMakeLists.txt): a fused multiply-add would round differently from the other paths.
#include "engine/GrainKernelLanes.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

namespace grain_kernel::neon
{
namespace
{
struct Lanes
{
    static constexpr int width = 4;
    static constexpr int maximumSteps = maximumLaneSteps;

    static void render (const float* const* tables, const float* weights, double* phases, const double* increments,
                        float* const* outputs, int steps) noexcept
    {
        // Lanes 0 and 1 share the first half of each step's work, lanes 2 and 3 the second.
        const float32x4_t weightsLow = vld1q_f32 (weights);
        const float32x4_t weightsHigh = vld1q_f32 (weights + 4);
        const float64x2_t incrementLow = vld1q_f64 (increments);
        const float64x2_t incrementHigh = vld1q_f64 (increments + 2);
        const float64x2_t tableSize = vdupq_n_f64 (static_cast<double> (waveformTableSize));
        const float64x2_t one = vdupq_n_f64 (1.0);
        const int64x2_t mask = vdupq_n_s64 (waveformTableSize - 1);
        float64x2_t phaseLow = vld1q_f64 (phases);
        float64x2_t phaseHigh = vld1q_f64 (phases + 2);

        // Each step's four samples go out in one store; the lanes' runs are filled from this
        // afterwards, which keeps scattered stores out of the loop.
        alignas (16) float samples[maximumSteps * width];

        for (int k = 0; k < steps; ++k)
        {
            const float64x2_t positionLow = vmulq_f64 (phaseLow, tableSize);
            const float64x2_t positionHigh = vmulq_f64 (phaseHigh, tableSize);
            const int64x2_t wholeLow = vcvtq_s64_f64 (positionLow);
            const int64x2_t wholeHigh = vcvtq_s64_f64 (positionHigh);
            const float32x4_t fractions = vcvt_high_f32_f64 (vcvt_f32_f64 (vsubq_f64 (positionLow, vcvtq_f64_s64 (wholeLow))),
                                                             vsubq_f64 (positionHigh, vcvtq_f64_s64 (wholeHigh)));
            const int64x2_t indexLow = vandq_s64 (wholeLow, mask);
            const int64x2_t indexHigh = vandq_s64 (wholeHigh, mask);

            // A pair table interleaves lower and upper: one 128-bit load brings a lane's samples at
            // i0 and i0 + 1.
            const float32x4_t lane0 = vld1q_f32 (tables[0] + 2 * vgetq_lane_s64 (indexLow, 0));
            const float32x4_t lane1 = vld1q_f32 (tables[1] + 2 * vgetq_lane_s64 (indexLow, 1));
            const float32x4_t lane2 = vld1q_f32 (tables[2] + 2 * vgetq_lane_s64 (indexHigh, 0));
            const float32x4_t lane3 = vld1q_f32 (tables[3] + 2 * vgetq_lane_s64 (indexHigh, 1));

            const float32x4_t hereLow = vcombine_f32 (vget_low_f32 (lane0), vget_low_f32 (lane1));
            const float32x4_t nextLow = vcombine_f32 (vget_high_f32 (lane0), vget_high_f32 (lane1));
            const float32x4_t hereHigh = vcombine_f32 (vget_low_f32 (lane2), vget_low_f32 (lane3));
            const float32x4_t nextHigh = vcombine_f32 (vget_high_f32 (lane2), vget_high_f32 (lane3));

            const float32x4_t fractionLow = vzip1q_f32 (fractions, fractions);
            const float32x4_t fractionHigh = vzip2q_f32 (fractions, fractions);
            const float32x4_t weightedLow =
                vmulq_f32 (vaddq_f32 (hereLow, vmulq_f32 (vsubq_f32 (nextLow, hereLow), fractionLow)), weightsLow);
            const float32x4_t weightedHigh =
                vmulq_f32 (vaddq_f32 (hereHigh, vmulq_f32 (vsubq_f32 (nextHigh, hereHigh), fractionHigh)), weightsHigh);

            // Pairwise sums: lower-weighted plus upper-weighted, lane by lane.
            vst1q_f32 (samples + k * width, vpaddq_f32 (weightedLow, weightedHigh));

            const float64x2_t advancedLow = vaddq_f64 (phaseLow, incrementLow);
            const float64x2_t advancedHigh = vaddq_f64 (phaseHigh, incrementHigh);
            phaseLow = vbslq_f64 (vcgeq_f64 (advancedLow, one), vsubq_f64 (advancedLow, one), advancedLow);
            phaseHigh = vbslq_f64 (vcgeq_f64 (advancedHigh, one), vsubq_f64 (advancedHigh, one), advancedHigh);
        }

        vst1q_f64 (phases, phaseLow);
        vst1q_f64 (phases + 2, phaseHigh);

        for (int lane = 0; lane < width; ++lane)
            for (int k = 0; k < steps; ++k)
                outputs[lane][k] = samples[k * width + lane];
    }
};
} // namespace

void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept { renderWaveformsInLanes<Lanes> (runs, numRuns); }
} // namespace grain_kernel::neon
#endif
