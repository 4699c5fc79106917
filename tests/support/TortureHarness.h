#pragma once

// What the torture tests share: a watch over everything an instance outputs, and a player that
// feeds an instance random notes, random automation and random block sizes without allocating
// once it is built.
#include "Params.h"
#include "engine/DriveStage.h"
#include "support/HostedModule.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace test_support
{
// The loudest sample the instrument can ever produce: the drive stage's largest output (its
// negative limit, (1 + tanh b) / tanh g, at the lowest pre-gain) times the largest output gain.
// About 1.6955389 * 1.9952624 = 3.383; the last factor covers rounding to float.
inline float outputPeakBound()
{
    static const float bound = []
    {
        const double bias = static_cast<double> (DriveStage::shaperBias);
        const double lowestPreGain = static_cast<double> (DriveStage::preGainForPercent (0.0f));
        const double driveLimit = (1.0 + std::tanh (bias)) / std::tanh (lowestPreGain);

        GrainProcessor processor;
        const double loudestGain =
            juce::Decibels::decibelsToGain (static_cast<double> (processor.apvts.getParameterRange (Params::ids::volume).end));

        return static_cast<float> (driveLimit * loudestGain * (1.0 + 1.0e-6));
    }();

    return bound;
}

// Every sample an instance produced: how many, how many were not finite or subnormal, the peak.
struct OutputWatch
{
    long long samples = 0;
    long long nonFinite = 0;
    long long subnormal = 0;
    float peak = 0.0f;

    void add (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* data = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
            {
                const float x = data[i];

                if (! std::isfinite (x))
                    ++nonFinite;
                else if (std::fpclassify (x) == FP_SUBNORMAL)
                    ++subnormal;
                else
                    peak = std::max (peak, std::abs (x));
            }
        }

        samples += static_cast<long long> (numChannels) * numSamples;
    }

    void merge (const OutputWatch& other) noexcept
    {
        samples += other.samples;
        nonFinite += other.nonFinite;
        subnormal += other.subnormal;
        peak = std::max (peak, other.peak);
    }
};

// No NaN, no infinity, no subnormal, nothing above the bound, and something was played.
inline ::testing::AssertionResult isClean (const OutputWatch& watch)
{
    if (watch.samples == 0)
        return ::testing::AssertionFailure() << "no output was watched";

    if (watch.nonFinite != 0 || watch.subnormal != 0 || watch.peak > outputPeakBound())
        return ::testing::AssertionFailure()
               << watch.nonFinite << " non-finite and " << watch.subnormal << " subnormal samples of " << watch.samples
               << ", peak " << watch.peak << " (bound " << outputPeakBound() << ")";

    return ::testing::AssertionSuccess() << watch.samples << " samples, peak " << watch.peak;
}

//==============================================================================
// A random but reproducible host: notes (chords past the voice count, repeated notes, extreme
// velocities, sustain pedal, all-notes-off), automation of the nine parameters with their extremes,
// and block sizes around the nominal one, including 0 and, when longer blocks are allowed, blocks
// longer than it. All memory is sized in the constructor, so playing allocates nothing of its own.
//
// Longer blocks than prepared are for processors played directly only: a VST3 host promises the
// plug-in a maximum block size, and the framework's wrapper renders into scratch memory of exactly
// that size.
class RandomPlayer
{
public:
    static constexpr double eventsPerSecond = 30.0;
    static constexpr double burstsPerSecond = 1.0;

    enum class Blocks
    {
        upToNominal,
        longerAllowed
    };

    RandomPlayer (juce::AudioProcessor& processorToPlay, juce::int64 seed, double sampleRateToPlay, int nominalBlockSize,
                  int numChannels, Blocks blocks = Blocks::upToNominal)
        : processor (processorToPlay), random (seed), sampleRate (sampleRateToPlay), nominal (nominalBlockSize),
          longerBlocks (blocks == Blocks::longerAllowed), channels (numChannels),
          storage (numChannels, longerBlocks ? longestBlockFor (nominalBlockSize) : nominalBlockSize)
    {
        midi.ensureSize (8192);

        const auto parameters = processor.getParameters();

        for (int i = 0; i < Params::numParameters && i < parameters.size(); ++i)
            automated[static_cast<size_t> (i)] = parameters[i];
    }

    static int longestBlockFor (int nominalBlockSize) { return 3 * nominalBlockSize + 64; }

