#include "vst3/GuardedController.h"

#include "Params.h"
#include "PluginProcessor.h"
#include "vst3/ClassIds.h"
#include "vst3/HostCallScope.h"
#include "vst3/HostHandlerFront.h"
#include "vst3/Vst3Forwarders.h"
#include "vst3/Vst3ReadStream.h"
#include "vst3/Vst3RefCounted.h"
#include "vst3/ViewFront.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#pragma GCC diagnostic pop

#include <juce_core/juce_core.h>

// The program handling below relies on how JUCE 7.0.5's edit controller reports values and what its
// setComponentState does (it re-reads every value from the processor, asks the handler to restart
// and ignores the stream). On an upgrade, check both, and whether the framework now reports a
// program's values itself and keeps its calls to the host out of the host's calls.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "the controller's front relies on JUCE 7.0.5's edit controller");

#include <initializer_list>
#include <optional>

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

class GuardedController final : public Vst3RefCounted<IEditController, IEditController2, IMidiMapping,
                                                      ChannelContext::IInfoListener, UnitInfoForwarder, ConnectionPointForwarder>
{
public:
    explicit GuardedController (IEditController* wrapped) : inner (wrapped)
    {
        innerIdentity = queried<FUnknown> (FUnknown_iid);
        unitInfo = queried<IUnitInfo> (IUnitInfo_iid);
        connectionPoint = queried<IConnectionPoint> (IConnectionPoint_iid);
        innerController2 = queried<IEditController2> (IEditController2_iid);
        innerMidiMapping = queried<IMidiMapping> (IMidiMapping_iid);
        innerInfoListener = queried<ChannelContext::IInfoListener> (ChannelContext::IInfoListener_iid);
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        const auto answer = [&] (auto* face)
        {
            addRef();
            *obj = face;
            return kResultOk;
        };

        const auto is = [&] (const TUID iid, const void* implementation)
        { return implementation != nullptr && FUnknownPrivate::iidEqual (queriedIid, iid); };

        if (is (IEditController2_iid, innerController2))
            return answer (static_cast<IEditController2*> (this));

        if (is (IMidiMapping_iid, innerMidiMapping))
            return answer (static_cast<IMidiMapping*> (this));

        if (is (ChannelContext::IInfoListener_iid, innerInfoListener))
            return answer (static_cast<ChannelContext::IInfoListener*> (this));

        if (is (IUnitInfo_iid, unitInfo))
            return answer (static_cast<IUnitInfo*> (this));

        if (is (IConnectionPoint_iid, connectionPoint))
            return answer (static_cast<IConnectionPoint*> (this));

        for (const auto* own : { IEditController_iid, IPluginBase_iid, FUnknown_iid })
            if (FUnknownPrivate::iidEqual (queriedIid, own))
                return answer (static_cast<IEditController*> (this));

        return otherObjectOf (queriedIid, obj);
    }

    //==============================================================================================
    // Every call from the host is marked as one, so that nothing the framework says to the host
    // during it reaches the host before it has returned (see HostHandlerFront).
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        const HostCallScope call;
        const auto result = inner->initialize (context);
        handlerFront->lookForRunLoop (context);
        return result;
    }

    // Nothing queued is delivered any more, and no delivery is waited for.
    tresult PLUGIN_API terminate() override
    {
        const HostCallScope call;
        handlerFront->shutDown();
        return inner->terminate();
    }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        const HostCallScope call;
        return inner->setComponentState (state);
    }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        const HostCallScope call;
        return inner->setState (state);
    }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        const HostCallScope call;
        return inner->getState (state);
    }

    int32 PLUGIN_API getParameterCount() override
    {
        const HostCallScope call;
        return inner->getParameterCount();
    }

    tresult PLUGIN_API getParameterInfo (int32 index, ParameterInfo& info) override
    {
        const HostCallScope call;
        return inner->getParameterInfo (index, info);
    }

    tresult PLUGIN_API getParamStringByValue (ParamID id, ParamValue valueNormalized, String128 string) override
    {
        const HostCallScope call;
        return inner->getParamStringByValue (id, valueNormalized, string);
    }

    // The framework reads any text as some value; text that names no value of one of the plug-in's
    // own parameters is refused here, so the host keeps the value it had.
    tresult PLUGIN_API getParamValueByString (ParamID id, TChar* string, ParamValue& valueNormalized) override
    {
        const HostCallScope call;

        if (string != nullptr)
        {
            if (const auto* parameterId = pluginParameterIdFor (id))
            {
                const juce::String text (
                    juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (string)));

                if (! Params::plainValueFromText (parameterId, text).has_value())
                    return kResultFalse;
            }
        }

        return inner->getParamValueByString (id, string, valueNormalized);
    }

    ParamValue PLUGIN_API normalizedParamToPlain (ParamID id, ParamValue valueNormalized) override
    {
        const HostCallScope call;
        return inner->normalizedParamToPlain (id, valueNormalized);
    }

    ParamValue PLUGIN_API plainParamToNormalized (ParamID id, ParamValue plainValue) override
    {
        const HostCallScope call;
        return inner->plainParamToNormalized (id, plainValue);
    }

    ParamValue PLUGIN_API getParamNormalized (ParamID id) override
    {
        const HostCallScope call;
        return inner->getParamNormalized (id);
    }

    // A program applied here sets the preset's values in the plug-in. Called from any thread but
    // the framework's own message thread, as hosts on Linux do, the framework leaves its own view of
    // those values stale and tells the host nothing. When a preset was applied, the controller takes
    // every value from the plug-in again; the restart it asks for reaches the host from the message
    // thread once this call has returned. Writing the program that is already current does nothing.
    tresult PLUGIN_API setParamNormalized (ParamID id, ParamValue value) override
    {
        const HostCallScope call;
        const auto presetsBefore = GrainProcessor::presetsAppliedOnThisThread();
        const auto result = inner->setParamNormalized (id, value);

        if (GrainProcessor::presetsAppliedOnThisThread() != presetsBefore && isProgramParameter (id))
        {
            Vst3ReadStream unused;
            inner->setComponentState (&unused);
            handlerFront->programChanged();
        }

        return result;
    }

    // The framework talks to the front, which passes on to the host's handler what the VST3 rules
    // allow, when they allow it.
    tresult PLUGIN_API setComponentHandler (IComponentHandler* handler) override
    {
        const HostCallScope call;
        handlerFront->setHostHandler (handler);
        tellFrontTheProgramIds();
        return inner->setComponentHandler (handler != nullptr ? static_cast<IComponentHandler*> (handlerFront) : nullptr);
    }

    // A host may offer its run loop through its handler only once it has a window for the view, or
    // only through the view's frame: the view goes to the host behind a front that tells.
    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        const HostCallScope call;
        handlerFront->lookForRunLoopOfHandler();
        tellFrontTheProgramIds();
        return frontView (inner->createView (name), *handlerFront);
    }

    //==============================================================================================
    tresult PLUGIN_API setKnobMode (KnobMode mode) override
    {
        const HostCallScope call;
        return innerController2->setKnobMode (mode);
    }

    tresult PLUGIN_API openHelp (TBool onlyCheck) override
    {
        const HostCallScope call;
        return innerController2->openHelp (onlyCheck);
    }

    tresult PLUGIN_API openAboutBox (TBool onlyCheck) override
    {
        const HostCallScope call;
        return innerController2->openAboutBox (onlyCheck);
    }

    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                    ParamID& id) override
    {
        const HostCallScope call;
        return innerMidiMapping->getMidiControllerAssignment (busIndex, channel, midiControllerNumber, id);
    }

    tresult PLUGIN_API setChannelContextInfos (IAttributeList* list) override
    {
        const HostCallScope call;
        return innerInfoListener->setChannelContextInfos (list);
    }

