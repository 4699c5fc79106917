// The drive stage, the output gain and the published peak: steady states, limits, ramps and silence.
#include "engine/DriveStage.h"
#include "engine/LogCosh.h"
#include "Params.h"
#include "PluginProcessor.h"
#include "support/TestHelpers.h"
#include "reference/FormerLogCosh.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Runs a steady input through a fresh stage long enough to settle and returns the last output.
float settle (float drive, float input, int channels = 2)
{
    DriveStage stage;
    stage.prepare (44100.0);
    stage.setDriveImmediately (drive * 100.0f);
    juce::AudioBuffer<float> buffer (channels, 64);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, 64);
    stage.process (buffer);
    return buffer.getSample (0, 63);
}

TEST (Drive, SilenceIsExactZerosFromTheFirstSampleAfterPreparation)
{
    for (float drive : { 0.0f, 0.1f, 1.0f })
    {
        DriveStage stage;
        stage.prepare (48000.0);
        stage.setDriveImmediately (drive * 100.0f);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        stage.process (buffer);
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f) << drive;
    }
}

// Held values (segments too short to divide by), tiny steps, loud noise, drive ramps that cross
// block boundaries and blocks from one sample to several hundred, through the stage and through the
// plain per-sample computation with the given log(cosh): how many samples differ in any bit, and
// the largest difference in units of max(ulp of the model's sample, 2^-24).
struct DriveComparison
{
    int differing = 0;
    double largestInUnits = 0.0;
};

DriveComparison compareWithPlainModel (int channels, reference::Antiderivative logCosh)
{
    DriveStage stage;
    reference::Drive model (logCosh);
    stage.prepare (48000.0);
    stage.setDriveImmediately (10.0f);
    model.prepare (48000.0, 10.0f);

    juce::Random random (11);
    float held = 0.0f;
    float drivePercent = 10.0f;
    DriveComparison comparison;

    for (int block = 0; block < 400; ++block)
    {
        const int numSamples = 1 + random.nextInt (block % 7 == 0 ? 700 : 160);
        juce::AudioBuffer<float> buffer (channels, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const int kind = random.nextInt (4);
            if (kind == 0)
                held = 2.0f * random.nextFloat() - 1.0f;
            else if (kind == 1)
                held += 1.0e-8f;
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, kind == 3 ? 3.0f * (random.nextFloat() - 0.5f) : held);
        }

        if (block % 5 == 0)
            drivePercent = 100.0f * random.nextFloat();

        juce::AudioBuffer<float> expected (buffer);
        model.process (expected, drivePercent);
        stage.setDrive (drivePercent);
        stage.process (buffer);

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float a = buffer.getSample (c, i), b = expected.getSample (c, i);

                if (std::memcmp (&a, &b, sizeof (float)) == 0)
                    continue;

                ++comparison.differing;
                const double step = std::max (double (std::nextafter (std::abs (b), INFINITY) - std::abs (b)), 0x1p-24);
                comparison.largestInUnits = std::max (comparison.largestInUnits, std::abs (double (a) - double (b)) / step);
            }
        }
    }

    return comparison;
}
} // namespace

// Every sample equals the plain per-sample computation with the stage's own log(cosh).
TEST (Drive, MatchesThePlainModelForAnySignalAndBlockSplit)
{
    for (int channels : { 1, 2 })
        EXPECT_EQ (compareWithPlainModel (channels, [] (double u) { return log_cosh::compute (u); }).differing, 0) << channels;
}

// With the former log(cosh) (cosh, then log) in the model, what the stage rendered before its
// log(cosh) became one exponential and one log1p: no sample moves by more than a float step.
TEST (Drive, StaysWithinAFloatStepOfTheFormerLogCosh)
{
    if (! reference::formerLogCoshAvailable)
        GTEST_SKIP() << "the former log(cosh) has no plain model on this architecture";

    for (int channels : { 1, 2 })
    {
        const auto comparison = compareWithPlainModel (channels, reference::formerLogCosh);
        EXPECT_LE (comparison.largestInUnits, 1.0) << channels;
        std::printf ("%d channel(s): %d samples differ from the former log(cosh), by at most %.3f float steps\n", channels,
                     comparison.differing, comparison.largestInUnits);
    }
}

TEST (Drive, SteadyStatesAndLimits)
{
    struct Case
    {
        float drive, input, expected, tolerance;
    };
    const Case cases[] = {
        { 0.0f, 0.5f, 0.4894f, 1.0e-4f },       { 0.5f, 0.5f, 0.7087f, 1.0e-4f },
        { 1.0f, 1000.0f, 0.7086874f, 1.0e-6f }, { 1.0f, -1000.0f, -1.2913126f, 1.0e-6f },
        { 0.0f, 1000.0f, 0.9305315f, 1.0e-6f }, { 0.0f, -1000.0f, -1.6955389f, 1.0e-6f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (settle (c.drive, c.input), c.expected, c.tolerance) << c.drive << " " << c.input;
}

TEST (Drive, SmallSignalSlopeAtSilence)
{
    for (auto [drive, slope] : { std::pair { 0.0f, 1.2016f }, { 0.1f, 3.0282f }, { 1.0f, 21.963f } })
        EXPECT_NEAR (settle (drive, 1.0e-4f) / 1.0e-4f, slope, 2.0e-3f * slope) << drive;
}

TEST (Drive, PreGainRampsOverTwentyMillisecondsOnBothChannelsAlike)
{
    DriveStage stage;
    stage.prepare (44100.0);
    stage.setDriveImmediately (0.0f);
    stage.setDrive (100.0f);

    juce::AudioBuffer<float> buffer (2, 881);
    for (int i = 0; i < 881; ++i)
    {
        buffer.setSample (0, i, 0.2f * std::sin (0.01f * float (i)));
        buffer.setSample (1, i, buffer.getSample (0, i));
    }
    stage.process (buffer);

    EXPECT_TRUE (stage.isRamping());
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * 881), 0);

    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    stage.process (one);
    EXPECT_FALSE (stage.isRamping());
    EXPECT_EQ (stage.getCurrentPreGain(), 24.0f);
}

