// The processor's frame: answers to the host, bus layouts, and what a block does with silence and garbage.
#include "PluginProcessor.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Each test gets a fresh processor, prepared at 48 kHz with blocks of 512 samples before it runs.
struct ProcessorFixture : ::testing::Test
{
    GrainProcessor processor;

    void SetUp() override { processor.prepareToPlay (48000.0, 512); }
};
} // namespace

TEST_F (ProcessorFixture, OnlyMonoAndStereoOutputsAreSupported)
{
    using Set = juce::AudioChannelSet;

    // Each layout holds a single output bus: mono and stereo are accepted, while 5.1, quadraphonic
    // and a disabled bus are refused.
    for (auto [set, supported] : { std::pair { Set::mono(), true },
                                   { Set::stereo(), true },
                                   { Set::create5point1(), false },
                                   { Set::quadraphonic(), false },
                                   { Set::disabled(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), supported) << set.getDescription();
    }

    // A layout with no output bus at all is refused as well.
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({}));
}

TEST_F (ProcessorFixture, SilenceIsExactZerosAndPublishesPeakZeroFromTheFirstSample)
{
    const auto output = test_support::render (processor, 48000, 512);

    // With no notes, every channel must be exactly zero, not merely quiet.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (output.getMagnitude (channel, 0, output.getNumSamples()), 0.0f);

    EXPECT_EQ (processor.meterLevels[1].load(), 0.0f);
    EXPECT_EQ (processor.meterLevels[0].load(), 0.0f);
    EXPECT_EQ (processor.meterLevels[2].load(), 0.0f);
}

TEST_F (ProcessorFixture, HostBufferContentNeverReachesTheOutput)
{
    // The buffer arrives full of 0.9, so an output of zero shows that the processor overwrites
    // what the host passed in.
    juce::AudioBuffer<float> buffer (2, 256);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (channel, i, 0.9f);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST_F (ProcessorFixture, AZeroSampleBlockPublishesPeakZero)
{
    // One note first makes meter slot 1 non-zero. The zero read after the empty block then shows
    // that this block reset it.
    test_support::render (processor, 4800, 480, { { 0, 60, 1.0f } });
    ASSERT_GT (processor.meterLevels[1].load(), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.meterLevels[1].load(), 0.0f);
}

TEST (ProcessorLayouts, MonoOutputRendersOnOneChannel)
{
    GrainProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (44100.0, 512);

    const auto output = test_support::render (processor, 44100, 512, { { 0, 64, 1.0f } }, 1);
    EXPECT_GT (output.getMagnitude (0, 0, output.getNumSamples()), 0.01f);
    // 44100 / 512 truncates to 86, so the last block starts at 44032 and holds 68 samples. Meter
    // slot 1 must equal the peak of that partial block alone.
    const int lastBlockStart = (44100 / 512) * 512;
    EXPECT_EQ (processor.meterLevels[1].load(), output.getMagnitude (0, lastBlockStart, 44100 - lastBlockStart));
}
