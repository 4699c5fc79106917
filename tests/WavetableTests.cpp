// Proves the wavetable contents (shapes, band limits, amplitudes, peak scaling), the level choice and the interpolated read.
#include "ondrel/syn/WavetableSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

namespace
{
using ondrel::syn::WavetableSet;

constexpr int sine = 0, triangle = 1, sawtooth = 2, square = 3;
constexpr int N = WavetableSet::tableSize;
constexpr double pi = 3.141592653589793;

const float* table (int shape, int level) { return WavetableSet::instance().table (shape, level); }

int mismatches (const float* a, const float* b)
{
    int count = 0;
    for (int n = 0; n < N; ++n)
        count += std::not_equal_to<float>() (a[n], b[n]) ? 1 : 0;
    return count;
}

// Sine coefficient b_k of the table's Fourier series; the tables are pure sine series.
double sineCoefficient (const float* t, int k)
{
    double sum = 0.0;
    for (int n = 0; n < N; ++n)
        sum += static_cast<double> (t[n]) * std::sin (2.0 * pi * k * n / N);
    return sum * 2.0 / N;
}

// Amplitude of harmonic k relative to the fundamental (0 where the shape has none), from each
// waveform's Fourier series.
double expectedAmplitude (int shape, int k)
{
    switch (shape)
    {
        case sine:
            return k == 1 ? 1.0 : 0.0;
        case triangle:
            return k % 2 == 0 ? 0.0 : (k % 4 == 1 ? 1.0 : -1.0) / (k * k);
        case sawtooth:
            return 1.0 / k;
        default:
            return k % 2 == 0 ? 0.0 : 1.0 / k;
    }
}
} // namespace

TEST (Wavetables, SineHasZeroPeakAndTroughAtTheQuarterPoints)
{
    for (int level = 0; level < WavetableSet::numLevels; ++level)
    {
        SCOPED_TRACE (level);
        const float* t = table (sine, level);
        EXPECT_EQ (t[0], 0.0f);
        EXPECT_EQ (t[512], 1.0f);
        EXPECT_EQ (t[1536], -1.0f);
    }
}

