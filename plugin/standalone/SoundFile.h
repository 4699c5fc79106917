#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A sound saved from the app: a ".zevev" file holding exactly the instrument's state as a host saves
// it (getStateInformation's bytes), so that whatever restores a host's state restores the file too.
// Loading takes only bytes the instrument's own restore would take; anything else is refused with one
// line and changes nothing. Message thread.
struct SoundFile
{
    static constexpr const char* suffix = ".zevev";
    static constexpr const char* pattern = "*.zevev";

    // The file the user named, with the suffix added when it has none.
    static juce::File withSuffix (const juce::File& file);

    // Empty on success, else the line to show.
    static juce::String save (juce::AudioProcessor& instrument, const juce::File& file);
    static juce::String load (juce::AudioProcessor& instrument, const juce::File& file);
};
