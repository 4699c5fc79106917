// Proves where ondrel-render's automatic tail ends: a quiet stretch after both the last MIDI message
// and the last loud sample, cut inside the block where it completes, whatever the block size.
#ifdef ZEVEV_RENDER_TOOL

#include "tools/SilenceTail.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
// Every case's level is compared against this one threshold; the cases show a magnitude equal to
// it counts as loud and 0.4999 as quiet.
constexpr float threshold = 0.5f;

// The output: `level` in one channel from the start up to `loudUntil`, 0 everywhere else.
struct Output
{
    int channel;
    float level;
    // Exclusive bound on stream position: samples at positions below it carry the level, so 701
    // makes sample 700 the last loud one.
    juce::int64 loudUntil;
};

struct Case
{
    const char* name;
    // endSample is the position of the last MIDI message; quietSamples is how long the quiet
    // stretch must last.
    juce::int64 endSample, quietSamples;
    // numChannels is how many channels the tail listens to; bufferChannels may be larger, so a
    // loud channel beyond numChannels goes unheard.
    int blockSize, numChannels, bufferChannels;
    Output output;
    // Total samples kept. For example, loudUntil 701 with quietSamples 100 gives 701 + 100 = 801.
    juce::int64 expectedLength;
};

const float nan = std::numeric_limits<float>::quiet_NaN();

const Case cases[] = {
    { "silence from the start", 0, 100, 64, 2, 2, { 0, 0.0f, 0 }, 100 },
    { "silence, counted from the last message", 1000, 100, 512, 2, 2, { 0, 0.0f, 0 }, 1100 },
    { "counted from the last loud sample after the last message", 100, 100, 256, 2, 2, { 0, 1.0f, 701 }, 801 },
    { "loud samples before the last message do not count", 1000, 100, 256, 2, 2, { 0, 1.0f, 701 }, 1100 },
    { "the last sample of a block is loud", 0, 1, 256, 2, 2, { 0, 1.0f, 256 }, 257 },
    { "the stretch completes at the end of a block", 0, 256, 256, 2, 2, { 0, 0.0f, 0 }, 256 },
    { "a negative level is loud", 0, 100, 128, 2, 2, { 0, -1.0f, 301 }, 401 },
    { "the second channel is heard", 0, 100, 128, 2, 2, { 1, 1.0f, 301 }, 401 },
    { "mono hears only its channel", 0, 100, 128, 1, 2, { 1, 1.0f, 301 }, 100 },
    { "a channel beyond the output is not heard", 0, 100, 128, 2, 3, { 2, 1.0f, 301 }, 100 },
    { "the threshold itself is loud", 0, 100, 128, 2, 2, { 0, threshold, 301 }, 401 },
    { "just below the threshold is quiet", 0, 100, 128, 2, 2, { 0, 0.4999f, 301 }, 100 },
    { "NaN is loud, so it is never cut off", 0, 100, 128, 2, 2, { 0, nan, 501 }, 601 },
};

TEST (SilenceTail, KeepsWholeBlocksUntilTheQuietStretchEndsThenCutsThere)
{
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        SilenceTail tail (testCase.endSample, testCase.quietSamples, threshold);
        juce::AudioBuffer<float> block (testCase.bufferChannels, testCase.blockSize);

        juce::int64 position = 0;
        // The 1000-block cap ends the loop if the tail never completes, so the later expectation
        // fails instead of hanging.
        for (int blocks = 0; ! tail.isComplete() && blocks < 1000; ++blocks)
        {
            block.clear();
            // The bound is tested against position + i, so a loud region can span several blocks
            // and end partway through one.
            for (int i = 0; i < testCase.blockSize && position + i < testCase.output.loudUntil; ++i)
                block.setSample (testCase.output.channel, i, testCase.output.level);

            const int keep = tail.samplesToKeep (block, testCase.numChannels, position);
            if (! tail.isComplete())
            {
                ASSERT_EQ (keep, testCase.blockSize) << "a block before the end is kept whole";
            }
            // Each block keeps at least one sample, so position always advances.
            ASSERT_GT (keep, 0);
            position += keep;
        }

        EXPECT_TRUE (tail.isComplete());
        EXPECT_EQ (position, testCase.expectedLength);
    }
}
} // namespace

#endif
