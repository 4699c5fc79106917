// The grain kernel's AVX-512 path: eight grains per vector. Compiled with -mavx512f and
// -ffp-contract=off (see CMakeLists.txt) and run only where the CPU has AVX-512F.
#include "engine/GrainKernelLanes.h"

// GCC 12's AVX-512 headers start their conversions from a deliberately undefined vector, which its
// own flow analysis then reports as possibly uninitialised.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#if defined(__AVX512F__)

namespace grain_kernel::avx512
{
namespace
{
struct Lanes
{
    static constexpr int width = 8;
    static constexpr int maximumSteps = maximumLaneSteps;

    static void render (const float* const* tables, const float* weights, double* phases, const double* increments,
                        float* const* outputs, int steps) noexcept
    {
        // Lane j and lane j + 4 share a 128-bit block: lower and upper of lane j, then of lane j + 4.
        const __m512i blockOrder = _mm512_setr_epi32 (0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        const __m512i fractionOrder = _mm512_setr_epi32 (0, 0, 4, 4, 1, 1, 5, 5, 2, 2, 6, 6, 3, 3, 7, 7);
        const __m512i laneOrder = _mm512_setr_epi32 (0, 4, 8, 12, 2, 6, 10, 14, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512 weight = _mm512_permutexvar_ps (blockOrder, _mm512_loadu_ps (weights));
        const __m512d increment = _mm512_loadu_pd (increments);
        const __m512d tableSize = _mm512_set1_pd (static_cast<double> (waveformTableSize));
        const __m512d one = _mm512_set1_pd (1.0);
        const __m256i mask = _mm256_set1_epi32 (waveformTableSize - 1);
        __m512d phase = _mm512_loadu_pd (phases);

        // Each step's eight samples go out in one store; the lanes' runs are filled from this
        // afterwards, which keeps scattered stores out of the loop.
        alignas (64) float samples[maximumSteps * width];
        alignas (32) int positions[width];

        for (int k = 0; k < steps; ++k)
        {
            const __m512d position = _mm512_mul_pd (phase, tableSize);
            const __m256i whole = _mm512_cvttpd_epi32 (position);
            const __m256 fractions = _mm512_cvtpd_ps (_mm512_sub_pd (position, _mm512_cvtepi32_pd (whole)));
            _mm256_store_si256 (reinterpret_cast<__m256i*> (positions), _mm256_and_si256 (whole, mask));
            // Read back through memory: the compiler would otherwise take each lane's position out of
            // the vector with an extract, which competes with the shuffles below for the same units.
            asm volatile("" : "+m"(positions));

            // A pair table interleaves lower and upper: one 128-bit load brings a lane's samples at
            // i0 and i0 + 1.
            const auto load = [&] (int lane) { return _mm_loadu_ps (tables[lane] + 2 * positions[lane]); };
            // Pairs of lanes are joined in 256-bit halves first: narrower inserts cost less.
            const auto join = [] (__m128 low, __m128 high)
            { return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1); };
            const auto joinHalves = [] (__m256 low, __m256 high) {
                return _mm512_castpd_ps (
                    _mm512_insertf64x4 (_mm512_castps_pd (_mm512_castps256_ps512 (low)), _mm256_castps_pd (high), 1));
            };
            const __m512 first = joinHalves (join (load (0), load (1)), join (load (2), load (3)));
            const __m512 second = joinHalves (join (load (4), load (5)), join (load (6), load (7)));
            const __m512 here = _mm512_shuffle_ps (first, second, _MM_SHUFFLE (1, 0, 1, 0));
            const __m512 next = _mm512_shuffle_ps (first, second, _MM_SHUFFLE (3, 2, 3, 2));

            const __m512 fraction = _mm512_permutexvar_ps (fractionOrder, _mm512_castps256_ps512 (fractions));
            const __m512 interpolated = _mm512_add_ps (here, _mm512_mul_ps (_mm512_sub_ps (next, here), fraction));
            const __m512 weighted = _mm512_mul_ps (interpolated, weight);
            const __m512 morphed = _mm512_add_ps (weighted, _mm512_permute_ps (weighted, _MM_SHUFFLE (2, 3, 0, 1)));
            _mm256_store_ps (samples + k * width, _mm512_castps512_ps256 (_mm512_permutexvar_ps (laneOrder, morphed)));

            const __m512d advanced = _mm512_add_pd (phase, increment);
            const __mmask8 wrapped = _mm512_cmp_pd_mask (advanced, one, _CMP_GE_OQ);
            phase = _mm512_mask_sub_pd (advanced, wrapped, advanced, one);
        }

        _mm512_storeu_pd (phases, phase);

        for (int lane = 0; lane < width; ++lane)
            for (int k = 0; k < steps; ++k)
                outputs[lane][k] = samples[k * width + lane];
    }
};
} // namespace

void renderWaveforms (const WaveformRun* runs, int numRuns) noexcept
{
    // A voice has twelve slots: eight chains side by side and then four would leave half the lanes
    // idle, so up to four chains left over take the four-lane path instead.
    const int chains = countChains (runs, numRuns);
    const int leftOver = chains % Lanes::width;
    const int split = leftOver <= FourLanes::width ? firstRunOfChain (runs, numRuns, chains - leftOver) : numRuns;
    renderWaveformsInLanes<Lanes> (runs, split);
    renderWaveformsInLanes<FourLanes> (runs + split, numRuns - split);
}

void addWindowed (const float* window, const float* waveform, float leftGain, float rightGain, int count, float* leftSums,
                  float* rightSums) noexcept
{
    addWindowedAtWidth (window, waveform, leftGain, rightGain, count, leftSums, rightSums);
}
} // namespace grain_kernel::avx512
#endif
