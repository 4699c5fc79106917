// Proves the reverb's line lengths and gains, impulse timing and tail, and that process() is bit-exact to a plain per-sample
// model.
#include "ondrel/Reverb.h"
#include "reference/ReferenceReverb.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using ondrel::Reverb;

struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (std::size_t n) : left (n, 0.0f), right (n, 0.0f) {}
    int size() const { return static_cast<int> (left.size()); }
};

// The processor's settings at space 0 (decay 1.5 s) and space 1 (decay 6 s).
struct Settings
{
    float sizeScale, decaySeconds, damping;
    double preDelaySeconds;
};
constexpr Settings processorAtSpace0 { 1.15f, 1.5f, 0.41f, 0.012 };
constexpr Settings processorAtSpace1 { 1.15f, 6.0f, 0.41f, 0.012 };

void apply (Reverb& reverb, const Settings& s)
{
    reverb.setParameters (s.sizeScale, s.decaySeconds, s.damping, s.preDelaySeconds);
}

class Noise
{
public:
    explicit Noise (std::uint32_t seed) : state (seed) {}
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float sample() { return static_cast<float> (next() >> 8) / 8388608.0f - 1.0f; }
    int between (int lo, int hi) { return lo + static_cast<int> (next() % static_cast<std::uint32_t> (hi - lo + 1)); }
    float between (float lo, float hi) { return lo + (hi - lo) * (static_cast<float> (next() >> 8) / 16777216.0f); }

private:
    std::uint32_t state;
};

// Subnormals flushed to zero while in scope, as the processor has them on the audio thread (the
// framework's guard sets the flags of x86-64 and of aarch64 alike).
using FlushDenormals = juce::ScopedNoDenormals;

Stereo noise (int n, std::uint32_t seed)
{
    Stereo s (static_cast<std::size_t> (n));
    Noise rng (seed);
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] = rng.sample();
        s.right[i] = rng.sample();
    }
    return s;
}

Stereo impulse (int n)
{
    Stereo s (static_cast<std::size_t> (n));
    s.left[0] = 1.0f;
    s.right[0] = 1.0f;
    return s;
}

Stereo renderImpulse (double sampleRate, const Settings& settings, int n)
{
    Reverb reverb;
    reverb.prepare (sampleRate);
    apply (reverb, settings);
    Stereo io = impulse (n);
    reverb.process (io.left.data(), io.right.data(), n);
    return io;
}

int firstNonZero (const std::vector<float>& x)
{
    const auto it = std::find_if (x.begin(), x.end(), [] (float v) { return std::not_equal_to<float>() (v, 0.0f); });
    return static_cast<int> (it - x.begin());
}

double rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double> (x[static_cast<std::size_t> (i)]) * static_cast<double> (x[static_cast<std::size_t> (i)]);
    return std::sqrt (sum / (to - from));
}

double dropDb (const std::vector<float>& x, int earlyFrom, int lateFrom, int window)
{
    return 20.0 * std::log10 (rms (x, earlyFrom, earlyFrom + window) / rms (x, lateFrom, lateFrom + window));
}

int countDiffering (const Stereo& a, const Stereo& b)
{
    int count = 0;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        count +=
            (std::not_equal_to<float>() (a.left[i], b.left[i]) || std::not_equal_to<float>() (a.right[i], b.right[i])) ? 1 : 0;
    return count;
}

} // namespace

TEST (Reverb, PrepareAt48kSizesEveryLineAndAppliesTheDefaults)
{
    Reverb reverb;
    reverb.prepare (48000.0);

    const int lengths[8] = { 1104, 1392, 1488, 1776, 1968, 2064, 2256, 2544 };
    const int capacities[8] = { 2212, 2788, 2980, 3556, 3940, 4132, 4516, 5092 };
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (reverb.getCombLength (k), lengths[k]) << "line " << k;
        EXPECT_EQ (reverb.getCombCapacity (k), capacities[k]) << "line " << k;
    }

    const int diffuserLengths[4] = { 384, 528, 624, 816 };
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (reverb.getAllpassLength (j), diffuserLengths[j]) << "diffuser " << j;
        EXPECT_EQ (reverb.getAllpassCapacity (j), diffuserLengths[j] + 4) << "diffuser " << j;
    }

    EXPECT_EQ (reverb.getPreDelayLength(), 960);
    EXPECT_EQ (reverb.getPreDelayCapacity(), 9604);
    EXPECT_NEAR (reverb.getCombFeedback (0), 0.938426f, 1e-6f);
}

