// The built VST3 module as hosts see it: its factory and classes, and an instance played through
// JUCE's VST3 hosting.
#include "state/StateFormat.h"
#include "support/HostedModule.h"
#include "support/RawModule.h"
#include "support/TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

// The compatibility interface, as a host declares it. It must not live in an anonymous namespace:
// with no implementation in this file the compiler would resolve every call to the pure function.
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
};

using test_support::classId;
using test_support::LoadedModule;
using test_support::RawInstance;

namespace
{
const juce::File bundle { ZEVEV_VST3_BUNDLE };
const TUID compatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

std::array<uint8_t, 16> toArray (const TUID tuid)
{
    std::array<uint8_t, 16> id {};
    std::memcpy (id.data(), tuid, 16);
    return id;
}

juce::String fromUtf16 (const char16* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

std::u16string utf16 (const char* text)
{
    const auto string = juce::String::fromUTF8 (text);
    return std::u16string (reinterpret_cast<const char16_t*> (string.toUTF16().getAddress()));
}

} // namespace

TEST (Module, FactoryListsThreeClassesWithTheirIdentity)
{
    LoadedModule module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo factoryInfo {};
    ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "ONDREL Audio");
    EXPECT_STREQ (factoryInfo.url, "");
    EXPECT_STREQ (factoryInfo.email, "");
    EXPECT_EQ (factoryInfo.flags, 16);

    struct Expected
    {
        uint32_t second;
        const char* category;
        int32 flags;
        const char* subCategories;
    };
    const Expected expected[] = {
        { 0x9182FAEB, "Audio Module Class", 2, "Instrument|Synth" },
        { 0x1234ABCD, "Component Controller Class", 2, "Instrument|Synth" },
        { 0xC0DEF00D, "Plugin Compatibility Class", 0, "" },
    };

    ASSERT_EQ (module.factory->countClasses(), 3);

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory3_iid, reinterpret_cast<void**> (&factory3)), kResultOk);
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)), kResultOk);

    for (int32 index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (index);
        const auto& e = expected[index];
        const auto id = classId (0xABCDEF01, e.second);

        PClassInfo info {};
        ASSERT_EQ (module.factory->getClassInfo (index, &info), kResultOk);
        EXPECT_EQ (toArray (info.cid), id);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (info.category, e.category);
        EXPECT_STREQ (info.name, "ONDREL ZEVEV");

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_EQ (toArray (info2.cid), id);
        EXPECT_STREQ (info2.category, e.category);
        EXPECT_EQ (info2.classFlags, uint32 (e.flags));
        EXPECT_STREQ (info2.subCategories, e.subCategories);
        EXPECT_STREQ (info2.vendor, "ONDREL Audio");
        EXPECT_STREQ (info2.version, "0.1.0");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.12");

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_EQ (toArray (infoW.cid), id);
        EXPECT_EQ (fromUtf16 (infoW.name), "ONDREL ZEVEV");
        EXPECT_EQ (fromUtf16 (infoW.vendor), "ONDREL Audio");
        EXPECT_EQ (fromUtf16 (infoW.version), "0.1.0");
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), "VST 3.7.12");
        EXPECT_STREQ (infoW.subCategories, e.subCategories);
        EXPECT_EQ (infoW.classFlags, uint32 (e.flags));
    }

    PClassInfo beyond {};
    EXPECT_NE (module.factory->getClassInfo (3, &beyond), kResultOk);
    EXPECT_NE (module.factory->getClassInfo (-1, &beyond), kResultOk);

    factory2->release();
    factory3->release();
}

