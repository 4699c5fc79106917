#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

// What ondrel-render plays and when: reading a standard MIDI file into timed messages, and cutting
// the render into blocks that each carry their messages. Needs nothing but juce_audio_basics, so the
// MIDI fuzzer links it without the plug-in.

// Channel and system-exclusive messages (no meta events) with their times in seconds, in order, and
// the moment the playing stops, from which the tail is counted.
struct Performance
{
    juce::MidiMessageSequence events;
    double endSeconds = 0.0;  // the last message of any kind: note-off, pedal, controller
    juce::String description; // for the spectrogram's title
};

namespace midi_limits
{
// Far above any real song's file (an hour of dense piano is well under 1 MB); it bounds the
// memory the messages take, since every message is held until the render ends.
constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;
} // namespace midi_limits

// A few overlapping notes, then a chord; 6 seconds to the last note-off.
Performance demoPhrase();

// The file's messages exactly as it has them (no note-offs are added or moved), timed as the file
// means: in formats 0 and 1 all tracks merged under the file's one tempo map; in format 2 each track
// a sequence with its own tempo map, played one after another, each from where the one before ends.
// A file that is damaged (a tempo of 0 included), has no notes or plays for longer than maxSeconds is
// refused with one sentence that names it by `name`.
juce::Result readMidi (const void* data, std::size_t size, const juce::String& name, double maxSeconds, Performance& performance);

// Reads the file, then as readMidi.
juce::Result loadMidiFile (const juce::File& file, double maxSeconds, Performance& performance);

// Hands out the render block by block, each with the messages that fall into it. A host interface
// takes only so many events per call (VST3 hosts drop those after the 2048th), so a block that would
// carry more ends just before the first message that does not fit, and that message starts the next
// block. More messages than that on one single sample cannot be delivered at all; the schedule says so.
class EventSchedule
{
public:
    EventSchedule (const juce::MidiMessageSequence& events, double sampleRate, int blockSize, int maxEventsPerBlock);

    struct Block
    {
        int length = 0; // 0 only together with tooManyAtOneSample
        bool tooManyAtOneSample = false;
    };

    // The block starting at `position` (where the previous one ended) and ending at `end` at the latest;
    // fills `midi` with its messages, at offsets from the block's start.
    Block next (juce::int64 position, juce::int64 end, juce::MidiBuffer& midi);

    // The sample of the next message not handed out yet, or -1 when all have been.
    juce::int64 nextEventSample() const;

    static juce::int64 secondsToSamples (double seconds, double sampleRate);

private:
    const juce::MidiMessageSequence& events;
    double sampleRate;
    int blockSize, maxEventsPerBlock;
    int nextEvent = 0;
};