TEST (Reverb, ProcessorSettingsAt48kLengthenLinesBy15Percent)
{
    Reverb reverb;
    reverb.prepare (48000.0);
    apply (reverb, processorAtSpace0);

    const int lengths[8] = { 1269, 1600, 1711, 2042, 2263, 2373, 2594, 2925 };
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (reverb.getCombLength (k), lengths[k]) << "line " << k;
    EXPECT_EQ (reverb.getPreDelayLength(), 576);
    EXPECT_NEAR (reverb.getCombFeedback (0), 0.88537f, 1e-5f);

    apply (reverb, processorAtSpace1);
    EXPECT_NEAR (reverb.getCombFeedback (0), 0.970021f, 1e-6f);
}

TEST (Reverb, LengthsFollowTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int line0Capacity, line0Length, preCapacity, preLength, line0Processor, preProcessor;
    };
    const Case cases[] = {
        { 44100.0, 2032, 1014, 8824, 882, 1166, 529 },
        { 48000.0, 2212, 1104, 9604, 960, 1269, 576 },
        { 96000.0, 4420, 2208, 19204, 1920, 2539, 1152 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        Reverb reverb;
        reverb.prepare (c.sampleRate);
        EXPECT_EQ (reverb.getCombCapacity (0), c.line0Capacity);
        EXPECT_EQ (reverb.getCombLength (0), c.line0Length);
        EXPECT_EQ (reverb.getPreDelayCapacity(), c.preCapacity);
        EXPECT_EQ (reverb.getPreDelayLength(), c.preLength);

        apply (reverb, processorAtSpace0);
        EXPECT_EQ (reverb.getCombLength (0), c.line0Processor);
        EXPECT_EQ (reverb.getPreDelayLength(), c.preProcessor);
    }
}

TEST (Reverb, EveryLineLoses60DbOverTheDecayTime)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (float decay : { 0.5f, 1.5f, 6.0f })
        {
            Reverb reverb;
            reverb.prepare (sampleRate);
            reverb.setParameters (1.15f, decay, 0.41f, 0.012);
            for (int k = 0; k < 8; ++k)
            {
                const double circulations = static_cast<double> (decay) * sampleRate / reverb.getCombLength (k);
                EXPECT_NEAR (std::pow (static_cast<double> (reverb.getCombFeedback (k)), circulations), 1e-3, 1e-7)
                    << sampleRate << " Hz, decay " << decay << ", line " << k;
            }
        }
}

