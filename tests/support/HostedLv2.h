#pragma once

// The LV2 bundle built by this tree as an LV2 host loads it: found by its URI. Hosts take the first
// bundle they meet for a URI and scan ~/.lv2 first, so the tests run with a home of their own whose
// ~/.lv2 links to this tree's bundle (tests/CMakeLists.txt).
#include "support/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace test_support
{
struct HostedLv2
{
    static constexpr const char* uri = "https://ondrel.audio/plugins/zevev";

    static juce::LV2PluginFormat& format()
    {
        static juce::LV2PluginFormat lv2;
        return lv2;
    }

    static const juce::PluginDescription* description()
    {
        static const auto found = onlyPluginAt (format(), uri);
        return found.get();
    }

    // A new instance, prepared for the rate and block size unless asked not to be.
    static std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize, bool prepare = true)
    {
        return instantiate (format(), description(), sampleRate, blockSize, prepare);
    }

    // A parameter by the ID text the plug-in gave it; the LV2 host knows it by its property URI,
    // the plug-in's URI and the ID text.
    static juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const juce::String& idText)
    {
        for (auto* candidate : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (candidate))
                if (hosted->getParameterID().endsWith (juce::String (uri) + ":" + idText))
                    return candidate;

        return nullptr;
    }

    // LV2 hosts list a plug-in's presets in no particular order: lilv keeps them sorted by where in
    // memory it holds them, so the order changes from one instance to the next. They go by name.
    static int programNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (int i = 0; i < instance.getNumPrograms(); ++i)
            if (instance.getProgramName (i) == name)
                return i;

        return -1;
    }

    // What the plug-in itself saved inside the state the LV2 host keeps: the base64 string property.
    static juce::MemoryBlock pluginStateOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        const auto text = hostState.toString();

        const auto afterKey = text.fromFirstOccurrenceOf ("StateString>", false, false);
        const auto encoded = afterKey.fromFirstOccurrenceOf ("\"", false, false)
                                 .trimCharactersAtStart ("\"")
                                 .upToFirstOccurrenceOf ("\"", false, false)
                                 .removeCharacters (" \t\r\n");

        juce::MemoryBlock state;
        state.fromBase64Encoding (encoded);
        return state;
    }
};
} // namespace test_support
