#pragma once

#include <juce_core/juce_core.h>

// A sound saved from the plug-in (a .zevev file): exactly the bytes its getStateInformation writes,
// as a host saves them. Checked with the plug-in's own restore rules (SavedState::read), so a file
// the plug-in would refuse is refused here, with a message, instead of being ignored there. Message
// thread.
struct SavedSound
{
    juce::MemoryBlock state; // empty: none
};

// Nothing on success; else one sentence.
juce::String readSavedSound (const juce::File& file, SavedSound& sound);