TEST (Reverb, DecayBelowOneTenthSecondIsRaisedToIt)
{
    Reverb reference;
    reference.prepare (48000.0);
    reference.setParameters (1.15f, 0.1f, 0.41f, 0.012);

    for (float decay : { 0.0f, 0.05f, -3.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        Reverb reverb;
        reverb.prepare (48000.0);
        reverb.setParameters (1.15f, decay, 0.41f, 0.012);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (reverb.getCombFeedback (k), reference.getCombFeedback (k)) << "decay " << decay << ", line " << k;

        Stereo io = noise (4800, 7);
        reverb.process (io.left.data(), io.right.data(), io.size());
        EXPECT_TRUE (std::all_of (io.left.begin(), io.left.end(), [] (float x) { return std::isfinite (x); }));
    }
}

TEST (Reverb, LengthsAreLimitedToTheirMemory)
{
    struct Case
    {
        float sizeScale;
        double preDelaySeconds;
        int line0, preDelay;
    };
    const Case cases[] = {
        { 0.0f, 0.0, 1, 0 },         // a line never gets shorter than one sample
        { 2.0f, 0.199, 2208, 9552 }, // twice the nominal delay still fits
        { 2.1f, 0.25, 2211, 9603 },  // beyond the memory: capacity - 1
        { 50.0f, 1.0, 2211, 9603 },  { -1.0f, -0.5, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.sizeScale << " pre-delay " << c.preDelaySeconds);
        Reverb reverb;
        reverb.prepare (48000.0);
        reverb.setParameters (c.sizeScale, 1.5f, 0.41f, c.preDelaySeconds);
        EXPECT_EQ (reverb.getCombLength (0), c.line0);
        EXPECT_EQ (reverb.getPreDelayLength(), c.preDelay);
        for (int k = 1; k < 8; ++k)
        {
            EXPECT_GE (reverb.getCombLength (k), 1) << "line " << k;
            EXPECT_LT (reverb.getCombLength (k), reverb.getCombCapacity (k)) << "line " << k;
        }

        // Lines of equal length send the alternating-sign input to the right channel first.
        Stereo io = impulse (12000);
        reverb.process (io.left.data(), io.right.data(), io.size());
        EXPECT_EQ (std::min (firstNonZero (io.left), firstNonZero (io.right)), c.preDelay + c.line0);
    }
}

// Nothing reaches the output before the impulse has gone through the pre-delay and the shortest line.
TEST (Reverb, ImpulseArrivesAfterPreDelayPlusShortestLine)
{
    struct Case
    {
        double sampleRate;
        Settings settings;
        int firstSample;
    };
    const Case cases[] = {
        { 48000.0, processorAtSpace0, 576 + 1269 },
        { 48000.0, { 1.15f, 1.5f, 0.41f, 0.0 }, 1269 },
        { 48000.0, { 1.0f, 2.5f, 0.41f, 0.02 }, 960 + 1104 },
        { 44100.0, processorAtSpace1, 529 + 1166 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.firstSample);
        const Stereo out = renderImpulse (c.sampleRate, c.settings, 4000);
        EXPECT_EQ (firstNonZero (out.left), c.firstSample);
        EXPECT_EQ (firstNonZero (out.right), c.firstSample);
    }
}

TEST (Reverb, ImpulseTailIsDenseAndDiffersBetweenChannels)
{
    // The diffusers' echoes are sparse at first; after 0.1 s the tail has no gaps left.
    const Stereo out = renderImpulse (48000.0, processorAtSpace0, 48000);
    const auto isZero = [] (float x) { return ! (std::abs (x) > 0.0f); };
    EXPECT_EQ (std::count_if (out.left.begin() + 4800, out.left.end(), isZero), 0);
    EXPECT_EQ (std::count_if (out.right.begin() + 4800, out.right.end(), isZero), 0);

    int differing = 0;
    for (std::size_t i = 1845; i < out.left.size(); ++i)
        differing += std::not_equal_to<float>() (out.left[i], out.right[i]) ? 1 : 0;
    EXPECT_GT (differing, (48000 - 1845) * 9 / 10);
}

TEST (Reverb, TailFallsAtLeastSixtyDbOverTheDecayTime)
{
    const int window = 4800, early = 4800;
    const Stereo shortTail = renderImpulse (48000.0, processorAtSpace0, 96000);
    const Stereo longTail = renderImpulse (48000.0, processorAtSpace1, 96000);

    // The damping only adds loss on top of the decay gains.
    EXPECT_GT (dropDb (shortTail.left, early, early + 72000, window), 60.0);
    EXPECT_GT (dropDb (shortTail.right, early, early + 72000, window), 60.0);
    EXPECT_LT (dropDb (longTail.left, early, early + 72000, window), 30.0);
}

// With no damping and a very long decay the network neither gains nor loses energy: the mixing
// matrix is orthonormal.
TEST (Reverb, UndampedNetworkKeepsItsEnergy)
{
    Reverb reverb;
    reverb.prepare (48000.0);
    reverb.setParameters (1.15f, 10000.0f, 1.0f, 0.0);

    Stereo io (4 * 48000);
    Noise rng (3);
    for (int i = 0; i < 4800; ++i)
        io.left[static_cast<std::size_t> (i)] = io.right[static_cast<std::size_t> (i)] = rng.sample();
    reverb.process (io.left.data(), io.right.data(), io.size());

    EXPECT_NEAR (dropDb (io.left, 48000, 3 * 48000, 48000), 0.0, 0.5);
    EXPECT_NEAR (dropDb (io.right, 48000, 3 * 48000, 48000), 0.0, 0.5);
}

TEST (Reverb, SilenceInGivesExactSilenceOut)
{
    for (double sampleRate : { 44100.0, 48000.0 })
    {
        Reverb reverb;
        reverb.prepare (sampleRate);
        Stereo loud = noise (20000, 11);
        reverb.process (loud.left.data(), loud.right.data(), loud.size());

        reverb.prepare (sampleRate); // cuts the tail
        apply (reverb, processorAtSpace1);
        Stereo silent (20000);
        reverb.process (silent.left.data(), silent.right.data(), silent.size());
        EXPECT_EQ (firstNonZero (silent.left), silent.size()) << sampleRate;
        EXPECT_EQ (firstNonZero (silent.right), silent.size()) << sampleRate;
    }
}

// The processor sets the parameters before every block; block size and that call must not matter.
TEST (Reverb, OutputIsIndependentOfBlockSize)
{
    const Stereo input = noise (96000, 5);

    Reverb whole;
    whole.prepare (48000.0);
    apply (whole, processorAtSpace1);
    Stereo expected = input;
    whole.process (expected.left.data(), expected.right.data(), expected.size());

    for (int blockSize : { 1, 3, 64, 441, 4096, 95999 })
    {
        Reverb chunked;
        chunked.prepare (48000.0);
        Stereo io = input;
        for (int start = 0; start < io.size(); start += blockSize)
        {
            apply (chunked, processorAtSpace1);
            const auto offset = static_cast<std::size_t> (start);
            chunked.process (io.left.data() + offset, io.right.data() + offset, std::min (blockSize, io.size() - start));
        }
        EXPECT_EQ (countDiffering (io, expected), 0) << "block size " << blockSize;
    }
}

namespace
{
// Feeds the same noise to the reverb and to the plain model, in blocks of random size with random
// parameters, and expects the same output bit for bit.
void expectMatchesThePlainModel (double sampleRate, int numSamples)
{
    SCOPED_TRACE (sampleRate);
    const Stereo input = noise (numSamples, 17);
    Stereo fast = input, plain = input;

    Reverb reverb;
    reference::Reverb model;
    reverb.prepare (sampleRate);
    model.prepare (sampleRate);

    Noise rng (23);
    for (int start = 0; start < input.size();)
    {
        const int n = std::min (rng.between (1, 2048), input.size() - start);
        // Three blocks in four move every parameter, including sizes beyond the line memory,
        // pre-delays beyond the 0.2 s memory and decays below 0.1 s; the first block keeps the defaults.
        if (rng.between (0, 3) != 0)
        {
            const float size = rng.between (0.0f, 2.2f), decay = rng.between (0.0f, 8.0f), damp = rng.between (0.0f, 1.0f);
            const double pre = static_cast<double> (rng.between (0.0f, 0.25f));
            reverb.setParameters (size, decay, damp, pre);
            model.setParameters (size, decay, damp, pre);
        }
        const auto offset = static_cast<std::size_t> (start);
        reverb.process (fast.left.data() + offset, fast.right.data() + offset, n);
        model.process (plain.left.data() + offset, plain.right.data() + offset, n);
        start += n;
    }

    EXPECT_EQ (countDiffering (fast, plain), 0);
    EXPECT_GT (rms (fast.left, 0, fast.size()), 0.01);
}
} // namespace

TEST (Reverb, MatchesThePlainModelBitForBitUnderParameterChanges)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        expectMatchesThePlainModel (sampleRate, static_cast<int> (3 * sampleRate));
}