TEST (Module, FactoryCreatesAllThreeClasses)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    const auto componentId = classId (0xABCDEF01, 0x9182FAEB);
    const auto controllerId = classId (0xABCDEF01, 0x1234ABCD);
    const auto compatibilityId = classId (0xABCDEF01, 0xC0DEF00D);

    Vst::IComponent* component = nullptr;
    ASSERT_EQ (module.factory->createInstance (reinterpret_cast<FIDString> (componentId.data()), Vst::IComponent_iid,
                                               reinterpret_cast<void**> (&component)),
               kResultOk);
    ASSERT_NE (component, nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    TUID controllerOfComponent {};
    ASSERT_EQ (component->getControllerClassId (controllerOfComponent), kResultOk);
    EXPECT_EQ (toArray (controllerOfComponent), controllerId);

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    Vst::BusInfo busInfo {};
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, busInfo), kResultOk);
    EXPECT_EQ (fromUtf16 (busInfo.name), "MIDI Input");
    EXPECT_EQ (busInfo.channelCount, 16);
    EXPECT_NE (component->getBusInfo (Vst::kEvent, Vst::kInput, 1, busInfo), kResultOk);
    EXPECT_NE (component->getBusInfo (Vst::kEvent, Vst::kOutput, 0, busInfo), kResultOk);
    component->terminate();
    component->release();

    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (module.factory->createInstance (reinterpret_cast<FIDString> (controllerId.data()), Vst::IEditController_iid,
                                               reinterpret_cast<void**> (&controller)),
               kResultOk);
    ASSERT_NE (controller, nullptr);
    controller->release();

    IPluginCompatibility* compatibility = nullptr;
    ASSERT_EQ (module.factory->createInstance (reinterpret_cast<FIDString> (compatibilityId.data()), compatibilityIid,
                                               reinterpret_cast<void**> (&compatibility)),
               kResultOk);
    ASSERT_NE (compatibility, nullptr);
    test_support::MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.data(), "[]");
    compatibility->release();
}

// Whichever interface a host asks the factory for, the component it gets is the guarded one, and
// each of the component's interfaces answers that same object when asked for FUnknown.
TEST (Module, EveryRouteToTheComponentLeadsThroughTheGuard)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    const auto componentId = classId (0xABCDEF01, 0x9182FAEB);

    const auto query = [] (FUnknown* object, const TUID iid)
    {
        void* face = nullptr;
        return object->queryInterface (iid, &face) == kResultOk ? static_cast<FUnknown*> (face) : nullptr;
    };

    // A wrapper trailer with neither plug-in bytes nor a tree: the guard refuses it, the framework's
    // wrapper on its own would take it.
    std::string refusedState (8, '\0');
    refusedState += "JUCEPrivateData";

    const std::pair<const char*, const char*> requests[] = { { "IComponent", Vst::IComponent_iid },
                                                             { "IAudioProcessor", Vst::IAudioProcessor_iid },
                                                             { "FUnknown", FUnknown_iid } };

    for (const auto& [requestName, requested] : requests)
    {
        SCOPED_TRACE (requestName);
        void* created = nullptr;
        ASSERT_EQ (module.factory->createInstance (reinterpret_cast<FIDString> (componentId.data()), requested, &created),
                   kResultOk);
        ASSERT_NE (created, nullptr);
        auto* face = static_cast<FUnknown*> (created);
        auto* identity = query (face, FUnknown_iid);
        ASSERT_NE (identity, nullptr);

        const std::pair<const char*, const char*> interfaces[] = {
            { "IComponent", Vst::IComponent_iid }, { "IAudioProcessor", Vst::IAudioProcessor_iid },
            { "IPluginBase", IPluginBase_iid },    { "IConnectionPoint", Vst::IConnectionPoint_iid },
            { "IUnitInfo", Vst::IUnitInfo_iid },   { "IProcessContextRequirements", Vst::IProcessContextRequirements_iid },
        };

        for (const auto& [name, iid] : interfaces)
        {
            auto* other = query (face, iid);
            ASSERT_NE (other, nullptr) << name;
            auto* otherIdentity = query (other, FUnknown_iid);
            EXPECT_EQ (otherIdentity, identity) << name << " leads to another object";
            otherIdentity->release();
            other->release();
        }

        auto* component = static_cast<Vst::IComponent*> (static_cast<void*> (query (face, Vst::IComponent_iid)));
        ASSERT_NE (component, nullptr);
        test_support::MemoryStream stream (refusedState.data(), refusedState.size());
        EXPECT_EQ (component->setState (&stream), kResultFalse) << "the state reached the wrapper unchecked";

        component->release();
        identity->release();
        face->release();
    }
}

