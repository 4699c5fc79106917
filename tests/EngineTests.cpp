// The whole engine inside the processor: reverb send and block-size independence. That the audio
// thread never allocates is proven by tests/allocation/, an executable of its own.
#include "Params.h"
#include "PluginProcessor.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

using test_support::NoteEvent;
using test_support::render;
using test_support::setPlain;

namespace
{
juce::AudioBuffer<float> renderChord (int blockSize, double sampleRate = 48000.0, float space = 0.5f, int channels = 2)
{
    GrainProcessor processor;
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        processor.setBusesLayout (layout);
    }
    setPlain (processor.apvts, Params::ids::space, space);
    processor.prepareToPlay (sampleRate, blockSize);
    const std::vector<NoteEvent> notes { { 0, 60, 1.0f }, { 0, 64, 0.7f }, { 0, 67, 0.5f } };
    return render (processor, 24000, blockSize, notes, channels);
}
} // namespace

TEST (Engine, OutputDoesNotDependOnTheHostBlockSize)
{
    // Notes start at sample 0 and parameters stay put, so any block size must give the same
    // samples, including blocks longer than the reverb's scratch memory.
    const auto reference = renderChord (512);
    EXPECT_GT (reference.getRMSLevel (0, 0, 24000), 0.001f);

    for (int blockSize : { 1, 333, 4096, 5000, 8192 })
        EXPECT_TRUE (test_support::buffersIdentical (renderChord (blockSize), reference)) << blockSize;
}

TEST (Engine, SpaceAddsATailAndMonoNeverRunsTheReverb)
{
    const auto dry = renderChord (512, 48000.0, 0.0f);
    const auto barelyWet = renderChord (512, 48000.0, 0.001f);
    const auto wet = renderChord (512, 48000.0, 0.8f);

    EXPECT_TRUE (test_support::buffersIdentical (dry, barelyWet));
    EXPECT_FALSE (test_support::buffersIdentical (dry, wet));

    // The reverb's first echo arrives after pre-delay plus the shortest line (1845 samples).
    EXPECT_EQ (std::memcmp (dry.getReadPointer (0), wet.getReadPointer (0), sizeof (float) * 1845), 0);

    const auto monoDry = renderChord (512, 48000.0, 0.0f, 1);
    const auto monoWet = renderChord (512, 48000.0, 1.0f, 1);
    EXPECT_TRUE (test_support::buffersIdentical (monoDry, monoWet));
}

TEST (Engine, ReverbTailFreezesWhileSpaceIsOffAndResumesAfter)
{
    GrainProcessor processor;
    setPlain (processor.apvts, Params::ids::space, 1.0f);
    setPlain (processor.apvts, Params::ids::release, 0.01f);
    processor.prepareToPlay (48000.0, 480);
    render (processor, 9600, 480, { { 0, 60, 1.0f }, { 4800, 60, 0.0f } });

    setPlain (processor.apvts, Params::ids::space, 0.0f);
    const auto frozen = render (processor, 9600, 480);
    EXPECT_EQ (frozen.getMagnitude (0, 4800, 4800), 0.0f);

    setPlain (processor.apvts, Params::ids::space, 1.0f);
    const auto resumed = render (processor, 4800, 480);
    EXPECT_GT (resumed.getMagnitude (0, 0, 4800), 1.0e-4f);
}
