#pragma once

#include "engine/GrainKernelWide.h"
#include "ondrel/syn/WavetableSet.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// The inner loops of grain rendering, shared by the voice and the benchmarks. They compute exactly
// what reading both wavetables with WavetableSet::readAt and morphing would, but faster.
//
// renderWaveforms and addWindowed run on the widest vectors the CPU has: the baseline loops below
// (SSE2 on x86-64, NEON on aarch64), the NEON lanes of their own unit on aarch64, or on x86-64 the
// AVX2 and AVX-512 paths of their own units, chosen when the process starts. Every path gives the
// same samples, bit for bit.
namespace grain_kernel
{
// The waveforms of many grains, each run independent of the others.
void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept;

// Windows and pans a waveform into the per-sample sums.
void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept;

// The path addWindowed takes now, for a caller that windows many grains in a row and chooses once.
using AddWindowedFunction = void (*) (const float*, const float*, float, float, int, float*, float*) noexcept;
AddWindowedFunction addWindowedPath() noexcept;

bool isSupported (InstructionSet set) noexcept;
InstructionSet bestSupported() noexcept;
InstructionSet activeInstructionSet() noexcept;
const char* nameOf (InstructionSet set) noexcept;

// Makes every later call take this path; false (and nothing changes) where the CPU lacks it. For
// tests and benchmarks that compare paths; not while audio runs.
bool useInstructionSet (InstructionSet set) noexcept;

// Each pair of waveforms that a grain morphs between (shape s and the next one up, the highest shape
// with itself), interleaved
// sample by sample and with the first sample repeated after the last, so that one load brings both
// tables' neighbouring samples. Built once per process from the wavetable set; read-only after.
class MorphTables
{
public:
    static constexpr int size = ondrel::syn::WavetableSet::tableSize;
    static constexpr int stride = 2 * (size + 1);

    static const MorphTables& instance()
    {
        static const MorphTables tables;
        return tables;
    }

    const float* pair (int lowerShape, int level) const noexcept
    {
        return samples.data() + static_cast<size_t> (lowerShape * ondrel::syn::WavetableSet::numLevels + level) * stride;
    }

private:
    MorphTables()
    {
        using ondrel::syn::WavetableSet;
        const auto& set = WavetableSet::instance();
        samples.resize (static_cast<size_t> (WavetableSet::numShapes * WavetableSet::numLevels * stride));

        for (int shape = 0; shape < WavetableSet::numShapes; ++shape)
        {
            for (int level = 0; level < WavetableSet::numLevels; ++level)
            {
                const float* lower = set.table (shape, level);
                const float* upper = set.table (std::min (shape + 1, WavetableSet::highestShape), level);
                float* out = samples.data() + static_cast<size_t> (shape * WavetableSet::numLevels + level) * stride;

                for (int i = 0; i <= size; ++i)
                {
                    out[2 * i] = lower[i % size];
                    out[2 * i + 1] = upper[i % size];
                }
            }
        }
    }

    std::vector<float> samples;
};

// One grain's waveform over a run of samples: the linearly interpolated lower and upper tables at
// the grain's phase, morphed by (1 - morph) * lower + morph * upper. For a phase in [0, 1) the floor
// of the table position is its truncated integer. The phase recursion keeps this loop scalar; the
// two tables' interpolations share one vector.
inline void renderWaveform (const float* pairTable, float morph, double& phaseInOut, double increment, int count,
                            float* __restrict waveform) noexcept
{
    constexpr int mask = MorphTables::size - 1;
    const float lowerWeight = 1.0f - morph;
    double phase = phaseInOut;

#if defined(__SSE2__)
    const __m128 weights = _mm_setr_ps (lowerWeight, morph, 0.0f, 0.0f);
#elif defined(__ARM_NEON)
    const float32x2_t weights = vset_lane_f32 (morph, vdup_n_f32 (lowerWeight), 1);
#endif

    for (int k = 0; k < count; ++k)
    {
        const double position = phase * static_cast<double> (MorphTables::size);
        const int whole = static_cast<int> (position);
        const float fraction = static_cast<float> (position - static_cast<double> (whole));
        const float* at = pairTable + 2 * (whole & mask);

#if defined(__SSE2__)
        const __m128 here = _mm_loadu_ps (at); // lower, upper at i0; then at i0 + 1
        const __m128 next = _mm_movehl_ps (here, here);
        const __m128 interpolated = _mm_add_ps (here, _mm_mul_ps (_mm_sub_ps (next, here), _mm_set1_ps (fraction)));
        const __m128 weighted = _mm_mul_ps (interpolated, weights);
        waveform[k] = _mm_cvtss_f32 (_mm_add_ss (weighted, _mm_shuffle_ps (weighted, weighted, 1)));
#elif defined(__ARM_NEON)
        const float32x4_t both = vld1q_f32 (at); // lower, upper at i0; then at i0 + 1
        const float32x2_t here = vget_low_f32 (both);
        const float32x2_t interpolated = vadd_f32 (here, vmul_f32 (vsub_f32 (vget_high_f32 (both), here), vdup_n_f32 (fraction)));
        waveform[k] = vpadds_f32 (vmul_f32 (interpolated, weights));
#else
        const float lower = at[0] + (at[2] - at[0]) * fraction;
        const float upper = at[1] + (at[3] - at[1]) * fraction;
        waveform[k] = lowerWeight * lower + morph * upper;
#endif

        // A wrap comes once per cycle: a predictable branch keeps the phase's dependency chain short.
        double nextPhase = phase + increment;
        if (__builtin_expect (nextPhase >= 1.0, 0))
            nextPhase -= 1.0;
        phase = nextPhase;
    }

    phaseInOut = phase;
}

// Two grains' waveforms at once, over the samples both have; each grain's arithmetic is exactly
// that of renderWaveform, but the two share vector instructions and their phase recursions run side
// by side.
inline void renderWaveformPair (const float* pairA, float morphA, double& phaseA, double incrementA, float* __restrict waveformA,
                                const float* pairB, float morphB, double& phaseB, double incrementB, float* __restrict waveformB,
                                int count) noexcept
{
#if defined(__SSE2__)
    constexpr int mask = MorphTables::size - 1;
    const __m128 weights = _mm_setr_ps (1.0f - morphA, morphA, 1.0f - morphB, morphB);
    const __m128d tableSize = _mm_set1_pd (static_cast<double> (MorphTables::size));
    double a = phaseA, b = phaseB;

    for (int k = 0; k < count; ++k)
    {
        const __m128d position = _mm_mul_pd (_mm_setr_pd (a, b), tableSize);
        const __m128i whole = _mm_cvttpd_epi32 (position);
        const __m128 fractions = _mm_cvtpd_ps (_mm_sub_pd (position, _mm_cvtepi32_pd (whole)));
        const int wholeA = _mm_cvtsi128_si32 (whole);
        const int wholeB = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (whole, 1));

        const __m128 hereA = _mm_loadu_ps (pairA + 2 * (wholeA & mask));
        const __m128 hereB = _mm_loadu_ps (pairB + 2 * (wholeB & mask));
        const __m128 here = _mm_movelh_ps (hereA, hereB); // lower A, upper A, lower B, upper B at i0
        const __m128 next = _mm_movehl_ps (hereB, hereA); // the same at i0 + 1
        const __m128 fraction = _mm_unpacklo_ps (fractions, fractions);
        const __m128 interpolated = _mm_add_ps (here, _mm_mul_ps (_mm_sub_ps (next, here), fraction));
        const __m128 weighted = _mm_mul_ps (interpolated, weights);
        const __m128 morphed = _mm_add_ps (weighted, _mm_shuffle_ps (weighted, weighted, _MM_SHUFFLE (2, 3, 0, 1)));

        waveformA[k] = _mm_cvtss_f32 (morphed);
        waveformB[k] = _mm_cvtss_f32 (_mm_movehl_ps (morphed, morphed));

        double nextA = a + incrementA;
        if (__builtin_expect (nextA >= 1.0, 0))
            nextA -= 1.0;
        a = nextA;

        double nextB = b + incrementB;
        if (__builtin_expect (nextB >= 1.0, 0))
            nextB -= 1.0;
        b = nextB;
    }

