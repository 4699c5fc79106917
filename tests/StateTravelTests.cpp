// A saved state comes back whole wherever it travels: through the processor's own calls, the VST3
// component, JUCE's VST3 host and JUCE's LV2 host. A new instance given the state holds the same
// nine values and program, and saving it again gives the same bytes.
#include "Params.h"
#include "PluginProcessor.h"
#include "state/StateFormat.h"
#include "support/HostedLv2.h"
#include "support/HostedModule.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using test_support::HostedLv2;
using test_support::HostedModule;

juce::MemoryBlock toBlock (const std::string& bytes) { return { bytes.data(), bytes.size() }; }

// The plug-in's own bytes inside what a VST3 component saves.
juce::MemoryBlock componentState (juce::AudioProcessor& instance)
{
    auto* component = HostedModule::componentOf (dynamic_cast<juce::AudioPluginInstance&> (instance));
    test_support::MemoryStream stream;

    if (component == nullptr || component->getState (&stream) != Steinberg::kResultOk)
        return {};

    return toBlock (stream.data());
}

juce::MemoryBlock pluginBytesOfComponentState (const juce::MemoryBlock& state)
{
    const auto layout = StateFormat::wrapperLayout (state.getData(), state.getSize());
    return { state.getData(), layout.readable ? layout.pluginBytes : 0 };
}

// One place a state travels through: how an instance there is made, how its state is saved and
// restored there, and the plug-in's own bytes inside what it saves.
struct Place
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioProcessor>()> create;
    std::function<juce::MemoryBlock (juce::AudioProcessor&)> save;
    std::function<void (juce::AudioProcessor&, const juce::MemoryBlock&)> restore;
    std::function<juce::MemoryBlock (const juce::MemoryBlock&)> pluginBytes;
    bool hostSetsPrograms;   // the place's programs are the plug-in's, by number
    bool hostFollowsRestore; // the host re-reads what it shows when it restores
};

juce::MemoryBlock hostState (juce::AudioProcessor& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

void restoreHostState (juce::AudioProcessor& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

const Place places[] = {
    { "processor", [] { return std::make_unique<GrainProcessor>(); }, hostState, restoreHostState,
      [] (const juce::MemoryBlock& state) { return state; }, true, true },
    { "VST3 component", [] { return std::unique_ptr<juce::AudioProcessor> (HostedModule::create (48000.0, 512)); },
      componentState,
      [] (juce::AudioProcessor& instance, const juce::MemoryBlock& state)
      {
          test_support::MemoryStream stream (state.getData(), state.getSize());
          if (auto* component = HostedModule::componentOf (dynamic_cast<juce::AudioPluginInstance&> (instance)))
              component->setState (&stream);
      },
      pluginBytesOfComponentState, true, false },
    { "JUCE's VST3 host", [] { return std::unique_ptr<juce::AudioProcessor> (HostedModule::create (48000.0, 512)); },
      hostState, restoreHostState,
      [] (const juce::MemoryBlock& state)
      {
          auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
          juce::MemoryBlock component;
          if (auto* element = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr)
              component.fromBase64Encoding (element->getAllSubText());
          return pluginBytesOfComponentState (component);
      },
      true, true },
    // JUCE's LV2 host numbers the presets in an order of its own, so the program is not set here,
    // and it counts its parameters in the ports' own linear ranges, not the plug-in's: what it shows
    // is left to the LV2 tests.
    { "JUCE's LV2 host", [] { return std::unique_ptr<juce::AudioProcessor> (HostedLv2::create (48000.0, 512)); },
      hostState, restoreHostState, nullptr, false, false },
};

// The plug-in's own bytes of an instance at a place.
juce::MemoryBlock pluginBytesOf (const Place& place, juce::AudioProcessor& instance)
{
    if (place.pluginBytes == nullptr)
        return HostedLv2::pluginStateOf (dynamic_cast<juce::AudioPluginInstance&> (instance));

    return place.pluginBytes (place.save (instance));
}

// The host's object for the plug-in's parameter i at a place.
juce::AudioProcessorParameter* parameterAt (const Place& place, juce::AudioProcessor& instance, int i)
{
    if (place.pluginBytes == nullptr)
        return HostedLv2::parameter (dynamic_cast<juce::AudioPluginInstance&> (instance), Params::allIds[static_cast<size_t> (i)]);

    return instance.getParameters()[i];
}

// Moves the nine parameters the way the place's host does, to values no preset holds.
void setValues (const Place& place, juce::AudioProcessor& instance, juce::Random& random)
{
    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto* parameter = parameterAt (place, instance, i);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (0.05f + 0.9f * random.nextFloat());
    }

    // A playing host hands the values to the plug-in with the next block.
    test_support::render (instance, 512, 512);
}
} // namespace

TEST (StateTravel, AStateComesBackWholeInANewInstanceWhereverItTravels)
{
    juce::Random random (2024);

    for (const auto& place : places)
    {
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (juce::String (place.name) + ", round " + juce::String (round));
            auto source = place.create();
            auto target = place.create();
            ASSERT_TRUE (source != nullptr && target != nullptr);

            const int program = round % 3 + 1;
            if (place.hostSetsPrograms)
                source->setCurrentProgram (program);
            ASSERT_NO_FATAL_FAILURE (setValues (place, *source, random));
            ASSERT_NO_FATAL_FAILURE (setValues (place, *target, random));

            const auto saved = place.save (*source);
            const auto sourceBytes = pluginBytesOf (place, *source);
            ASSERT_GT (sourceBytes.getSize(), 0u);
            ASSERT_NE (pluginBytesOf (place, *target), sourceBytes) << "the target already holds the state";

            place.restore (*target, saved);

            // The plug-in's bytes hold the nine values and the program exactly: equal bytes, equal state.
            EXPECT_EQ (pluginBytesOf (place, *target), sourceBytes);
            EXPECT_EQ (place.save (*target), saved) << "saving the restored state again gives other bytes";

            if (! place.hostFollowsRestore)
                continue;

            if (place.hostSetsPrograms)
                EXPECT_EQ (target->getCurrentProgram(), program);

            // What the host shows is what the plug-in holds: the values inside the state.
            GrainProcessor holder;
            holder.setStateInformation (sourceBytes.getData(), static_cast<int> (sourceBytes.getSize()));
            for (int i = 0; i < Params::numParameters; ++i)
                EXPECT_NEAR (parameterAt (place, *target, i)->getValue(), holder.getParameters()[i]->getValue(), 1.0e-6)
                    << Params::allIds[static_cast<size_t> (i)];
        }
    }
}