private:
    void tellFrontTheProgramIds()
    {
        if (! isProgramParameter (kNoParamId) && programParameter.has_value())
        {
            ProgramListInfo list {};
            const auto listId =
                unitInfo != nullptr && unitInfo->getProgramListInfo (0, list) == kResultOk ? list.id : kNoProgramListId;
            handlerFront->setProgramIds (*programParameter, listId);
        }
    }

    // The framework adds its "Program" parameter once the controller has met the component; found
    // by its flag the first time it is there.
    bool isProgramParameter (ParamID id)
    {
        if (! programParameter.has_value())
        {
            for (int32 index = 0, count = inner->getParameterCount(); index < count; ++index)
            {
                ParameterInfo info {};

                if (inner->getParameterInfo (index, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange) != 0)
                {
                    programParameter = info.id;
                    break;
                }
            }
        }

        return programParameter == id;
    }

    // The ID of the plug-in's own parameter behind a host's parameter ID, or nullptr for the
    // parameters the framework adds. The framework lists the plug-in's parameters first, in order.
    const char* pluginParameterIdFor (ParamID id)
    {
        for (int32 index = 0; index < Params::numParameters; ++index)
        {
            ParameterInfo info {};

            if (inner->getParameterInfo (index, info) == kResultOk && info.id == id)
                return Params::allIds[static_cast<size_t> (index)];
        }

        return nullptr;
    }

    // Interfaces of other objects the framework hands out (its private processor interface) pass
    // through, and so does the framework's private controller identity, which only its own component
    // asks for, to reach the controller's internals. No other interface of the wrapped controller is
    // handed out: every route a host can take to the controller leads through the front.
    tresult otherObjectOf (const TUID queriedIid, void** obj)
    {
        *obj = nullptr;

        if (FUnknownPrivate::iidEqual (queriedIid, classIds::controller))
            return inner->queryInterface (queriedIid, obj);

        void* face = nullptr;

        if (inner->queryInterface (queriedIid, &face) != kResultOk || face == nullptr)
            return kNoInterface;

        auto* answered = static_cast<FUnknown*> (face);
        FUnknown* identity = nullptr;

        if (answered->queryInterface (FUnknown_iid, reinterpret_cast<void**> (&identity)) == kResultOk && identity != nullptr)
        {
            const bool isWrappedController = identity == innerIdentity;
            identity->release();

            if (! isWrappedController)
            {
                *obj = face;
                return kResultOk;
            }
        }

        answered->release();
        return kNoInterface;
    }

    template <typename Interface>
    Interface* queried (const TUID iid)
    {
        void* face = nullptr;
        return inner->queryInterface (iid, &face) == kResultOk ? static_cast<Interface*> (face) : nullptr;
    }

    ~GuardedController() override
    {
        for (FUnknown* face : std::initializer_list<FUnknown*> { innerInfoListener, innerMidiMapping, innerController2,
                                                                 connectionPoint, unitInfo, innerIdentity })
            if (face != nullptr)
                face->release();

        inner->release();
        handlerFront->shutDown();
        handlerFront->release();
    }

    IEditController* inner;
    FUnknown* innerIdentity = nullptr;
    HostHandlerFront* handlerFront = new HostHandlerFront();
    std::optional<ParamID> programParameter;
    IEditController2* innerController2 = nullptr;
    IMidiMapping* innerMidiMapping = nullptr;
    ChannelContext::IInfoListener* innerInfoListener = nullptr;
};
} // namespace

Steinberg::Vst::IEditController* guardController (Steinberg::Vst::IEditController* controller)
{
    return controller == nullptr ? nullptr : new GuardedController (controller);
}
