// The built VST3 module as hosts see it: its factory and classes, and an instance played through
// JUCE's VST3 hosting.
#include "support/TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Steinberg;

// The compatibility interface, as a host declares it. It must not live in an anonymous namespace:
// with no implementation in this file the compiler would resolve every call to the pure function.
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
};

namespace
{
const juce::File bundle { ZEVEV_VST3_BUNDLE };
const TUID compatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

// Collects what the plug-in writes.
class StringStream : public IBStream
{
public:
    std::string data;

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read (void*, int32, int32* read) override { if (read) *read = 0; return kResultFalse; }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* written) override
    {
        data.append (static_cast<const char*> (buffer), static_cast<size_t> (numBytes));
        if (written != nullptr)
            *written = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell (int64* pos) override { if (pos) *pos = int64 (data.size()); return kResultOk; }
};

std::array<uint8_t, 16> classId (uint32_t first, uint32_t second)
{
    std::array<uint8_t, 16> id {};
    for (int i = 0; i < 4; ++i)
    {
        id[(size_t) i] = uint8_t (first >> (24 - 8 * i));
        id[(size_t) (4 + i)] = uint8_t (second >> (24 - 8 * i));
    }
    const char* codes = "QelmHbt2";
    for (int i = 0; i < 8; ++i)
        id[(size_t) (8 + i)] = uint8_t (codes[i]);
    return id;
}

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

// Opens the module's shared object as a host does, calling its entry and exit functions.
struct LoadedModule
{
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;

    LoadedModule()
    {
        const auto library = bundle.getChildFile ("Contents/x86_64-linux").getChildFile ("ONDREL ZEVEV.so");
        handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
            entry (handle);

        if (auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto* exitFunction = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exitFunction();
            dlclose (handle);
        }
    }
};

std::unique_ptr<juce::AudioPluginInstance> loadInstance (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());

    if (descriptions.size() != 1)
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);
    return instance;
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

    struct Expected { uint32_t second; const char* category; int32 flags; const char* subCategories; };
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
    StringStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.data, "[]");
    compatibility->release();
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

    auto instance = loadInstance();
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

TEST (Module, StateTravelsThroughTheHostWrapperIntoASecondInstance)
{
    auto first = loadInstance();
    auto second = loadInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    const float normalised[] = { 0.9f, 0.1f, 0.75f, 0.2f, 0.6f, 0.4f, 0.0f, 1.0f, 0.3f };
    for (int i = 0; i < 9; ++i)
        first->getParameters()[i]->setValueNotifyingHost (normalised[i]);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (second->getParameters()[i]->getCurrentValueAsText(), first->getParameters()[i]->getCurrentValueAsText()) << i;
}

TEST (Module, ANotePlayedThroughTheModuleIsDeterministicAndDecaysToExactSilence)
{
    auto renderNote = []
    {
        auto instance = loadInstance (48000.0, 480);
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
