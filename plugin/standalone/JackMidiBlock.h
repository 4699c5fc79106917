#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The MIDI events that arrived at the app's JACK MIDI port for the block being played, at their frames
// within it. The JACK device fills it at the top of each block and the processor the player plays
// takes the events out, block by block (the framework may play a device block in several parts), on
// the same audio thread within the same callback, so no lock is needed. Nothing allocates after
// construction: events beyond the reserved space are dropped.
class JackMidiBlock
{
public:
    static constexpr int capacityBytes = 16384;

    JackMidiBlock() { events.ensureSize (capacityBytes); }

    // Device side, audio thread: a new block starts.
    void begin() noexcept
    {
        events.clear();
        playedSamples = 0;
    }

    // Device side, audio thread: one event at its frame in the block.
    void add (const std::uint8_t* data, int numBytes, int frame) noexcept
    {
        // Each event costs its bytes plus its position and size in the buffer.
        constexpr int perEventOverhead = static_cast<int> (sizeof (int32_t) + sizeof (uint16_t));
        if (numBytes <= 0 || events.data.size() + numBytes + perEventOverhead > capacityBytes)
            return;
        events.addEvent (data, numBytes, frame);
    }

    // Player side, audio thread: moves the events of the next numSamples frames of the block into
    // destination, at their frames relative to this part.
    void takeNext (juce::MidiBuffer& destination, int numSamples) noexcept
    {
        for (const auto event : events)
            if (event.samplePosition >= playedSamples && event.samplePosition < playedSamples + numSamples)
                destination.addEvent (event.data, event.numBytes, event.samplePosition - playedSamples);
        playedSamples += numSamples;
    }

    int getNumEvents() const noexcept { return events.getNumEvents(); }

private:
    juce::MidiBuffer events;
    int playedSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (JackMidiBlock)
};
