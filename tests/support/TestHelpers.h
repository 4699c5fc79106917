#pragma once

#include "Params.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace test_support
{
struct NoteEvent
{
    int sample;
    int note;
    float velocity; // 0 means note-off
};

// Sets a parameter by its plain value, as a host or preset would.
inline void setPlain (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, float value)
{
    auto* parameter = apvts.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getPlain (juce::AudioProcessorValueTreeState& apvts, const juce::String& id)
{
    return apvts.getRawParameterValue (id)->load();
}

// Renders numSamples through the processor in blocks of blockSize, with the given notes placed at
// their absolute sample positions, and returns everything it produced.
// The notes that fall in the block [start, start + count), with offsets from its start.
inline void notesForBlock (juce::MidiBuffer& midi, const std::vector<NoteEvent>& notes, int start, int count)
{
    midi.clear();

    for (const auto& event : notes)
    {
        if (event.sample < start || event.sample >= start + count)
            continue;

        midi.addEvent (event.velocity > 0.0f ? juce::MidiMessage::noteOn (1, event.note, event.velocity)
                                             : juce::MidiMessage::noteOff (1, event.note),
                       event.sample - start);
    }
}

inline juce::AudioBuffer<float> render (juce::AudioProcessor& processor, int numSamples, int blockSize,
                                        const std::vector<NoteEvent>& notes = {}, int numChannels = 2,
                                        const std::function<void (int blockStart)>& beforeBlock = {})
{
    juce::AudioBuffer<float> result (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int count = juce::jmin (blockSize, numSamples - start);

        if (beforeBlock)
            beforeBlock (start);

        block.setSize (numChannels, count, false, false, true);
        notesForBlock (midi, notes, start, count);
        processor.processBlock (block, midi);

        for (int channel = 0; channel < numChannels; ++channel)
            result.copyFrom (channel, start, block, channel, 0, count);
    }

    return result;
}

// Bit for bit, as a host's file would hold them: -0 and +0 differ. Names the first difference.
inline ::testing::AssertionResult buffersIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "different shapes";

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (channel) + i, b.getReadPointer (channel) + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "first difference at channel " << channel << ", sample " << i << ": "
                                                     << a.getSample (channel, i) << " vs " << b.getSample (channel, i);

    return ::testing::AssertionSuccess();
}

// The bytes getStateInformation writes.
inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The bytes juce::ValueTree::writeToStream writes for tree, as a saved state holds them.
inline juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

// Every parameter's normalised value, in the order hosts list them.
inline std::array<float, Params::numParameters> normalisedValues (juce::AudioProcessor& processor)
{
    std::array<float, Params::numParameters> values {};
    const auto parameters = processor.getParameters();

    for (int i = 0; i < Params::numParameters; ++i)
        values[static_cast<size_t> (i)] = parameters[i]->getValue();

    return values;
}

// Every parameter's plain value as the audio thread reads it, in the order hosts list them.
inline std::array<float, Params::numParameters> plainValues (GrainProcessor& processor)
{
    std::array<float, Params::numParameters> values {};

    for (int i = 0; i < Params::numParameters; ++i)
        values[static_cast<size_t> (i)] = processor.apvts.getRawParameterValue (Params::allIds[static_cast<size_t> (i)])->load();

    return values;
}

inline float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    return buffer.getRMSLevel (channel, start, count);
}
} // namespace test_support