// The voices and the reverb can add up to well over ten full-scale units before the drive stage
// (eight voices of up to twelve grains, plus the reverb's build-up); the stage must stay finite and
// within its own limits for any of it, on the way up and on the way back.
TEST (Drive, StaysWithinItsLimitsForAnyReachableInput)
{
    const double bias = static_cast<double> (DriveStage::shaperBias);
    const float driveLimit = static_cast<float> ((1.0 + std::tanh (bias)) / std::tanh (1.0)) * (1.0f + 1.0e-6f);

    for (float drive : { 0.0f, 0.5f, 1.0f })
    {
        for (float level : { 0.5f, 4.0f, 29.0f, 30.0f, 48.0f, 100.0f, 1000.0f })
        {
            DriveStage stage;
            stage.prepare (48000.0);
            stage.setDriveImmediately (drive * 100.0f);

            // Silence, a jump to +level, a jump to -level, a ramp back to silence.
            juce::AudioBuffer<float> buffer (2, 64);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (channel, i,
                                      i < 8    ? 0.0f
                                      : i < 24 ? level
                                      : i < 40 ? -level
                                               : -level * static_cast<float> (63 - i) / 23.0f);

            stage.process (buffer);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 64; ++i)
                {
                    const float y = buffer.getSample (channel, i);
                    ASSERT_TRUE (std::isfinite (y)) << "drive " << drive << ", level " << level << ", sample " << i;
                    ASSERT_LE (std::abs (y), driveLimit) << "drive " << drive << ", level " << level << ", sample " << i;
                }
        }
    }
}

TEST (OutputStage, VolumeScalesTheWholeRenderFromTheFirstSample)
{
    // Volume is the last step, so two renders that differ only in volume differ by the gain alone,
    // including the first 20 ms after preparation.
    auto renderAt = [] (float volume)
    {
        GrainProcessor processor;
        test_support::setPlain (processor.apvts, Params::ids::volume, volume);
        processor.prepareToPlay (44100.0, 441);
        return test_support::render (processor, 4410, 441, { { 0, 60, 1.0f } });
    };

    const auto unity = renderAt (0.0f);
    for (float volume : { -60.0f, -9.0f, 6.0f })
    {
        const auto scaled = renderAt (volume);
        const float gain = juce::Decibels::decibelsToGain (volume);
        for (int i = 1; i < 4410; i += 7)
        {
            ASSERT_NEAR (scaled.getSample (0, i), unity.getSample (0, i) * gain, 1.0e-6f * std::max (1.0f, gain))
                << volume << " at " << i;
        }
    }
}

TEST (OutputStage, VolumeChangesRampOverTwentyMilliseconds)
{
    GrainProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    test_support::render (processor, 9600, 480, { { 0, 60, 1.0f } });

    // Compare against a twin that stays at the old volume: the ratio walks from 1 to the new gain
    // over 960 frames, then holds.
    GrainProcessor twin;
    twin.prepareToPlay (48000.0, 480);
    test_support::render (twin, 9600, 480, { { 0, 60, 1.0f } });

    const float from = juce::Decibels::decibelsToGain (-9.0f);
    const float to = juce::Decibels::decibelsToGain (-3.0f);
    test_support::setPlain (processor.apvts, Params::ids::volume, -3.0f);
    const auto changed = test_support::render (processor, 1920, 480);
    const auto steady = test_support::render (twin, 1920, 480);

    ASSERT_GT (steady.getRMSLevel (0, 0, 1920), 1.0e-3f);

    // Both pass the same drive output through their gains, so the ratio holds at every sample.
    for (int i : { 100, 480, 900, 959, 1000, 1500 })
    {
        const float expectedGain = i >= 959 ? to : from + (to - from) * float (i + 1) / 960.0f;
        const float held = steady.getSample (0, i);
        EXPECT_NEAR (changed.getSample (0, i), held * expectedGain / from, 2.0e-3f * std::abs (held) + 1.0e-7f) << i;
    }
}

TEST (OutputStage, PublishedPeakIsTheBlocksLargestMagnitude)
{
    GrainProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto output = test_support::render (processor, 2560, 256, { { 0, 60, 1.0f } });
    EXPECT_EQ (processor.meterLevels[1].load(),
               std::max (output.getMagnitude (0, 2304, 256), output.getMagnitude (1, 2304, 256)));
    EXPECT_GT (processor.meterLevels[1].load(), 0.0f);
}
