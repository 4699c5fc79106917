#pragma once

#include "engine/GrainKernelWide.h"

#include <algorithm>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Many grains' waveforms side by side, one grain per vector lane. A lane that finishes a run takes
// the next run of its chain (the runs marked as following it), and when its chain is used up the
// first run of the next chain no lane has taken, so lanes stay busy until the runs are used up; a
// lane without a run reads a valid table and writes to a scratch line nobody reads. Each lane's
// arithmetic is that of one grain alone, so the samples are exactly those of the one-grain loop.
// Included only by the wide-vector units, with a lane type local to each, so every instantiation
// stays inside its unit.
namespace grain_kernel
{
// The most samples a lane type's render is asked for at once.
constexpr int maximumLaneSteps = 128;

// The number of chains among runs: a chain starts at every run that does not follow the one before.
// Static, like everything here outside a template, so that each unit keeps its own copy.
static inline int countChains (const WaveformRun* runs, int numRuns) noexcept
{
    int chains = 0;

    for (int r = 0; r < numRuns; ++r)
        if (r == 0 || ! runs[r].followsPrevious)
            ++chains;

    return chains;
}

// Where chain number chain starts among runs (numRuns when there are fewer chains).
static inline int firstRunOfChain (const WaveformRun* runs, int numRuns, int chain) noexcept
{
    for (int r = 0; r < numRuns; ++r)
        if ((r == 0 || ! runs[r].followsPrevious) && chain-- == 0)
            return r;

    return numRuns;
}

// The usual chunk of a held note: every run as long as the others, and whole vectors of them. Each
// group of width runs goes through the lanes together from start to end, with no hand-overs to
// plan; a run's samples depend only on that run, so which lane renders it, and beside which others,
// changes none of them. False, with nothing rendered, for any other set of runs.
template <typename Lanes>
bool renderEqualRunsInLanes (const WaveformRun* runs, int numRuns) noexcept
{
    constexpr int width = Lanes::width;
    constexpr auto lanes = static_cast<unsigned> (width);

    if (numRuns == 0 || numRuns % width != 0 || runs[0].count <= 0)
        return false;

    const int count = runs[0].count;

    for (int r = 1; r < numRuns; ++r)
        if (runs[r].count != count)
            return false;

    const float* tables[lanes];
    float* outputs[lanes];
    alignas (64) double phases[lanes];
    alignas (64) double increments[lanes];
    alignas (64) float weights[2 * lanes];

    for (int first = 0; first < numRuns; first += width)
    {
        for (int lane = 0; lane < width; ++lane)
        {
            const auto& run = runs[first + lane];
            tables[lane] = run.pairTable;
            outputs[lane] = run.waveform;
            phases[lane] = *run.phase;
            increments[lane] = run.increment;
            weights[2 * lane] = 1.0f - run.morph;
            weights[2 * lane + 1] = run.morph;
        }

        for (int done = 0; done < count;)
        {
            const int steps = std::min (maximumLaneSteps, count - done);
            Lanes::render (tables, weights, phases, increments, outputs, steps);

            for (int lane = 0; lane < width; ++lane)
                outputs[lane] += steps;

            done += steps;
        }

        for (int lane = 0; lane < width; ++lane)
            *runs[first + lane].phase = phases[lane];
    }

    return true;
}

// Lanes provides width and render (tables, weights, phases, increments, outputs, steps), which
// advances every lane by steps samples; weights holds 1 - morph and morph for each lane in turn.
template <typename Lanes>
void renderWaveformsInLanes (const WaveformRun* runs, int numRuns) noexcept
{
    if (renderEqualRunsInLanes<Lanes> (runs, numRuns))
        return;

    constexpr int width = Lanes::width;
    constexpr int maximumSteps = maximumLaneSteps;
    constexpr auto lanes = static_cast<unsigned> (width);

    const float* tables[lanes];
    float* outputs[lanes];
    alignas (64) double phases[lanes];
    alignas (64) double increments[lanes];
    alignas (64) float weights[2 * lanes];
    int remaining[lanes];
    int current[lanes]; // the run each lane renders, -1 for none
    float unusedOutput[static_cast<unsigned> (maximumSteps)];

    int nextChain = 0; // the first run of the next chain no lane has taken
    int busyLanes = 0;
    const float* anyTable = nullptr;

    // The first run with samples in the chain from run index on, or -1.
    const auto firstWithSamples = [&] (int index)
    {
        for (; index < numRuns; ++index)
        {
            if (runs[index].count > 0)
                return index;

            if (index + 1 < numRuns && ! runs[index + 1].followsPrevious)
                break;
        }

        return -1;
    };

    // Gives lane the run after finished in its chain, or else the next untaken chain's first run.
    const auto assign = [&] (int lane, int finished)
    {
        int index = -1;

        if (finished >= 0 && finished + 1 < numRuns && runs[finished + 1].followsPrevious)
            index = firstWithSamples (finished + 1);

        while (index < 0 && nextChain < numRuns)
        {
            const int chainStart = nextChain++;

            while (nextChain < numRuns && runs[nextChain].followsPrevious)
                ++nextChain;

            index = firstWithSamples (chainStart);
        }

        current[lane] = index;

        if (index >= 0)
        {
            const auto& run = runs[index];
            tables[lane] = run.pairTable;
            outputs[lane] = run.waveform;
            phases[lane] = *run.phase;
            increments[lane] = run.increment;
            weights[2 * lane] = 1.0f - run.morph;
            weights[2 * lane + 1] = run.morph;
            remaining[lane] = run.count;
            anyTable = run.pairTable;

            if (finished < 0)
                ++busyLanes;
        }
        else
        {
            tables[lane] = anyTable;
            outputs[lane] = unusedOutput;
            phases[lane] = 0.0;
            increments[lane] = 0.0;
            weights[2 * lane] = 0.0f;
            weights[2 * lane + 1] = 0.0f;
            remaining[lane] = 0;

            if (finished >= 0)
                --busyLanes;
        }
    };

    for (int lane = 0; lane < width; ++lane)
        assign (lane, -1);

    // Lanes that found no run before a later lane did still point at no table.
    for (int lane = 0; lane < width; ++lane)
        if (current[lane] < 0)
            tables[lane] = anyTable;

    while (busyLanes > 0)
    {
        int steps = maximumSteps;

        for (int lane = 0; lane < width; ++lane)
            if (current[lane] >= 0 && remaining[lane] < steps)
                steps = remaining[lane];

        Lanes::render (tables, weights, phases, increments, outputs, steps);

        for (int lane = 0; lane < width; ++lane)
        {
            if (current[lane] < 0)
                continue;

            remaining[lane] -= steps;
            outputs[lane] += steps;

            if (remaining[lane] == 0)
            {
                *runs[current[lane]].phase = phases[lane];
                assign (lane, current[lane]);
            }
        }
    }
}

// Windows and pans a waveform into the per-sample sums. Plain element-wise arithmetic, which the
// compiler vectorises at the unit's width; each sum gets exactly the baseline's operations. Static,
// so that each unit keeps its own copy.
static inline void addWindowedAtWidth (const float* __restrict window, const float* __restrict waveform, float leftGain,
                                       float rightGain, int count, float* __restrict leftSums,
                                       float* __restrict rightSums) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const float windowed = window[k] * waveform[k];
        leftSums[k] += windowed * leftGain;
        rightSums[k] += windowed * rightGain;
    }
}