// A host's text entry goes to the controller's getParamValueByString: text that names a value of
// the parameter gives it, text that names none is refused, so the host keeps what it had.
TEST (Module, TextAHostTypesIsReadInTheParametersUnitOrRefused)
{
    RawInstance instance;
    ASSERT_TRUE (instance.ready());
    GrainProcessor reference;

    struct Case
    {
        int index;
        const char* text;
        const char* id;
        std::optional<float> plain; // none: refused
    };

    const Case cases[] = {
        { 1, "90 ms", Params::ids::size, 0.09f },   { 1, "0.09 s", Params::ids::size, 0.09f },
        { 2, "30 %", Params::ids::spray, 0.3f },    { 2, "30", Params::ids::spray, 0.3f },
        { 8, "-9 dB", Params::ids::volume, -9.0f }, { 0, "25 /s", Params::ids::density, 25.0f },
        { 4, "1.5 s", Params::ids::attack, 1.5f },  { 1, "abc", Params::ids::size, {} },
        { 1, "", Params::ids::size, {} },           { 2, "nan", Params::ids::spray, {} },
        { 8, "1e999", Params::ids::volume, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto text = utf16 (c.text);
        Vst::ParamValue normalised = -1.0;
        const auto result = instance.controller->getParamValueByString (instance.parameterId (c.index),
                                                                        reinterpret_cast<Vst::TChar*> (text.data()), normalised);

        if (! c.plain.has_value())
        {
            EXPECT_EQ (result, kResultFalse);
            continue;
        }

        ASSERT_EQ (result, kResultOk);
        const auto& range = reference.apvts.getParameterRange (c.id);
        EXPECT_NEAR (range.convertFrom0to1 (static_cast<float> (normalised)), *c.plain, 1.0e-4f);
    }
}

// A host on a HiDPI screen gives the editor view its content scale: at 2x the view asks for
// 1440 x 800 physical pixels.
TEST (Module, TheEditorViewFollowsTheHostsContentScale)
{
    RawInstance instance;
    ASSERT_TRUE (instance.ready());

    auto* view = instance.controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    ViewRect size {};
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 720);
    EXPECT_EQ (size.getHeight(), 400);

    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ (view->queryInterface (IPlugViewContentScaleSupport::iid, reinterpret_cast<void**> (&scaling)), kResultOk);
    ASSERT_EQ (scaling->setContentScaleFactor (2.0f), kResultTrue);
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 1440);
    EXPECT_EQ (size.getHeight(), 800);

    scaling->release();
    view->release();
}

TEST (Module, HostSeesTheInstrumentItsParametersAndPrograms)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "ONDREL ZEVEV");
    EXPECT_EQ (description.manufacturerName, "ONDREL Audio");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto instance = test_support::HostedModule::create (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getTailLengthSeconds(), 8.0);

    const char* names[] = { "Density", "Size", "Spray", "Texture", "Attack", "Release", "Space", "Drive", "Volume" };
    const char* texts[] = { "25 /s", "90 ms", "30 %", "50 %", "300 ms", "1.00 s", "35 %", "10 %", "-9.0 dB" };
    const auto parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 11);

    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), names[i]);
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), texts[i]) << names[i];
    }

    EXPECT_EQ (parameters[9]->getName (100), "Bypass");
    EXPECT_EQ (parameters[10]->getName (100), "Program");

    EXPECT_EQ (instance->getNumPrograms(), 4);
    const char* programs[] = { "Cloud Pad", "Shimmer", "Rough Swarm", "Slow Dust" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (instance->getProgramName (i), programs[i]);
}

