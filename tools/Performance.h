#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// What ondrel-render plays: channel messages (no meta events) with their times in seconds, and
// the moment the playing stops, from which the tail is counted.
struct Performance
{
    juce::MidiMessageSequence events;
    double endSeconds = 0.0; // the last note-off (or other channel message)
    juce::String description; // for the spectrogram's title
};

// A few overlapping notes, then a chord; 6 seconds to the last note-off.
Performance demoPhrase();

// All tracks merged, times from the file's tempo map. Fails with one sentence naming the problem.
juce::Result loadMidiFile (const juce::File& file, Performance& performance);
