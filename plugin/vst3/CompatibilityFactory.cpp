// The module's VST3 entry point. JUCE's wrapper registers the component and the controller; this
// factory forwards everything to it, puts a guard in front of each component and each controller it
// creates, whichever interface the host asks for (see GuardedComponent.h and GuardedController.h),
// and adds a third class, the plug-in compatibility class, which tells hosts
// that this plug-in replaces no older class. The wrapper's own entry point is compiled
// under the name juceGetPluginFactory and kept out of the module's exports (cmake/ModuleExports.cmake).

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

#include "vst3/GuardedComponent.h"
#include "vst3/ClassIds.h"
#include "vst3/GuardedController.h"
#include "vst3/Vst3RefCounted.h"

#include <cstring>
#include <initializer_list>

#include <juce_core/juce_core.h>

// The framework's own entry point, renamed by cmake/ModuleExports.cmake. On an upgrade, check that
// the framework still defines it in juce_audio_plugin_client_VST3.cpp and that the component and
// controller class identifiers below are still the ones its wrapper registers.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "the module's entry point wraps JUCE 7.0.5's VST3 factory");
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
          compatibilityInfo (classIds::compatibility, PClassInfo::kManyInstances, "Plugin Compatibility Class", JucePlugin_Name,
                             0, "", JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString)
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

        if (cid != nullptr && queriedIid != nullptr && FUnknownPrivate::iidEqual (cid, classIds::compatibility))
        {
            auto* compatibility = new PluginCompatibility();
            const auto result = compatibility->queryInterface (reinterpret_cast<const char*> (queriedIid), obj);
            compatibility->release();
            return result == kResultOk ? kResultOk : kNoInterface;
        }

        // The component is the object a host restores saved states into and asks to process audio.
        // Whichever of its interfaces a host asks for, it gets the guarded component.
        if (cid != nullptr && queriedIid != nullptr && FUnknownPrivate::iidEqual (cid, classIds::component))
            return createGuarded<Vst::IComponent> (cid, Vst::IComponent_iid, guardComponent, queriedIid, obj);

        // The controller is what hosts read parameter values and texts from.
        if (cid != nullptr && queriedIid != nullptr && FUnknownPrivate::iidEqual (cid, classIds::controller))
            return createGuarded<Vst::IEditController> (cid, Vst::IEditController_iid, guardController, queriedIid, obj);

        return inner->createInstance (cid, queriedIid, obj);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override { return inner->setHostContext (context); }

private:
    // Creates the wrapper's object through its main interface, puts the guard in front of it and
    // answers the interface the host asked for from the guard.
    template <typename Interface, typename Guard>
    tresult createGuarded (FIDString cid, const TUID mainIid, Guard guard, FIDString queriedIid, void** obj)
    {
        *obj = nullptr;
        void* created = nullptr;
        const auto result = inner->createInstance (cid, reinterpret_cast<FIDString> (mainIid), &created);

        if (result != kResultOk || created == nullptr)
            return result != kResultOk ? result : kNoInterface;

        auto* guarded = guard (static_cast<Interface*> (created));
        const auto answer = guarded->queryInterface (reinterpret_cast<const char*> (queriedIid), obj);
        guarded->release();
        return answer;
    }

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
