/*
 * Saves the instrument's state bytes to a file and loads them back, returning an error line or
 * empty. Loading reads the whole file and parses it with SavedState::read against the processor's
 * parameters and program count. Only then does it restore the state.
 */
#include "SoundFile.h"

#include "PluginProcessor.h"
#include "state/SavedState.h"

juce::File SoundFile::withSuffix (const juce::File& file)
{
    return file.hasFileExtension (suffix) ? file : file.withFileExtension (suffix);
}

juce::String SoundFile::save (juce::AudioProcessor& instrument, const juce::File& file)
{
    juce::MemoryBlock state;
    instrument.getStateInformation (state);

    if (! file.replaceWithData (state.getData(), state.getSize()))
        return "Could not write " + file.getFullPathName();
    return {};
}

juce::String SoundFile::load (juce::AudioProcessor& instrument, const juce::File& file)
{
    juce::MemoryBlock state;
    if (! file.existsAsFile() || ! file.loadFileAsData (state))
        return "Could not read " + file.getFullPathName();

    // The same test the instrument's restore makes, asked first so that a refusal can be reported
    // (the restore itself ignores what it refuses, as hosts expect).
    auto* grains = dynamic_cast<GrainProcessor*> (&instrument);
    // setStateInformation takes an int size; a file larger than 0x7fffffff bytes fails the size
    // test below instead of being cut short.
    const auto size = static_cast<int> (juce::jmin (state.getSize(), static_cast<size_t> (0x7fffffff)));
    // An instrument that is not a GrainProcessor is refused as well.
    if (grains == nullptr || state.getSize() != static_cast<size_t> (size)
        || ! SavedState::read (state.getData(), size, grains->apvts, grains->getNumPrograms()).has_value())
        return file.getFileName() + " is not a sound saved by " + instrument.getName() + "; nothing was changed";

    instrument.setStateInformation (state.getData(), size);
    return {};
}
