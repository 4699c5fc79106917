// The module's VST3 entry point. JUCE's wrapper registers the component and the controller; this
// factory forwards everything to it, puts a guard in front of each component it creates (see
// GuardedComponent.h) and adds a third class, the plug-in compatibility class, which tells hosts
// that this plug-in replaces no older class. The wrapper's own entry point is compiled
// under the name juceGetPluginFactory and kept out of the module's exports (cmake/ModuleExports.cmake).

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include "vst3/GuardedComponent.h"
#include "vst3/Vst3RefCounted.h"

#include <cstring>
#include <initializer_list>

extern "C" Steinberg::IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
using namespace Steinberg;

// Lets a host ask which older plug-in classes each class of this module replaces.
class IPluginCompatibility : public FUnknown
{
public:
    // Writes a UTF-8 JSON array of replacement records to the stream.
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

    static const FUID iid;
};

DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
DEF_CLASS_IID (IPluginCompatibility)

const TUID compatibilityClassId = INLINE_UID (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

class PluginCompatibility final : public Vst3RefCounted<IPluginCompatibility>
{
public:
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queriedIid, IPluginCompatibility_iid)
            || FUnknownPrivate::iidEqual (queriedIid, FUnknown_iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        // This plug-in replaces nothing.
        static constexpr char json[] = "[]";
        int32 written = 0;
        const auto result = stream->write (const_cast<char*> (json), int32 (sizeof (json) - 1), &written);
        return result == kResultOk && written == int32 (sizeof (json) - 1) ? kResultOk : kResultFalse;
    }
};

class ModuleFactory final : public Vst3RefCounted<IPluginFactory3>
{
public:
    explicit ModuleFactory (IPluginFactory3* wrapperFactory)
        : inner (wrapperFactory),
          compatibilityInfo (compatibilityClassId, PClassInfo::kManyInstances, "Plugin Compatibility Class", JucePlugin_Name, 0,
                             "", JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString)
    {
        compatibilityInfoW.fromAscii (compatibilityInfo);
    }

    ~ModuleFactory() override
    {
        if (instance == this)
            instance = nullptr;

        inner->release();
    }

    static IPluginFactory* obtain()
    {
        if (instance != nullptr)
        {
            instance->addRef();
            return instance;
        }

        auto* wrapperFactory = juceGetPluginFactory();

        if (wrapperFactory == nullptr)
            return nullptr;

        void* factory3 = nullptr;
        const auto result = wrapperFactory->queryInterface (IPluginFactory3_iid, &factory3);
        wrapperFactory->release();

        if (result != kResultOk || factory3 == nullptr)
            return nullptr;

        instance = new ModuleFactory (static_cast<IPluginFactory3*> (factory3));
        return instance;
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        for (const auto* supported : { IPluginFactory3_iid, IPluginFactory2_iid, IPluginFactory_iid, FUnknown_iid })
        {
            if (FUnknownPrivate::iidEqual (queriedIid, supported))
            {
                addRef();
                *obj = static_cast<IPluginFactory3*> (this);
                return kResultOk;
            }
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }

    int32 PLUGIN_API countClasses() override { return inner->countClasses() + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        return getInfo (index, info, &IPluginFactory3::getClassInfo,
                        [this] (PClassInfo& out)
                        { std::memcpy (static_cast<void*> (&out), &compatibilityInfo, sizeof (PClassInfo)); });
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return getInfo (index, info, &IPluginFactory3::getClassInfo2, [this] (PClassInfo2& out) { out = compatibilityInfo; });
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return getInfo (index, info, &IPluginFactory3::getClassInfoUnicode,
                        [this] (PClassInfoW& out) { out = compatibilityInfoW; });
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString queriedIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (cid != nullptr && queriedIid != nullptr && FUnknownPrivate::iidEqual (cid, compatibilityClassId))
        {
            auto* compatibility = new PluginCompatibility();
            const auto result = compatibility->queryInterface (reinterpret_cast<const char*> (queriedIid), obj);
            compatibility->release();
            return result == kResultOk ? kResultOk : kNoInterface;
        }

        const auto result = inner->createInstance (cid, queriedIid, obj);

        // The component is the object a host restores saved states into and asks to process audio.
        if (result == kResultOk && *obj != nullptr && queriedIid != nullptr
            && FUnknownPrivate::iidEqual (queriedIid, Vst::IComponent_iid))
            *obj = guardComponent (static_cast<Vst::IComponent*> (*obj));

        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override { return inner->setHostContext (context); }

private:
    template <typename Info, typename Getter, typename FillCompatibility>
    tresult getInfo (int32 index, Info* info, Getter getter, FillCompatibility fillCompatibility)
    {
        const auto wrapperClasses = inner->countClasses();

        if (info == nullptr || index < 0 || index > wrapperClasses)
            return kInvalidArgument;

        if (index < wrapperClasses)
            return (inner->*getter) (index, info);

        fillCompatibility (*info);
        return kResultOk;
    }

    static inline ModuleFactory* instance = nullptr;

    IPluginFactory3* inner;
    PClassInfo2 compatibilityInfo;
    PClassInfoW compatibilityInfoW;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return ModuleFactory::obtain(); }