// A host hands a value typed into its own text box to the edit controller, which reads it in the
// unit the value text shows.
TEST (Module, HostTypedTextGivesTheValueItShows)
{
    auto instance = test_support::HostedModule::create (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    GrainProcessor reference;

    struct Case
    {
        int index;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        { 1, "90 ms", "90 ms" },  { 1, "90ms", "90 ms" },    { 1, "0.09 s", "90 ms" }, { 1, "90", "90 ms" },
        { 4, "1.5 s", "1.50 s" }, { 4, "1.5", "1.50 s" },    { 5, "999", "999 ms" },   { 2, "30 %", "30 %" },
        { 2, "30", "30 %" },      { 8, "-9 dB", "-9.0 dB" }, { 8, "-9", "-9.0 dB" },   { 0, "25 /s", "25 /s" },
        { 0, "25", "25 /s" },     { 7, "150 %", "100 %" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (Params::allIds[(size_t) c.index]) + " '" + c.text + "'");
        auto* hosted = instance->getParameters()[c.index];
        const float normalised = hosted->getValueForText (c.text);
        EXPECT_NEAR (normalised, reference.getParameters()[c.index]->getValueForText (c.text), 1.0e-6f);
        EXPECT_EQ (hosted->getText (normalised, 1024), c.shown);
    }
}

TEST (Module, ANotePlayedThroughTheModuleIsDeterministicAndDecaysToExactSilence)
{
    auto renderNote = []
    {
        auto instance = test_support::HostedModule::create (48000.0, 480);
        juce::AudioBuffer<float> output;
        if (instance == nullptr)
            return output;

        // Short release and no reverb, so the tail ends within the render.
        instance->getParameters()[5]->setValueNotifyingHost (0.0f);
        instance->getParameters()[6]->setValueNotifyingHost (0.0f);

        output = test_support::render (*instance, 48000, 480, { { 0, 60, 0.8f }, { 9600, 60, 0.0f } });
        instance->releaseResources();
        return output;
    };

    const auto first = renderNote();
    const auto second = renderNote();
    ASSERT_EQ (first.getNumSamples(), 48000);

    EXPECT_GT (first.getRMSLevel (0, 0, 9600), 0.001f);
    EXPECT_GT (first.getRMSLevel (1, 0, 9600), 0.001f);
    EXPECT_TRUE (test_support::buffersIdentical (first, second));
    EXPECT_EQ (first.getMagnitude (24000, 24000), 0.0f);
}

// --- The chosen program travels with the saved state --------------------------------------------
// Hosts re-send the "Program" parameter in orders of their own: after a restore, on session load,
// and in the same block as other edits. None of that may apply a preset over what was restored or
// sent with it. What the plug-in holds is read from its own saved tree: JUCE's host does not
// update its view of parameters that the plug-in changes itself.
namespace
{
// The wrapper's "Bypass" follows the plug-in's own parameters, then its "Program".
constexpr int programParameterIndex = Params::numParameters + 1;

std::vector<float> hostValues (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;

    for (auto* parameter : instance.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

// The tree the plug-in itself saves, without the host's wrapper around it.
juce::ValueTree pluginTree (juce::AudioPluginInstance& instance)
{
    auto* component = test_support::HostedModule::componentOf (instance);
    test_support::MemoryStream stream;

    if (component == nullptr || component->getState (&stream) != kResultOk)
        return {};

    const auto layout = StateFormat::wrapperLayout (stream.data().data(), stream.data().size());
    return juce::ValueTree::readFromData (stream.data().data(), layout.pluginBytes);
}

double pluginValue (juce::AudioPluginInstance& instance, const juce::String& id)
{
    return pluginTree (instance).getChildWithProperty ("id", id).getProperty ("value");
}

juce::AudioProcessorParameter& programParameter (juce::AudioPluginInstance& instance)
{
    return *instance.getParameters()[programParameterIndex];
}

// The normalised value a host sends to choose one of the four programs.
float programValue (int program) { return static_cast<float> (program) / 3.0f; }

void playBlocks (juce::AudioPluginInstance& instance, int numBlocks, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < numBlocks; ++i)
        instance.processBlock (buffer, midi);
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

// Runs the host's message loop until the condition holds, for at most two seconds; the condition's
// last answer. The plug-in asks the host to re-read its values from its own message thread once the
// host's call has returned, and the host takes the request on its message thread.
template <typename Condition>
bool runMessageLoopUntil (Condition&& condition)
{
    for (int slice = 0; slice < 400 && ! condition(); ++slice)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return condition();
}

float normalisedDensity (float grainsPerSecond)
{
    return GrainProcessor().apvts.getParameterRange (Params::ids::density).convertTo0to1 (grainsPerSecond);
}

// An edit of density, normalised as the host sends it and in grains per second as the plug-in saves it.
constexpr float editedDensityNormalised = 0.37f;
double editedDensity()
{
    return GrainProcessor().apvts.getParameterRange (Params::ids::density).convertFrom0to1 (editedDensityNormalised);
}
} // namespace

// A validator's round, for each parameter in random order: read the state, move the parameter to a
// random value, restore, and find every parameter (the program included) where it was.
TEST (ModulePrograms, RestoringAStateUndoesAnyParameterMoveTheProgramIncluded)
{
    for (const bool audioBetweenSteps : { false, true })
    {
        SCOPED_TRACE (audioBetweenSteps ? "audio between the steps" : "no audio between the steps");
        auto instance = test_support::HostedModule::create (48000.0, 512);
        ASSERT_NE (instance, nullptr);

        std::vector<int> order;
        for (int i = 0; i < Params::numParameters; ++i)
            order.push_back (i);
        order.push_back (programParameterIndex);

        juce::Random random (1234);

        for (int round = 0; round < 4; ++round)
        {
            std::shuffle (order.begin(), order.end(), std::mt19937 (static_cast<unsigned> (round)));

            for (const int index : order)
            {
                auto* parameter = instance->getParameters()[index];
                const auto before = hostValues (*instance);
                const auto state = test_support::saveState (*instance);

                parameter->setValueNotifyingHost (random.nextFloat());
                if (audioBetweenSteps)
                    playBlocks (*instance, 2);

                restore (*instance, state);
                if (audioBetweenSteps)
                    playBlocks (*instance, 2);

                const auto after = hostValues (*instance);
                ASSERT_EQ (after.size(), before.size());

                for (int i = 0; i <= programParameterIndex; ++i)
                    EXPECT_NEAR (after[(size_t) i], before[(size_t) i], 1.0e-6)
                        << "round " << round << ": moved " << parameter->getName (100) << ", then "
                        << instance->getParameters()[i]->getName (100) << " was not restored";
            }
        }
    }
}

// Session load: the host restores the state, then sends the program it last saw once more.
TEST (ModulePrograms, AHostReSendingTheRestoredProgramKeepsTheEditsMadeAfterChoosingIt)
{
    auto saving = test_support::HostedModule::create (48000.0, 512);
    ASSERT_NE (saving, nullptr);
    programParameter (*saving).setValueNotifyingHost (programValue (1));
    saving->getParameters()[0]->setValueNotifyingHost (editedDensityNormalised);
    playBlocks (*saving, 2);
    ASSERT_NEAR (pluginValue (*saving, Params::ids::density), editedDensity(), 1.0e-4);
    const auto state = test_support::saveState (*saving);

    auto loading = test_support::HostedModule::create (48000.0, 512);
    ASSERT_NE (loading, nullptr);
    restore (*loading, state);
    EXPECT_EQ (loading->getCurrentProgram(), 1);

    programParameter (*loading).setValueNotifyingHost (programValue (1));
    playBlocks (*loading, 2);

    EXPECT_NEAR (pluginValue (*loading, Params::ids::density), editedDensity(), 1.0e-4);
    EXPECT_EQ (loading->getCurrentProgram(), 1);
    EXPECT_EQ (static_cast<int> (pluginTree (*loading).getProperty ("program")), 1);
}

// A program change and an edit of a parameter that the program sets, delivered for one block: the
// later of the two wins. The host's message loop runs after each of its calls, as a host's UI
// thread does, and so learns the preset's values before the block. An edit sent after the program
// change is kept over the preset's value, also in a block longer than announced, which the module
// plays in pieces; a program change sent after the edit sets the preset's value. Either way the host
// shows what the plug-in holds, and what the edit did not touch comes from the preset.
TEST (ModulePrograms, TheLaterOfAnEditAndAProgramChangeSentForOneBlockWins)
{
    const auto shimmerDensity = normalisedDensity (50.0f);

    for (const int blockSize : { 512, 2048 })
    {
        for (const bool programFirst : { true, false })
        {
            SCOPED_TRACE (juce::String (programFirst ? "program sent first, " : "edit sent first, ") + juce::String (blockSize)
                          + "-sample block");
            auto instance = test_support::HostedModule::create (48000.0, 512);
            ASSERT_NE (instance, nullptr);
            playBlocks (*instance, 1);

            auto& density = *instance->getParameters()[0];
            auto& program = programParameter (*instance);
            const auto sendProgram = [&]
            {
                program.setValueNotifyingHost (programValue (1));
                EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (density.getValue() - shimmerDensity) < 1.0e-6f; }))
                    << "the host never learnt the preset's density";
            };

            if (programFirst)
                sendProgram();

            density.setValueNotifyingHost (editedDensityNormalised);

            if (! programFirst)
                sendProgram();

            playBlocks (*instance, 2, blockSize);

            const double expectedDensity = programFirst ? editedDensity() : 50.0; // "Shimmer": 50 /s
            EXPECT_NEAR (pluginValue (*instance, Params::ids::density), expectedDensity, 1.0e-4);
            EXPECT_NEAR (density.getValue(), normalisedDensity ((float) expectedDensity), 1.0e-6)
                << "the host shows another density than the plug-in holds";
            EXPECT_NEAR (pluginValue (*instance, Params::ids::size), 0.05, 1.0e-6); // "Shimmer"
            EXPECT_EQ (instance->getCurrentProgram(), 1);
        }
    }
}

