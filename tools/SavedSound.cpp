/*
 * Checks a .zevev file before a render uses it: it must exist, be at most 1 MiB, load, and pass
 * SavedState::read against the parameters and program count of a newly made GrainProcessor. Each
 * failure returns one sentence.
 */
#include "SavedSound.h"

#include "Messages.h"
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

    // The bytes are moved in only after every check passes, so on any failure `sound` is left as
    // it was.
    sound.state = std::move (bytes);
    return {};
}