    phaseA = a;
    phaseB = b;
#elif defined(__ARM_NEON)
    constexpr int mask = MorphTables::size - 1;
    const float weightValues[] = { 1.0f - morphA, morphA, 1.0f - morphB, morphB };
    const float32x4_t weights = vld1q_f32 (weightValues);
    const float64x2_t tableSize = vdupq_n_f64 (static_cast<double> (MorphTables::size));
    const float64x2_t one = vdupq_n_f64 (1.0);
    const float64x2_t increment = vcombine_f64 (vdup_n_f64 (incrementA), vdup_n_f64 (incrementB));
    float64x2_t phase = vcombine_f64 (vdup_n_f64 (phaseA), vdup_n_f64 (phaseB));

    for (int k = 0; k < count; ++k)
    {
        const float64x2_t position = vmulq_f64 (phase, tableSize);
        const int64x2_t whole = vcvtq_s64_f64 (position);
        const float32x2_t fractions = vcvt_f32_f64 (vsubq_f64 (position, vcvtq_f64_s64 (whole)));
        const auto wholeA = static_cast<int> (vgetq_lane_s64 (whole, 0));
        const auto wholeB = static_cast<int> (vgetq_lane_s64 (whole, 1));

        const float32x4_t bothA = vld1q_f32 (pairA + 2 * (wholeA & mask));
        const float32x4_t bothB = vld1q_f32 (pairB + 2 * (wholeB & mask));
        const float32x4_t here =
            vcombine_f32 (vget_low_f32 (bothA), vget_low_f32 (bothB)); // lower A, upper A, lower B, upper B at i0
        const float32x4_t next = vcombine_f32 (vget_high_f32 (bothA), vget_high_f32 (bothB)); // the same at i0 + 1
        const float32x4_t twice = vcombine_f32 (fractions, fractions);
        const float32x4_t fraction = vzip1q_f32 (twice, twice);
        const float32x4_t interpolated = vaddq_f32 (here, vmulq_f32 (vsubq_f32 (next, here), fraction));
        const float32x4_t morphed = vpaddq_f32 (vmulq_f32 (interpolated, weights), vdupq_n_f32 (0.0f));

        waveformA[k] = vgetq_lane_f32 (morphed, 0);
        waveformB[k] = vgetq_lane_f32 (morphed, 1);

        const float64x2_t advanced = vaddq_f64 (phase, increment);
        phase = vbslq_f64 (vcgeq_f64 (advanced, one), vsubq_f64 (advanced, one), advanced);
    }

    phaseA = vgetq_lane_f64 (phase, 0);
    phaseB = vgetq_lane_f64 (phase, 1);
#else
    renderWaveform (pairA, morphA, phaseA, incrementA, count, waveformA);
    renderWaveform (pairB, morphB, phaseB, incrementB, count, waveformB);
#endif
}

// Windows and pans a waveform into the per-sample sums; no recursion here, so this loop vectorises.
inline void addWindowedBaseline (const float* __restrict window, const float* __restrict waveform, float leftGain,
                                 float rightGain, int count, float* __restrict leftSums, float* __restrict rightSums) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const float windowed = window[k] * waveform[k];
        leftSums[k] += windowed * leftGain;
        rightSums[k] += windowed * rightGain;
    }
}
} // namespace grain_kernel