#if defined(__AVX2__)
namespace
{
// Four grains per vector, for the AVX2 path and for the AVX-512 path's last few runs. In an unnamed
// namespace: each unit that includes this compiles its own copy for its own instruction set.
struct FourLanes
{
    static constexpr int width = 4;
    static constexpr int maximumSteps = maximumLaneSteps;

    static void render (const float* const* tables, const float* weights, double* phases, const double* increments,
                        float* const* outputs, int steps) noexcept
    {
        // Lane j and lane j + 2 share a 128-bit block: lower and upper of lane j, then of lane j + 2.
        const __m256i blockOrder = _mm256_setr_epi32 (0, 1, 4, 5, 2, 3, 6, 7);
        const __m256i fractionOrder = _mm256_setr_epi32 (0, 0, 2, 2, 1, 1, 3, 3);
        const __m256i laneOrder = _mm256_setr_epi32 (0, 4, 2, 6, 0, 0, 0, 0);
        const __m256 weight = _mm256_permutevar8x32_ps (_mm256_loadu_ps (weights), blockOrder);
        const __m256d increment = _mm256_loadu_pd (increments);
        const __m256d tableSize = _mm256_set1_pd (static_cast<double> (waveformTableSize));
        const __m256d one = _mm256_set1_pd (1.0);
        const __m128i mask = _mm_set1_epi32 (waveformTableSize - 1);
        __m256d phase = _mm256_loadu_pd (phases);

        // Each step's four samples go out in one store; the lanes' runs are filled from this
        // afterwards, which keeps scattered stores out of the loop.
        alignas (32) float samples[maximumSteps * width];
        alignas (16) int positions[width];

        for (int k = 0; k < steps; ++k)
        {
            const __m256d position = _mm256_mul_pd (phase, tableSize);
            const __m128i whole = _mm256_cvttpd_epi32 (position);
            const __m128 fractions = _mm256_cvtpd_ps (_mm256_sub_pd (position, _mm256_cvtepi32_pd (whole)));
            _mm_store_si128 (reinterpret_cast<__m128i*> (positions), _mm_and_si128 (whole, mask));
            // Read back through memory: the compiler would otherwise take each lane's position out of
            // the vector with an extract, which competes with the shuffles below for the same units.
            asm volatile("" : "+m"(positions));

            // A pair table interleaves lower and upper: one 128-bit load brings a lane's samples at
            // i0 and i0 + 1.
            const auto load = [&] (int lane) { return _mm_loadu_ps (tables[lane] + 2 * positions[lane]); };
            const __m256 first = _mm256_insertf128_ps (_mm256_castps128_ps256 (load (0)), load (1), 1);
            const __m256 second = _mm256_insertf128_ps (_mm256_castps128_ps256 (load (2)), load (3), 1);
            const __m256 here = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (1, 0, 1, 0));
            const __m256 next = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 2, 3, 2));

            const __m256 fraction = _mm256_permutevar8x32_ps (_mm256_castps128_ps256 (fractions), fractionOrder);
            const __m256 interpolated = _mm256_add_ps (here, _mm256_mul_ps (_mm256_sub_ps (next, here), fraction));
            const __m256 weighted = _mm256_mul_ps (interpolated, weight);
            const __m256 morphed = _mm256_add_ps (weighted, _mm256_permute_ps (weighted, _MM_SHUFFLE (2, 3, 0, 1)));
            _mm_store_ps (samples + k * width, _mm256_castps256_ps128 (_mm256_permutevar8x32_ps (morphed, laneOrder)));

            const __m256d advanced = _mm256_add_pd (phase, increment);
            const __m256d wrapped = _mm256_cmp_pd (advanced, one, _CMP_GE_OQ);
            phase = _mm256_blendv_pd (advanced, _mm256_sub_pd (advanced, one), wrapped);
        }

        _mm256_storeu_pd (phases, phase);

        for (int lane = 0; lane < width; ++lane)
            for (int k = 0; k < steps; ++k)
                outputs[lane][k] = samples[k * width + lane];
    }
};
} // namespace
#endif
} // namespace grain_kernel
