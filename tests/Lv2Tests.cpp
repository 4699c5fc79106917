// The built LV2 bundle as an LV2 host loads it: the same instrument, the same samples as the VST3
// module, its state kept by the host, its presets, and parameters set as LV2 hosts set them.
#include "support/HostedLv2.h"
#include "support/HostedModule.h"
#include "support/TestHelpers.h"

#include "Params.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using test_support::HostedLv2;
using test_support::HostedModule;

const auto& parameterIds = Params::allIds;

// A phrase that overlaps notes, releases some within the render and starts one mid-block.
const std::vector<test_support::NoteEvent> phrase { { 0, 60, 0.8f },     { 700, 64, 0.5f },   { 5000, 67, 1.0f },
                                                    { 20000, 60, 0.0f }, { 30011, 72, 0.3f }, { 40000, 64, 0.0f },
                                                    { 52000, 67, 0.0f }, { 60000, 72, 0.0f } };

// Sets a parameter of a hosted LV2 instance to a plain value, as a host's automation lane does: the
// LV2 host sends it to the plug-in as a patch message with the next block.
void setLv2Plain (juce::AudioPluginInstance& instance, const juce::String& id, float plain)
{
    auto* parameter = HostedLv2::parameter (instance, id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (plain, 9)));
}

// The plug-in's own values inside a state it saved, read by restoring it into a processor.
std::unique_ptr<GrainProcessor> processorWithState (const juce::MemoryBlock& state)
{
    auto processor = std::make_unique<GrainProcessor>();
    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return processor;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

TEST (Lv2, HostSeesTheInstrumentWithItsParametersAndPresets)
{
    const auto* description = HostedLv2::description();
    ASSERT_NE (description, nullptr) << "no LV2 plug-in " << HostedLv2::uri << " in " << ZEVEV_LV2_BUNDLE;
    EXPECT_EQ (description->name, "ONDREL ZEVEV");
    EXPECT_EQ (description->manufacturerName, "ONDREL Audio");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 0);
    EXPECT_EQ (description->numOutputChannels, 2);

    auto instance = HostedLv2::create (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    const char* names[] = { "Density", "Size", "Spray", "Texture", "Attack", "Release", "Space", "Drive", "Volume" };
    for (size_t i = 0; i < Params::allIds.size(); ++i)
    {
        auto* parameter = HostedLv2::parameter (*instance, parameterIds[i]);
        ASSERT_NE (parameter, nullptr) << parameterIds[i];
        EXPECT_EQ (parameter->getName (100), names[i]);
    }

    ASSERT_EQ (instance->getNumPrograms(), 4);
    for (const auto& preset : Presets::getFactoryPresets())
        EXPECT_GE (HostedLv2::programNamed (*instance, preset.name), 0) << preset.name;
}

class Lv2AtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (Lv2AtRate, PlaysTheSameSamplesAsTheVst3Module)
{
    const double sampleRate = GetParam();
    constexpr int blockSize = 512;
    constexpr int length = 88200;

    auto lv2 = HostedLv2::create (sampleRate, blockSize);
    auto vst3 = HostedModule::create (sampleRate, blockSize);
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    const auto fromLv2 = test_support::render (*lv2, length, blockSize, phrase);
    const auto fromVst3 = test_support::render (*vst3, length, blockSize, phrase);

    EXPECT_GT (fromVst3.getRMSLevel (0, 0, length / 2), 0.001f);
    EXPECT_TRUE (test_support::buffersIdentical (fromLv2, fromVst3));
}

INSTANTIATE_TEST_SUITE_P (Lv2, Lv2AtRate, ::testing::Values (44100.0, 48000.0));

TEST (Lv2, PresetsApplyTheirListedValues)
{
    const auto& presets = Presets::getFactoryPresets();

    for (int index = 0; index < (int) presets.size(); ++index)
    {
        const auto& preset = presets[(size_t) index];
        auto instance = HostedLv2::create (48000.0, 512);
        ASSERT_NE (instance, nullptr);
        const auto program = HostedLv2::programNamed (*instance, preset.name);
        ASSERT_GE (program, 0) << preset.name;
        instance->setCurrentProgram (program);
        test_support::render (*instance, 512, 512);

        // The preset leaves the plug-in in exactly the state its own program change gives.
        GrainProcessor direct;
        direct.setCurrentProgram (index);
        const auto state = HostedLv2::pluginStateOf (*instance);
        EXPECT_EQ (state, stateOf (direct)) << preset.name;

        auto reference = processorWithState (state);
        for (const auto& [id, value] : preset.values)
            EXPECT_NEAR (test_support::getPlain (reference->apvts, id), value, 1.0e-6f * std::abs (value))
                << preset.name << " " << id;
    }
}

// Every program, chosen before playback as a host loading a project does, plays the same samples
// through the LV2 host as through the VST3 host, in one new instance after another: the LV2 host
// lists the same names in an order that can change each time, and creates the plug-in prepared at
// its defaults before it loads the preset.
TEST (Lv2, EveryProgramPlaysAsTheVst3ProgramOfItsNameInEveryNewInstance)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int length = 48000;

    for (int round = 0; round < 3; ++round)
    {
        for (int program = 0; program < (int) Presets::getFactoryPresets().size(); ++program)
        {
            auto vst3 = HostedModule::create (sampleRate, blockSize, false);
            auto lv2 = HostedLv2::create (sampleRate, blockSize, false);
            ASSERT_NE (vst3, nullptr);
            ASSERT_NE (lv2, nullptr);

            juce::StringArray vst3Names, lv2Names;
            for (int i = 0; i < vst3->getNumPrograms(); ++i)
                vst3Names.add (vst3->getProgramName (i));
            for (int i = 0; i < lv2->getNumPrograms(); ++i)
                lv2Names.add (lv2->getProgramName (i));
            lv2Names.sort (false);
            vst3Names.sort (false);
            ASSERT_EQ (lv2Names, vst3Names);

            const auto name = vst3->getProgramName (program);
            SCOPED_TRACE (name);

            // JUCE's VST3 wrapper ignores a change to the program it believes is current.
            if (program == vst3->getCurrentProgram())
                vst3->setCurrentProgram (program == 0 ? 1 : 0);
            vst3->setCurrentProgram (program);
            lv2->setCurrentProgram (HostedLv2::programNamed (*lv2, name));

            vst3->prepareToPlay (sampleRate, blockSize);
            lv2->prepareToPlay (sampleRate, blockSize);
            const auto fromVst3 = test_support::render (*vst3, length, blockSize, phrase);
            const auto fromLv2 = test_support::render (*lv2, length, blockSize, phrase);

            EXPECT_GT (fromVst3.getRMSLevel (0, 0, length), 0.001f);
            EXPECT_TRUE (test_support::buffersIdentical (fromLv2, fromVst3));
        }
    }
}

