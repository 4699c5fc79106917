#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// A sound saved from the plug-in (a .zevev file): exactly the bytes its getStateInformation writes,
// as a host saves them. Read with the plug-in's own restore rules (SavedState::read), so a file the
// plug-in would refuse is refused here too. Message thread.
struct SavedSound
{
    std::vector<std::pair<juce::String, float>> values; // parameter ID, value in its own unit
};

// Nothing on success; else one sentence.
juce::String readSavedSound (const juce::File& file, SavedSound& sound);