TEST (Wavetables, LevelsWithOnlyTheFundamentalAreTheSineTable)
{
    struct Case
    {
        int shape, level;
        bool isSine;
    };
    const Case cases[] = {
        { sine, 0, true },      { triangle, 8, true },  { sawtooth, 8, true },
        { square, 8, true },    { triangle, 7, true },  { square, 7, true }, // harmonic 2 is even and skipped
        { sawtooth, 7, false }, { triangle, 6, false }, { square, 6, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shape " << c.shape << " level " << c.level);
        const int differing = mismatches (table (c.shape, c.level), table (sine, 8));
        if (c.isSine)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (differing, N / 2);
    }
}

TEST (Wavetables, EveryTablePeaksAtExactlyOne)
{
    for (int shape = 0; shape < WavetableSet::numShapes; ++shape)
        for (int level = 0; level < WavetableSet::numLevels; ++level)
        {
            const float* t = table (shape, level);
            const float peak = std::accumulate (t, t + N, 0.0f, [] (float m, float x) { return std::max (m, std::abs (x)); });
            EXPECT_EQ (peak, 1.0f) << "shape " << shape << " level " << level;
        }
}

// Each table holds exactly the harmonics 1 .. (256 >> level) its shape contains, at the shape's
// amplitudes relative to the fundamental, and nothing above the limit; this covers the sawtooth's
// level 7 (harmonics 1 and 2 at 1 and 1/2) and the triangle's alternating signs.
TEST (Wavetables, HarmonicContentMatchesShapeAndLevel)
{
    for (int shape = 0; shape < WavetableSet::numShapes; ++shape)
        for (int level = 0; level < WavetableSet::numLevels; ++level)
        {
            SCOPED_TRACE (testing::Message() << "shape " << shape << " level " << level);
            const float* t = table (shape, level);
            const int limit = std::max (1, 256 >> level);
            const double fundamental = sineCoefficient (t, 1);
            ASSERT_GT (fundamental, 0.1);

            std::vector<int> harmonics = { 2, 3, limit - 1, limit, limit + 1, limit + 2, 2 * limit + 1 };
            for (int k : harmonics)
            {
                if (k < 2 || k >= N / 2)
                    continue;
                const double expected = k <= limit ? expectedAmplitude (shape, k) : 0.0;
                EXPECT_NEAR (sineCoefficient (t, k) / fundamental, expected, 1e-4 * std::abs (expected) + 1e-6) << "k " << k;
            }
        }
}

TEST (Wavetables, SquareIsScaledByItsOvershootSoTheFlatPartStaysBelowOne)
{
    for (int level = 0; level <= 6; ++level)
        EXPECT_LT (table (square, level)[512], 1.0f) << "level " << level;

    // Away from the edges the richest square is flat, at the ideal level over the Gibbs overshoot.
    const float* t = table (square, 0);
    const auto [lo, hi] = std::minmax_element (t + 256, t + 769);
    EXPECT_GT (*lo, 0.83f);
    EXPECT_LT (*hi, 0.86f);
    EXPECT_NEAR (t[512], -t[1536], 1e-6f);
}

TEST (Wavetables, TablesFollowTheirIdealWaveformsAwayFromDiscontinuities)
{
    // Triangle: linear ramp to the peak at the quarter cycle. Sawtooth: (pi - x) / 2, crossing zero at half cycle.
    EXPECT_NEAR (table (triangle, 0)[256], 0.5f, 1e-3f);
    EXPECT_NEAR (table (triangle, 0)[128], 0.25f, 1e-3f);
    EXPECT_EQ (table (triangle, 0)[512], 1.0f);

    const float* saw = table (sawtooth, 0);
    EXPECT_NEAR (saw[256] / saw[512], 1.5f, 5e-3f);
    EXPECT_NEAR (saw[1024], 0.0f, 1e-6f);
    EXPECT_GT (saw[1], 0.0f);
}

TEST (Wavetables, TablesAreLaidOutShapeByShapeLevelByLevel)
{
    const float* base = table (0, 0);
    for (int shape = 0; shape < WavetableSet::numShapes; ++shape)
        for (int level = 0; level < WavetableSet::numLevels; ++level)
            EXPECT_EQ (table (shape, level) - base, (shape * WavetableSet::numLevels + level) * N);
}

// That every thread gets the one set, built once even when the first two users race, is
// TortureThreads.TwoProcessorsBuiltAndPlayedOnTwoThreadsShareOneWavetableSet (run under ThreadSanitizer).

TEST (Wavetables, LevelForIncrementKeepsTheTopHarmonicBelowNyquist)
{
    struct Case
    {
        double increment;
        int level;
    };
    std::vector<Case> cases = {
        { 0.0, 0 }, { -1.0, 0 }, { 1e-7, 0 }, { 1e-6, 0 }, { 0.25, 7 }, { 0.2500001, 8 }, { 0.5, 8 }, { 1.0, 8 }, { 10.0, 8 },
    };
    // At an increment of 0.5 / 2^(8 - j), h equals 256 >> j exactly: level j; a hair above: level j + 1.
    for (int level = 0; level < 8; ++level)
    {
        const double boundary = 0.5 / static_cast<double> (256 >> level);
        cases.push_back ({ boundary, level });
        cases.push_back ({ std::nextafter (boundary, 1.0), level + 1 });
        cases.push_back ({ std::nextafter (boundary, 0.0), level });
    }

    for (const auto& c : cases)
        EXPECT_EQ (WavetableSet::levelForIncrement (c.increment), c.level) << "increment " << c.increment;
}

TEST (Wavetables, ReadAtInterpolatesLinearlyAndWrapsAfterTheLastSample)
{
    // A ramp 0 .. 2047, followed by a sentinel that only a read past the table's end would reach.
    std::vector<float> ramp (N + 1, 1.0e6f);
    std::iota (ramp.begin(), ramp.begin() + N, 0.0f);

    struct Case
    {
        double position;
        float expected;
    }; // position in samples
    const Case cases[] = {
        { 0.0, 0.0f },       { 1.0, 1.0f },       { 10.25, 10.25f },    { 1024.5, 1024.5f },
        { 2047.0, 2047.0f }, { 2047.5, 1023.5f }, { 2047.75, 511.75f }, // between sample 2047 and sample 0
    };
    for (const auto& c : cases)
        EXPECT_EQ (WavetableSet::readAt (ramp.data(), c.position / N), c.expected) << "position " << c.position;

    // With a unit step the result is the fraction itself: it must keep double precision until the
    // final conversion, even at the far end of the table.
    std::vector<float> step (N, 0.0f);
    step[2001] = 1.0f;
    EXPECT_FLOAT_EQ (WavetableSet::readAt (step.data(), 2000.123456789 / N), 0.123456789f);

    EXPECT_EQ (WavetableSet::readAt (table (sine, 0), 0.25), 1.0f);
    EXPECT_EQ (WavetableSet::readAt (table (sine, 0), 0.75), -1.0f);
    EXPECT_NEAR (WavetableSet::readAt (table (sine, 0), 0.1), std::sin (0.2 * pi), 1e-5);
}

// The interpolation is three separately rounded float operations; a fused multiply-add (for example
// from -ffp-contract=fast on an FMA target) changes the low bits.
TEST (Wavetables, ReadAtRoundsEveryOperationToFloat)
{
    // The volatile store rounds the product to float before the add sees it.
    const auto roundedMul = [] (float a, float b)
    {
        volatile float product = a * b;
        return static_cast<float> (product);
    };

    // Neighbours far apart make the product as large as the sum, so its rounding shows.
    std::vector<float> t (N);
    for (int n = 0; n < N; ++n)
        t[static_cast<std::size_t> (n)] = static_cast<float> (std::sin (n * 12345.678));

    int differing = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const double position = i * 0.511713;
        const int n = static_cast<int> (position);
        const float frac = static_cast<float> (position - n);
        const float t0 = t[static_cast<std::size_t> (n)], t1 = t[static_cast<std::size_t> (n + 1)];
        const float expected = t0 + roundedMul (t1 - t0, frac);
        differing += std::not_equal_to<float>() (WavetableSet::readAt (t.data(), position / N), expected) ? 1 : 0;
    }
    EXPECT_EQ (differing, 0);
}