TEST (Lv2, AParameterSetAsAHostDoesReachesThePluginAndAutomatesARender)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;
    constexpr int length = 48000;
    constexpr int step = 24000;
    constexpr float before = -9.0f;
    constexpr float after = -30.0f;

    auto steady = HostedLv2::create (sampleRate, blockSize);
    auto automated = HostedLv2::create (sampleRate, blockSize);
    ASSERT_NE (steady, nullptr);
    ASSERT_NE (automated, nullptr);
    for (auto* instance : { steady.get(), automated.get() })
    {
        setLv2Plain (*instance, "space", 0.0f);
        setLv2Plain (*instance, Params::ids::volume, before);
    }

    const std::vector<test_support::NoteEvent> held { { 0, 57, 0.9f } };
    const auto plain = test_support::render (*steady, length, blockSize, held);
    const auto stepped = test_support::render (*automated, length, blockSize, held, 2,
                                               [&] (int blockStart)
                                               {
                                                   if (blockStart == step)
                                                       setLv2Plain (*automated, Params::ids::volume, after);
                                               });

    // Read back from the plug-in itself: the value it saves is the one the host sent.
    auto reference = processorWithState (HostedLv2::pluginStateOf (*automated));
    EXPECT_NEAR (test_support::getPlain (reference->apvts, Params::ids::volume), after, 1.0e-4f);

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (std::memcmp (plain.getReadPointer (channel), stepped.getReadPointer (channel), sizeof (float) * step), 0);

        // Volume is the last stage, so once its ramp has settled the two renders differ by the gain step alone.
        const int settled = step + blockSize * 10;
        const auto ratio =
            stepped.getRMSLevel (channel, settled, length - settled) / plain.getRMSLevel (channel, settled, length - settled);
        EXPECT_NEAR (ratio, std::pow (10.0f, (after - before) / 20.0f), 1.0e-3f) << channel;
    }
}
} // namespace