// At low rates the delays get shorter than a block, and below a few hundred hertz a diffuser or a
// line is only a few samples long (a 100 Hz diffuser has length 0), so every sample reads what
// recent ones wrote.
TEST (Reverb, MatchesThePlainModelBitForBitWhenDelaysAreShort)
{
    for (double sampleRate : { 100.0, 400.0, 8000.0, 22050.0 })
        expectMatchesThePlainModel (sampleRate, 40000);
}

// Pre-delays of a few samples, and within a few samples of the whole memory, where the read
// position is just behind or just ahead of the write position.
TEST (Reverb, MatchesThePlainModelBitForBitWithPreDelaysAtTheEndsOfItsMemory)
{
    for (double sampleRate : { 8000.0, 48000.0 })
    {
        Reverb probe;
        probe.prepare (sampleRate);
        const int capacity = probe.getPreDelayCapacity();
        const Stereo input = noise (capacity + 10000, 29);

        for (int length :
             { 0, 1, 2, 3, 4, 5, capacity - 6, capacity - 5, capacity - 4, capacity - 3, capacity - 2, capacity - 1 })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, pre-delay " << length);
            Reverb reverb;
            reference::Reverb model;
            reverb.prepare (sampleRate);
            model.prepare (sampleRate);
            const double seconds = (length + 0.5) / sampleRate;
            reverb.setParameters (1.0f, 2.5f, 0.41f, seconds);
            model.setParameters (1.0f, 2.5f, 0.41f, seconds);
            ASSERT_EQ (reverb.getPreDelayLength(), length);

            Stereo fast = input, plain = input;
            Noise rng (31);
            for (int start = 0; start < input.size();)
            {
                const int n = std::min (rng.between (1, 700), input.size() - start);
                const auto offset = static_cast<std::size_t> (start);
                reverb.process (fast.left.data() + offset, fast.right.data() + offset, n);
                model.process (plain.left.data() + offset, plain.right.data() + offset, n);
                start += n;
            }
            EXPECT_EQ (countDiffering (fast, plain), 0);
        }
    }
}