    // The block size of block number index: mostly the nominal one, every fourth a random size
    // from 0 up, every eighth (where allowed) one longer than the nominal one.
    int blockSizeFor (int index) noexcept
    {
        if (longerBlocks && index % 8 == 5)
            return nominal + 1 + random.nextInt (2 * nominal + 63);

        if (index % 4 == 3)
            return random.nextInt ((longerBlocks ? 2 * nominal : nominal) + 1);

        return nominal;
    }

    // A random normalised value, one of the two extremes a third of the time.
    float randomValue() noexcept
    {
        switch (random.nextInt (6))
        {
            case 0:
                return 0.0f;
            case 1:
                return 1.0f;
            default:
                return random.nextFloat();
        }
    }

    // Moves between one and all nine parameters, as automation lanes do.
    void automate() noexcept
    {
        const int count = random.nextInt (3) == 0 ? Params::numParameters : 1 + random.nextInt (3);

        for (int i = 0; i < count; ++i)
        {
            const int index = count == Params::numParameters ? i : random.nextInt (Params::numParameters);

            if (auto* parameter = automated[static_cast<size_t> (index)])
                parameter->setValueNotifyingHost (randomValue());
        }
    }

    // Fills the MIDI buffer with this block's random events: about thirty a second, whatever the
    // block size, and now and then a burst of more notes than there are voices.
    void addRandomEvents (int numSamples) noexcept
    {
        midi.clear();
        const int lastPosition = std::max (0, numSamples - 1);
        const double seconds = numSamples / sampleRate;
        const double expected = eventsPerSecond * seconds;
        int count = static_cast<int> (expected);

        if (random.nextDouble() < expected - count)
            ++count;

        if (random.nextDouble() < burstsPerSecond * seconds)
            count += 10 + random.nextInt (8);

        for (int i = 0; i < count; ++i)
        {
            const int position = random.nextInt (lastPosition + 1);
            const int kind = random.nextInt (100);

            if (kind < 55)
            {
                // Repeated notes stack identical voices; low notes have the longest waveform periods.
                const int note = random.nextInt (4) == 0 ? 24 + random.nextInt (4) : random.nextInt (128);
                const float velocity =
                    random.nextInt (4) == 0 ? (random.nextBool() ? 1.0f : 1.0f / 127.0f) : 0.05f + 0.95f * random.nextFloat();
                midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), position);
                held[static_cast<size_t> (note)] = true;
            }
            else if (kind < 94)
            {
                // Mostly the release of a held note; a note that is not held when none is.
                int note = random.nextInt (128);

                for (int step = 0; step < 128 && ! held[static_cast<size_t> (note)]; ++step)
                    note = (note + 1) % 128;

                midi.addEvent (juce::MidiMessage::noteOff (1, note), position);
                held[static_cast<size_t> (note)] = false;
            }
            else if (kind < 98)
            {
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), position);
            }
            else
            {
                midi.addEvent (juce::MidiMessage::allNotesOff (1), position);
                held.fill (false);
            }
        }
    }

    // Plays one block of numSamples with random events and hands the output to the watch.
    void play (int numSamples, OutputWatch& watch, bool withAutomation = true) noexcept
    {
        if (withAutomation)
            automate();

        addRandomEvents (numSamples);
        render (numSamples, watch);
    }

    // Plays one block with whatever is in midi() at the moment.
    void render (int numSamples, OutputWatch& watch) noexcept
    {
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, numSamples);
        processor.processBlock (block, midi);
        watch.add (block, channels, numSamples);
    }

    // Plays numBlocks blocks with the sizes of blockSizeFor; returns the number of samples played.
    long long playBlocks (int numBlocks, OutputWatch& watch, bool withAutomation = true) noexcept
    {
        long long played = 0;

        for (int index = 0; index < numBlocks; ++index)
        {
            const int numSamples = blockSizeFor (index);
            play (numSamples, watch, withAutomation);
            played += numSamples;
        }

        return played;
    }

    juce::MidiBuffer& midiBuffer() noexcept { return midi; }
    const juce::AudioBuffer<float>& lastOutput() const noexcept { return storage; }
    juce::Random& rng() noexcept { return random; }

private:
    juce::AudioProcessor& processor;
    juce::Random random;
    double sampleRate;
    int nominal;
    bool longerBlocks;
    int channels;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer midi;
    std::array<juce::AudioProcessorParameter*, Params::numParameters> automated {};
    std::array<bool, 128> held {};
};
} // namespace test_support
