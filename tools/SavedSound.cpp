#include "SavedSound.h"

#include "Messages.h"
#include "Params.h"
#include "PluginProcessor.h"
#include "state/SavedState.h"

juce::String readSavedSound (const juce::File& file, SavedSound& sound)
{
    if (! file.existsAsFile())
        return "the saved sound " + describe (file) + " does not exist.";

    // A saved sound is a few hundred bytes; a file this large is something else, and is not read.
    constexpr juce::int64 largestSound = 1 << 20;
    if (file.getSize() > largestSound)
        return describe (file) + " is not a sound saved from ONDREL ZEVEV (it is far too large).";

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "cannot read the saved sound " + describe (file) + ".";

    GrainProcessor processor;
    const auto contents =
        SavedState::read (bytes.getData(), static_cast<int> (bytes.getSize()), processor.apvts, processor.getNumPrograms());
    if (! contents)
        return describe (file) + " is not a sound saved from ONDREL ZEVEV (the plug-in would refuse it as a state).";

    sound.values.clear();
    for (const auto* id : Params::allIds)
    {
        const auto entry = contents->parameters.getChildWithProperty ("id", juce::String (id));
        sound.values.emplace_back (id, static_cast<float> (static_cast<double> (entry.getProperty ("value"))));
    }
    return {};
}
