#pragma once

// What every test host does with a plug-in format, whichever format it is. Message thread only.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace test_support
{
// The one plug-in the format finds at a file or identifier, or nothing when it finds none or several.
inline std::unique_ptr<juce::PluginDescription> onlyPluginAt (juce::AudioPluginFormat& format,
                                                              const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, fileOrIdentifier);
    return descriptions.size() == 1 ? std::make_unique<juce::PluginDescription> (*descriptions[0]) : nullptr;
}

// A new instance, prepared for the rate and block size unless asked not to be.
inline std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                               const juce::PluginDescription* description, double sampleRate,
                                                               int blockSize, bool prepare = true)
{
    if (description == nullptr)
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);

    if (instance != nullptr && prepare)
        instance->prepareToPlay (sampleRate, blockSize);

    return instance;
}
} // namespace test_support
