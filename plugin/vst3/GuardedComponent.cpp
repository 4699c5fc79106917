/*
 * Wraps the framework's component in a front that answers the host's interfaces itself and
 * forwards each call to the wrapped component and its audio processor. The constructor gathers the
 * optional interfaces the component offers, and queryInterface offers a host only those it found.
 * Calls that change the plug-in's contents run inside a HostCallScope. setState copies the whole
 * host stream, checks its layout and gives the wrapper a stream over that copy. setupProcessing
 * records the announced block size, and process compares each block against it to choose between
 * one call and processInPieces.
 */
#include "vst3/GuardedComponent.h"

#include "state/StateFormat.h"
#include "vst3/BlockSplitter.h"
#include "vst3/HostCallScope.h"
#include "vst3/OutputChangesWithoutHostEdits.h"
#include "vst3/Vst3Forwarders.h"
#include "vst3/Vst3ReadStream.h"
#include "vst3/Vst3RefCounted.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

// unitInfo and connectionPoint are not declared here; they belong to the forwarder bases, which
// this constructor fills.
class GuardedComponent final
    : public Vst3RefCounted<IComponent, IAudioProcessor, IProcessContextRequirements, UnitInfoForwarder, ConnectionPointForwarder>
{
public:
    GuardedComponent (IComponent* wrapped, IAudioProcessor* wrappedProcessor) : inner (wrapped), innerProcessor (wrappedProcessor)
    {
        // Each query keeps the reference it returns until the destructor, or leaves nullptr when
        // the component lacks that interface.
        unitInfo = queried<IUnitInfo> (IUnitInfo_iid);
        connectionPoint = queried<IConnectionPoint> (IConnectionPoint_iid);
        innerContextRequirements = queried<IProcessContextRequirements> (IProcessContextRequirements_iid);
    }

    // Every interface the wrapped component offers a host is answered by this front, so that no
    // host reaches the component past it; only the framework's private interfaces go through.
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // The caller gets its own reference, added here, whichever base of this front it receives.
        const auto answer = [&] (auto* face)
        {
            addRef();
            *obj = face;
            return kResultOk;
        };

        if (FUnknownPrivate::iidEqual (queriedIid, IAudioProcessor_iid))
            return answer (static_cast<IAudioProcessor*> (this));

        if (unitInfo != nullptr && FUnknownPrivate::iidEqual (queriedIid, IUnitInfo_iid))
            return answer (static_cast<IUnitInfo*> (this));

        if (connectionPoint != nullptr && FUnknownPrivate::iidEqual (queriedIid, IConnectionPoint_iid))
            return answer (static_cast<IConnectionPoint*> (this));

        if (innerContextRequirements != nullptr && FUnknownPrivate::iidEqual (queriedIid, IProcessContextRequirements_iid))
            return answer (static_cast<IProcessContextRequirements*> (this));

        // All three identities are answered with the same IComponent pointer, so two FUnknown
        // queries compare equal.
        for (const auto* own : { IComponent_iid, IPluginBase_iid, FUnknown_iid })
            if (FUnknownPrivate::iidEqual (queriedIid, own))
                return answer (static_cast<IComponent*> (this));

        // What the wrapped component answers here is its own object, not this front, and it adds
        // the reference itself.
        return inner->queryInterface (queriedIid, obj);
    }

    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        // Reachable only when innerContextRequirements is set, since queryInterface offers this
        // interface only then.
        return innerContextRequirements->getProcessContextRequirements();
    }

    //==============================================================================================
    // Calls that can change what the plug-in holds are marked as the host's own (HostCallScope).
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        const HostCallScope call;
        return inner->initialize (context);
    }

    tresult PLUGIN_API terminate() override
    {
        const HostCallScope call;
        return inner->terminate();
    }

    tresult PLUGIN_API getControllerClassId (TUID classId) override { return inner->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (IoMode mode) override { return inner->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (MediaType type, BusDirection dir) override { return inner->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        return inner->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (RoutingInfo& inInfo, RoutingInfo& outInfo) override
    {
        return inner->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        return inner->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override
    {
        const HostCallScope call;
        return inner->setActive (state);
    }
    tresult PLUGIN_API getState (IBStream* state) override
    {
        const HostCallScope call;
        return inner->getState (state);
    }

    // Reads the whole stream as the wrapper would, and hands the wrapper exactly those bytes, in a
    // stream of known size, only when it can read them safely.
    tresult PLUGIN_API setState (IBStream* state) override
    {
        const HostCallScope call;

        if (state == nullptr)
            return kInvalidArgument;

        // Reading starts from the beginning whatever the stream's position, and a stream that
        // cannot seek is refused.
        if (state->seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return kResultFalse;

        std::string bytes;
        char chunk[4096];

        // The loop ends on the first read that fails or returns no bytes, which is how the end of
        // the stream shows.
        for (;;)
        {
            int32 bytesRead = 0;
            const auto status = state->read (chunk, static_cast<int32> (sizeof (chunk)), &bytesRead);

            if (status != kResultTrue || bytesRead <= 0)
                break;

            bytes.append (chunk, static_cast<size_t> (bytesRead));

            // The check runs after each append, so the copy can reach sizeLimit - 1 + 4096 bytes
            // before the state is refused.
            if (bytes.size() >= StateFormat::sizeLimit)
                return kResultFalse;
        }

        // Nothing reaches the wrapper unless the copied bytes have the layout it can read, so a
        // damaged state never touches the plug-in.
        if (! StateFormat::wrapperLayout (bytes.data(), bytes.size()).readable)
            return kResultFalse;

        // The wrapper reads the checked copy, never the host's stream.
        Vst3ReadStream checked (bytes.data(), bytes.size());
        return inner->setState (&checked);
    }

    //==============================================================================================
    tresult PLUGIN_API setBusArrangements (SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                           int32 numOuts) override
    {
        return innerProcessor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (BusDirection dir, int32 index, SpeakerArrangement& arrangement) override
    {
        return innerProcessor->getBusArrangement (dir, index, arrangement);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override
    {
        return innerProcessor->canProcessSampleSize (symbolicSampleSize);
    }
    uint32 PLUGIN_API getLatencySamples() override { return innerProcessor->getLatencySamples(); }
    tresult PLUGIN_API setProcessing (TBool state) override { return innerProcessor->setProcessing (state); }
    uint32 PLUGIN_API getTailSamples() override { return innerProcessor->getTailSamples(); }

    tresult PLUGIN_API setupProcessing (ProcessSetup& setup) override
    {
        const auto result = innerProcessor->setupProcessing (setup);

        // A failed setup keeps the previous size. While it is 0, nothing has been announced and
        // process never splits.
        if (result == kResultOk)
            maximumBlockSize = setup.maxSamplesPerBlock;

        return result;
    }

    tresult PLUGIN_API process (ProcessData& data) override
    {
        // The filtering object lives on this stack frame, so the host's pointer must be put back
        // before returning.
        std::optional<vst3_guard::OutputChangesWithoutHostEdits> outputChanges;
        auto* hostOutputChanges = data.outputParameterChanges;

        // Only a block in which the host set parameters has reports to drop.
        if (hostOutputChanges != nullptr && data.inputParameterChanges != nullptr
            && data.inputParameterChanges->getParameterCount() > 0)
            data.outputParameterChanges = &outputChanges.emplace (*hostOutputChanges, data.inputParameterChanges);

        // Relaxed ordering suffices because only this one value passes between the threads. With
        // 512 announced, a 2048-sample block goes to processInPieces in pieces of 512, while a
        // 256-sample block goes straight through.
        const auto announced = maximumBlockSize.load (std::memory_order_relaxed);
        const auto result = announced <= 0 || data.numSamples <= announced ? innerProcessor->process (data)
                                                                           : processInPieces (*innerProcessor, data, announced);
        // The host's own output list is restored on both paths, and the result is passed back
        // unchanged.
        data.outputParameterChanges = hostOutputChanges;
        return result;
    }

private:
    // One of the wrapped component's interfaces, or nullptr; this front keeps the reference it
    // receives until it goes.
    template <typename Interface>
    Interface* queried (const TUID iid)
    {
        void* face = nullptr;
        // A successful query already holds a reference, which the caller takes over.
        return inner->queryInterface (iid, &face) == kResultOk ? static_cast<Interface*> (face) : nullptr;
    }

    ~GuardedComponent() override
    {
        // Interfaces that were never found are nullptr and are skipped.
        for (FUnknown* face : std::initializer_list<FUnknown*> { innerContextRequirements, connectionPoint, unitInfo })
            if (face != nullptr)
                face->release();

        // The processor pointer carries its own reference from guardComponent's query, separate
        // from the component's.
        innerProcessor->release();
        inner->release();
    }

    IComponent* inner;
    IAudioProcessor* innerProcessor;
    IProcessContextRequirements* innerContextRequirements = nullptr;
    // Atomic because setupProcessing writes it and process reads it.
    std::atomic<int32> maximumBlockSize { 0 };
};
} // namespace

Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* component)
{
    if (component == nullptr)
        return nullptr;

    void* processor = nullptr;

    // A component without an audio processor is returned as it is, unguarded, still holding the
    // caller's reference.
    if (component->queryInterface (IAudioProcessor_iid, &processor) != kResultOk || processor == nullptr)
        return component;

    // The front takes over both the caller's reference and the one the query just added.
    return new GuardedComponent (component, static_cast<IAudioProcessor*> (processor));
}
