#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ondrel::syn
{

// The process-wide bank of single-cycle waveforms the grains read: sine, triangle, sawtooth and
// square, each in nine band-limited levels. Built once, on the first call to instance() (from
// whichever thread gets there first, possibly the audio thread); the constructor is the only
// place that allocates. Afterwards the set is immutable, so any thread may read it without a lock.
class WavetableSet
{
public:
    // The shapes by index, in the order the texture morphs through them.
    enum Shape : int
    {
        sine,
        triangle,
        sawtooth,
        square
    };

    static constexpr int numShapes = square + 1;
    static constexpr int highestShape = numShapes - 1;
    static constexpr int numLevels = 9; // level j holds harmonics up to maxHarmonics >> j; the last is a pure sine
    static constexpr int tableSize = 2048;

    WavetableSet() : samples (static_cast<std::size_t> (numShapes * numLevels * tableSize), 0.0f)
    {
        for (int shape = 0; shape < numShapes; ++shape)
            for (int level = 0; level < numLevels; ++level)
                buildTable (shape, level);
    }

    WavetableSet (const WavetableSet&) = delete;
    WavetableSet& operator= (const WavetableSet&) = delete;

    static const WavetableSet& instance()
    {
        static const WavetableSet set;
        return set;
    }

    const float* table (int shape, int level) const noexcept { return samples.data() + offset (shape, level); }

    // Richest level whose highest harmonic (256 >> level) still fits below h, the number of
    // harmonics of the grain's pitch below Nyquist. The 1e-6 floor keeps a zero increment finite.
    static int levelForIncrement (double increment) noexcept
    {
        const double harmonicsBelowNyquist = 0.5 / std::max (increment, 1e-6);

        for (int level = 0; level < numLevels - 1; ++level)
            if (harmonicsBelowNyquist >= static_cast<double> (maxHarmonics >> level))
                return level;

        return numLevels - 1;
    }

    // Linear interpolation for a phase in [0, 1); the masks wrap the read after the last sample to the first.
    static float readAt (const float* table, double phase) noexcept
    {
        // Separately rounded float operations, not a fused multiply-add: clang obeys the pragma,
        // GCC needs -ffp-contract=off wherever FMA instructions are enabled.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
        const double x = phase * static_cast<double> (tableSize);
        const int whole = static_cast<int> (x);
        const int i0 = whole & (tableSize - 1);
        const int i1 = (whole + 1) & (tableSize - 1);
        const float frac = static_cast<float> (x - std::floor (x));
        return table[i0] + (table[i1] - table[i0]) * frac;
    }

private:
    static constexpr int maxHarmonics = 256;
    static_assert ((maxHarmonics >> (numLevels - 1)) == 1, "the last level holds the fundamental alone");
    static constexpr double twoPi = 6.283185307179586;

    // All nine levels of a shape lie together, shapes one after another.
    static std::ptrdiff_t offset (int shape, int level) noexcept
    {
        return static_cast<std::ptrdiff_t> (shape * numLevels + level) * tableSize;
    }

    // Sine: the fundamental only; triangle and square: odd harmonics only; sawtooth: all of them.
    static bool containsHarmonic (int shape, int k) noexcept
    {
        switch (shape)
        {
            case sine:
                return k == 1;
            case triangle:
            case square:
                return (k & 1) != 0;
            default:
                return true;
        }
    }

    // Fourier amplitude of a harmonic the shape contains; the triangle's signs run +, -, +, ...
    // over k = 1, 3, 5, ...
    static double amplitude (int shape, int k) noexcept
    {
        switch (shape)
        {
            case triangle:
                return (((k - 1) / 2) % 2 == 0 ? 1.0 : -1.0) / static_cast<double> (k * k);
            case sawtooth:
            case square:
                return 1.0 / static_cast<double> (k);
            default:
                return 1.0;
        }
    }

    void buildTable (int shape, int level)
    {
        float* const t = samples.data() + offset (shape, level);
        const int limit = std::max (1, maxHarmonics >> level);

        // Harmonics are summed in float, in ascending order: the tables are defined by exactly
        // this rounding, so the order and precision here must not change.
        for (int k = 1; k <= limit; ++k)
        {
            if (! containsHarmonic (shape, k))
                continue;

            const double a = amplitude (shape, k);
            const double radiansPerCycle = static_cast<double> (k) * twoPi;
            for (int n = 0; n < tableSize; ++n)
            {
                const double radians = (static_cast<double> (n) * radiansPerCycle) * (1.0 / static_cast<double> (tableSize));
                t[n] += static_cast<float> (a * std::sin (radians));
            }
        }

        // Scaling by the actual peak, overshoot included, makes every table peak at exactly 1.0.
        double peak = 0.0;
        for (int n = 0; n < tableSize; ++n)
            peak = std::max (peak, std::abs (static_cast<double> (t[n])));

        if (peak > 0.0)
            for (int n = 0; n < tableSize; ++n)
                t[n] = static_cast<float> (static_cast<double> (t[n]) / peak);
    }

    std::vector<float> samples;
};

} // namespace ondrel::syn
