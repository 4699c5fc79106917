#pragma once

// The module built by this tree as a host loads it, and an in-memory stream for the state calls a
// host makes on the module's component. Shared by the tests and the fuzzers.
#include "support/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include "support/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace test_support
{
// The module built by this tree, as a host finds and instantiates it. Message thread only.
struct HostedModule
{
    static juce::VST3PluginFormat& format()
    {
        static juce::VST3PluginFormat vst3;
        return vst3;
    }

    static const juce::PluginDescription* description()
    {
        static const auto found = onlyPluginAt (format(), ZEVEV_VST3_BUNDLE);
        return found.get();
    }

    // A new instance, prepared for the rate and block size unless asked not to be.
    static std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize, bool prepare = true)
    {
        return instantiate (format(), description(), sampleRate, blockSize, prepare);
    }

    // The module's own component inside a hosted instance, for the state calls a host makes on it.
    static Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            Steinberg::Vst::IComponent* component = nullptr;

            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        };

        Visitor visitor;
        instance.getExtensions (visitor);
        return visitor.component;
    }
};

} // namespace test_support