// A host that moves its "Program" parameter from another thread hands the change to the edit
// controller later: from its dispatcher on the message thread, or at the start of the next state
// read. Either way the host sees the preset's values once its message loop has run, so that the
// values it later expects a restore to bring back are the ones the state holds.
TEST (ModulePrograms, AProgramMovedFromAnotherThreadIsSeenByTheHostBeforeItsStateIsRead)
{
    for (const bool runMessageLoop : { true, false })
    {
        SCOPED_TRACE (runMessageLoop ? "the message loop runs before the state read" : "the state read comes first");
        auto instance = test_support::HostedModule::create (48000.0, 512);
        ASSERT_NE (instance, nullptr);
        instance->getParameters()[0]->setValueNotifyingHost (editedDensityNormalised);

        std::thread ([&instance] { programParameter (*instance).setValueNotifyingHost (programValue (1)); }).join();

        if (runMessageLoop)
        {
            // The dispatcher hands queued values to the controller from a timer on the message thread.
            const auto pluginProgram = [&instance] { return static_cast<int> (pluginTree (*instance).getProperty ("program")); };
            for (int slice = 0; slice < 400 && pluginProgram() != 1; ++slice)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            ASSERT_EQ (pluginProgram(), 1);
        }

        const auto state = test_support::saveState (*instance);
        const auto shimmerDensity = normalisedDensity (50.0f);
        EXPECT_TRUE (
            runMessageLoopUntil ([&] { return std::abs (instance->getParameters()[0]->getValue() - shimmerDensity) < 1.0e-6f; }))
            << "the host still shows the density from before the program change";
        const auto seenBeforeRestore = hostValues (*instance);

        instance->getParameters()[0]->setValueNotifyingHost (0.05f);
        instance->getParameters()[1]->setValueNotifyingHost (0.95f);
        restore (*instance, state);

        const auto seenAfterRestore = hostValues (*instance);
        for (int i = 0; i <= programParameterIndex; ++i)
            EXPECT_NEAR (seenAfterRestore[(size_t) i], seenBeforeRestore[(size_t) i], 1.0e-6)
                << instance->getParameters()[i]->getName (100) << " was not restored";
        EXPECT_EQ (instance->getCurrentProgram(), 1);
        EXPECT_NEAR (pluginValue (*instance, Params::ids::size), 0.05, 1.0e-6); // "Shimmer"
    }
}

