#include "Performance.h"

#include "Messages.h"

// Held long enough to hear the envelope, with the reverb tail after the last note-off.
Performance demoPhrase()
{
    struct Note
    {
        double start, length;
        int number;
        float velocity;
    };

    constexpr Note notes[] = {
        { 0.0, 2.2, 60, 0.80f }, { 0.6, 1.8, 67, 0.70f }, { 1.2, 1.4, 76, 0.65f },
        { 3.0, 3.0, 45, 0.75f }, { 3.0, 3.0, 52, 0.70f }, { 3.0, 3.0, 60, 0.70f },
        { 3.0, 3.0, 67, 0.65f }, { 3.0, 3.0, 71, 0.60f },
    };

    Performance performance;
    for (const auto& note : notes)
    {
        performance.events.addEvent (juce::MidiMessage::noteOn (1, note.number, note.velocity).withTimeStamp (note.start));
        performance.events.addEvent (juce::MidiMessage::noteOff (1, note.number).withTimeStamp (note.start + note.length));
        performance.endSeconds = juce::jmax (performance.endSeconds, note.start + note.length);
    }
    performance.events.updateMatchedPairs();
    performance.description = "built-in demo";
    return performance;
}

juce::Result loadMidiFile (const juce::File& file, Performance& performance)
{
    if (! file.exists())
        return juce::Result::fail ("the MIDI file " + describe (file) + " does not exist.");

    juce::FileInputStream stream (file);
    if (file.isDirectory() || ! stream.openedOk())
        return juce::Result::fail ("cannot read the MIDI file " + describe (file) + ".");

    juce::MidiFile midiFile;
    // Notes left hanging at the end of a track get a note-off there, as most players do.
    if (! midiFile.readFrom (stream, true))
        return juce::Result::fail (describe (file) + " is not a standard MIDI file.");

    midiFile.convertTimestampTicksToSeconds();

    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* event : *midiFile.getTrack (track))
            if (! event->message.isMetaEvent())
                performance.events.addEvent (event->message);

    performance.events.sort();
    performance.events.updateMatchedPairs();

    bool hasNotes = false;
    for (const auto* event : performance.events)
    {
        hasNotes = hasNotes || event->message.isNoteOn();
        performance.endSeconds = juce::jmax (performance.endSeconds, event->message.getTimeStamp());
    }

    if (! hasNotes)
        return juce::Result::fail (describe (file) + " contains no notes to play.");

    performance.description = file.getFileName();
    return juce::Result::ok();
}