// isSilent() keeps count instead of reading all memory; it must give the scan's answer after every
// block: while a burst sounds, through its tail with parameters changing, once every buffer has
// reached zero, and again when the next burst arrives. Blocks run from one sample to several times
// the smallest buffer.
TEST (Reverb, SilenceIsKnownWithoutReadingAllMemory)
{
    // As on the audio thread: the tail reaches exact zeros instead of lingering in subnormals.
    FlushDenormals flushDenormals;

    for (double sampleRate : { 8000.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        Reverb reverb;
        reverb.prepare (sampleRate);
        EXPECT_TRUE (reverb.isSilent());

        Noise rng (31);
        int disagreements = 0, silentBlocks = 0;
        const int burstEnd = static_cast<int> (0.3 * sampleRate);
        const int secondBurst = static_cast<int> (20.0 * sampleRate);
        const int end = secondBurst + burstEnd;

        for (int start = 0; start < end;)
        {
            const int n = std::min (rng.between (1, 3000), end - start);
            Stereo io (static_cast<std::size_t> (n));
            for (int i = 0; i < n; ++i)
            {
                const int t = start + i;
                if (t < burstEnd || (t >= secondBurst && t < secondBurst + 100))
                    io.left[static_cast<std::size_t> (i)] = io.right[static_cast<std::size_t> (i)] = rng.sample();
            }

            if (rng.between (0, 3) == 0)
                reverb.setParameters (rng.between (0.5f, 1.5f), rng.between (0.1f, 0.5f), rng.between (0.0f, 1.0f),
                                      static_cast<double> (rng.between (0.0f, 0.1f)));

            reverb.process (io.left.data(), io.right.data(), n);
            disagreements += reverb.isSilent() != reverb.scanFindsSilence();
            silentBlocks += reverb.isSilent() ? 1 : 0;
            start += n;
        }

        EXPECT_EQ (disagreements, 0);
        EXPECT_GT (silentBlocks, 0); // the tail did reach exact silence before the second burst
        EXPECT_FALSE (reverb.isSilent());
    }
}