// States saved before the program was part of the state: the nine values and program 0.
TEST (ModulePrograms, AStateWithoutAProgramRestoresProgramZeroAndTheNineValues)
{
    GrainProcessor saving;
    const float normalised[] = { 0.9f, 0.1f, 0.75f, 0.2f, 0.6f, 0.4f, 0.0f, 1.0f, 0.3f };
    for (int i = 0; i < Params::numParameters; ++i)
        saving.getParameters()[i]->setValueNotifyingHost (normalised[i]);

    // The tree exactly as every earlier version saved it: the nine PARAM children and nothing else.
    auto tree = saving.apvts.copyState();
    tree.removeProperty ("program", nullptr);
    juce::MemoryOutputStream oldBytes;
    tree.writeToStream (oldBytes);

    auto instance = test_support::HostedModule::create (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    programParameter (*instance).setValueNotifyingHost (programValue (2));

    // The host's project holds the old bytes as the component's state.
    const auto hostState = test_support::saveState (*instance);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    ASSERT_NE (xml, nullptr);
    auto* componentState = xml->getChildByName ("IComponent");
    ASSERT_NE (componentState, nullptr);
    componentState->deleteAllTextElements();
    componentState->addTextElement (juce::MemoryBlock (oldBytes.getData(), oldBytes.getDataSize()).toBase64Encoding());
    juce::MemoryBlock oldProject;
    juce::AudioProcessor::copyXmlToBinary (*xml, oldProject);

    restore (*instance, oldProject);

    EXPECT_EQ (instance->getCurrentProgram(), 0);
    EXPECT_NEAR (programParameter (*instance).getValue(), 0.0f, 1.0e-6);
    const auto restored = pluginTree (*instance);
    for (const auto& parameterState : tree)
        EXPECT_EQ (restored.getChildWithProperty ("id", parameterState["id"]).getProperty ("value"), parameterState["value"])
            << parameterState["id"].toString();
}
