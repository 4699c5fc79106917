#include "vst3/GuardedComponent.h"

#include "state/StateFormat.h"
#include "vst3/Vst3Forwarders.h"
#include "vst3/Vst3MemoryStream.h"
#include "vst3/Vst3RefCounted.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

// The samples [start, end) of a long block. The first piece also takes what lies before the block
// and the last what lies beyond it, so that nothing a host sends is lost.
struct Piece
{
    int32 start = 0;
    int32 end = 0;
    bool first = false;
    bool last = false;

    bool holds (int32 offset) const noexcept { return (first || offset >= start) && (last || offset < end); }
};

// Interfaces lent to the wrapped component for one process call, on the stack of that call.
template <typename Interface>
class Lent : public Interface
{
public:
    explicit Lent (const TUID& interfaceIid) : ownIid (interfaceIid) {}

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queriedIid, ownIid) || FUnknownPrivate::iidEqual (queriedIid, FUnknown_iid))
        {
            *obj = static_cast<Interface*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    const char* ownIid;
};

// The host's events that fall in one piece, with offsets from the piece's start.
class PieceEvents final : public Lent<IEventList>
{
public:
    PieceEvents (IEventList& hostEvents, Piece pieceOfBlock) : Lent (IEventList_iid), host (hostEvents), piece (pieceOfBlock) {}

    int32 PLUGIN_API getEventCount() override
    {
        int32 count = 0;
        Event event {};

        for (int32 i = 0, n = host.getEventCount(); i < n; ++i)
            if (host.getEvent (i, event) == kResultOk && piece.holds (event.sampleOffset))
                ++count;

        return count;
    }

    tresult PLUGIN_API getEvent (int32 index, Event& e) override
    {
        for (int32 i = 0, n = host.getEventCount(), found = 0; i < n; ++i)
        {
            if (host.getEvent (i, e) != kResultOk || ! piece.holds (e.sampleOffset))
                continue;

            if (found++ == index)
            {
                e.sampleOffset = std::max (0, e.sampleOffset - piece.start);
                return kResultOk;
            }
        }

        return kResultFalse;
    }

    tresult PLUGIN_API addEvent (Event&) override { return kResultFalse; }

private:
    IEventList& host;
    Piece piece;
};

// One parameter's points that fall in one piece, with offsets from the piece's start.
class PieceQueue final : public Lent<IParamValueQueue>
{
public:
    PieceQueue() : Lent (IParamValueQueue_iid) {}

    void show (IParamValueQueue* hostQueue, Piece pieceOfBlock) noexcept
    {
        host = hostQueue;
        piece = pieceOfBlock;
    }

    ParamID PLUGIN_API getParameterId() override { return host->getParameterId(); }

    int32 PLUGIN_API getPointCount() override
    {
        int32 count = 0;

        for (int32 i = 0, n = host->getPointCount(); i < n; ++i)
        {
            int32 offset = 0;
            ParamValue value = 0;

            if (host->getPoint (i, offset, value) == kResultOk && piece.holds (offset))
                ++count;
        }

        return count;
    }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& value) override
    {
        for (int32 i = 0, n = host->getPointCount(), found = 0; i < n; ++i)
        {
            if (host->getPoint (i, sampleOffset, value) != kResultOk || ! piece.holds (sampleOffset))
                continue;

            if (found++ == index)
            {
                sampleOffset = std::max (0, sampleOffset - piece.start);
                return kResultOk;
            }
        }

        return kResultFalse;
    }

    tresult PLUGIN_API addPoint (int32, ParamValue, int32&) override { return kResultFalse; }

private:
    IParamValueQueue* host = nullptr;
    Piece piece;
};

// The host's parameter changes that fall in one piece. The wrapper reads one queue at a time; a
// ring of views keeps each handed-out queue valid for as many more as the ring holds.
class PieceParameterChanges final : public Lent<IParameterChanges>
{
public:
    PieceParameterChanges (IParameterChanges& hostChanges, Piece pieceOfBlock)
        : Lent (IParameterChanges_iid), host (hostChanges), piece (pieceOfBlock)
    {
    }

    int32 PLUGIN_API getParameterCount() override { return host.getParameterCount(); }

    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        auto* hostQueue = host.getParameterData (index);

        if (hostQueue == nullptr)
            return nullptr;

        auto& view = queues[static_cast<size_t> (next++) % queues.size()];
        view.show (hostQueue, piece);
        return &view;
    }

    IParamValueQueue* PLUGIN_API addParameterData (const ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }

private:
    IParameterChanges& host;
    Piece piece;
    std::array<PieceQueue, 32> queues;
    uint32 next = 0;
};

// The plug-in's reports of its own parameter changes, minus those the host itself set in the same
// block. A program chosen through the edit controller sets the preset's values at once, and the
// framework's wrapper queues each of them as a report to the host; an edit that the host sends
// with the program change replaces the value but not the queued report, which would reach the
// host after the edit and take it back. The host's value stands instead: the program applies
// first, the values sent with it after.
class OutputChangesWithoutHostEdits final : public Lent<IParameterChanges>
{
public:
    OutputChangesWithoutHostEdits (IParameterChanges& hostOutput, IParameterChanges* hostInput)
        : Lent (IParameterChanges_iid), output (hostOutput), input (hostInput)
    {
    }

    int32 PLUGIN_API getParameterCount() override { return output.getParameterCount(); }
    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return output.getParameterData (index); }

    IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override
    {
        if (hostSent (id))
        {
            index = -1;
            return nullptr;
        }

        return output.addParameterData (id, index);
    }

private:
    bool hostSent (ParamID id) const
    {
        if (input == nullptr)
            return false;

        for (int32 i = 0, n = input->getParameterCount(); i < n; ++i)
            if (auto* queue = input->getParameterData (i);
                queue != nullptr && queue->getParameterId() == id && queue->getPointCount() > 0)
                return true;

        return false;
    }

    IParameterChanges& output;
    IParameterChanges* input;
};

// One direction's buses, pointing into the host's buffers from a piece's first sample on.
struct PieceBuses
{
    static constexpr int32 maximumBuses = 16;
    static constexpr int32 maximumChannels = 128;

    std::array<AudioBusBuffers, maximumBuses> buses {};
    std::array<void*, maximumChannels> channels {};

    static bool fits (const AudioBusBuffers* host, int32 numBuses) noexcept
    {
        if (numBuses < 0 || numBuses > maximumBuses || (numBuses > 0 && host == nullptr))
            return false;

        int32 total = 0;

        for (int32 b = 0; b < numBuses; ++b)
        {
            if (host[b].numChannels < 0)
                return false;

            total += host[b].numChannels;
        }

        return total <= maximumChannels;
    }

    AudioBusBuffers* point (AudioBusBuffers* host, int32 numBuses, int32 firstSample, size_t bytesPerSample) noexcept
    {
        if (numBuses == 0)
            return host;

        size_t next = 0;

        for (int32 b = 0; b < numBuses; ++b)
        {
            buses[static_cast<size_t> (b)] = host[b];

            if (host[b].channelBuffers32 == nullptr)
                continue;

            buses[static_cast<size_t> (b)].channelBuffers32 = reinterpret_cast<Sample32**> (&channels[next]);

            for (int32 c = 0; c < host[b].numChannels; ++c)
            {
                auto* hostChannel = reinterpret_cast<char*> (host[b].channelBuffers32[c]);
                channels[next++] =
                    hostChannel != nullptr ? hostChannel + static_cast<size_t> (firstSample) * bytesPerSample : nullptr;
            }
        }

        return buses.data();
    }
};

class GuardedComponent final
    : public Vst3RefCounted<IComponent, IAudioProcessor, IProcessContextRequirements, UnitInfoForwarder, ConnectionPointForwarder>
{
public:
    GuardedComponent (IComponent* wrapped, IAudioProcessor* wrappedProcessor) : inner (wrapped), innerProcessor (wrappedProcessor)
    {
        unitInfo = queried<IUnitInfo> (IUnitInfo_iid);
        connectionPoint = queried<IConnectionPoint> (IConnectionPoint_iid);
        innerContextRequirements = queried<IProcessContextRequirements> (IProcessContextRequirements_iid);
    }

    // Every interface the wrapped component offers a host is answered by this front, so that no
    // host reaches the component past it; only the framework's private interfaces go through.
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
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

        for (const auto* own : { IComponent_iid, IPluginBase_iid, FUnknown_iid })
            if (FUnknownPrivate::iidEqual (queriedIid, own))
                return answer (static_cast<IComponent*> (this));

        return inner->queryInterface (queriedIid, obj);
    }

    uint32 PLUGIN_API getProcessContextRequirements() override { return innerContextRequirements->getProcessContextRequirements(); }

    //==============================================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }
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

    tresult PLUGIN_API setActive (TBool state) override { return inner->setActive (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }

    // Reads the whole stream as the wrapper would, and hands the wrapper exactly those bytes, in a
    // stream of known size, only when it can read them safely.
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        if (state->seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return kResultFalse;

        std::string bytes;
        char chunk[4096];

        for (;;)
        {
            int32 bytesRead = 0;
            const auto status = state->read (chunk, static_cast<int32> (sizeof (chunk)), &bytesRead);

            if (status != kResultTrue || bytesRead <= 0)
                break;

            bytes.append (chunk, static_cast<size_t> (bytesRead));

            if (bytes.size() >= static_cast<size_t> (INT32_MAX))
                return kResultFalse;
        }

        if (! StateFormat::wrapperLayout (bytes.data(), bytes.size()).readable)
            return kResultFalse;

        Vst3MemoryStream checked (bytes.data(), bytes.size());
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

        if (result == kResultOk)
            maximumBlockSize = setup.maxSamplesPerBlock;

        return result;
    }

    tresult PLUGIN_API process (ProcessData& data) override
    {
        std::optional<OutputChangesWithoutHostEdits> outputChanges;
        auto* hostOutputChanges = data.outputParameterChanges;

        if (hostOutputChanges != nullptr)
            data.outputParameterChanges = &outputChanges.emplace (*hostOutputChanges, data.inputParameterChanges);

        const auto announced = maximumBlockSize.load (std::memory_order_relaxed);
        const auto result =
            announced <= 0 || data.numSamples <= announced ? innerProcessor->process (data) : processInPieces (data, announced);
        data.outputParameterChanges = hostOutputChanges;
        return result;
    }

private:
    tresult processInPieces (ProcessData& data, int32 pieceSize)
    {
        const size_t bytesPerSample = data.symbolicSampleSize == kSample64 ? sizeof (Sample64) : sizeof (Sample32);

        if (! PieceBuses::fits (data.inputs, data.numInputs) || ! PieceBuses::fits (data.outputs, data.numOutputs))
            return kResultFalse;

        PieceBuses inputs, outputs;
        std::array<uint64, PieceBuses::maximumBuses> silentThroughout;
        silentThroughout.fill (~uint64 (0));

        tresult result = kResultOk;

        for (int32 start = 0; start < data.numSamples; start += pieceSize)
        {
            const Piece piece { start, std::min (data.numSamples, start + pieceSize), start == 0,
                                start + pieceSize >= data.numSamples };

            ProcessData pieceData = data;
            pieceData.numSamples = piece.end - piece.start;
            pieceData.inputs = inputs.point (data.inputs, data.numInputs, start, bytesPerSample);
            pieceData.outputs = outputs.point (data.outputs, data.numOutputs, start, bytesPerSample);

            std::optional<PieceEvents> events;
            if (data.inputEvents != nullptr)
                pieceData.inputEvents = &events.emplace (*data.inputEvents, piece);

            std::optional<PieceParameterChanges> changes;
            if (data.inputParameterChanges != nullptr)
                pieceData.inputParameterChanges = &changes.emplace (*data.inputParameterChanges, piece);

            ProcessContext context {};
            if (data.processContext != nullptr)
            {
                context = advanced (*data.processContext, start);
                pieceData.processContext = &context;
            }

            const auto pieceResult = innerProcessor->process (pieceData);

            if (pieceResult != kResultOk)
                result = pieceResult;

            for (int32 b = 0; b < data.numOutputs; ++b)
                silentThroughout[static_cast<size_t> (b)] &= pieceData.outputs[b].silenceFlags;
        }

        for (int32 b = 0; b < data.numOutputs; ++b)
            data.outputs[b].silenceFlags = silentThroughout[static_cast<size_t> (b)];

        return result;
    }

    // The play position samples later.
    static ProcessContext advanced (ProcessContext context, int32 samples) noexcept
    {
        context.projectTimeSamples += samples;

        if ((context.state & ProcessContext::kContTimeValid) != 0)
            context.continousTimeSamples += samples;

        if ((context.state & ProcessContext::kProjectTimeMusicValid) != 0 && (context.state & ProcessContext::kTempoValid) != 0
            && context.sampleRate > 0)
            context.projectTimeMusic += samples / context.sampleRate * context.tempo / 60.0;

        return context;
    }

    // One of the wrapped component's interfaces, or nullptr; this front keeps the reference it
    // receives until it goes.
    template <typename Interface>
    Interface* queried (const TUID iid)
    {
        void* face = nullptr;
        return inner->queryInterface (iid, &face) == kResultOk ? static_cast<Interface*> (face) : nullptr;
    }

    ~GuardedComponent() override
    {
        for (FUnknown* face : std::initializer_list<FUnknown*> { innerContextRequirements, connectionPoint, unitInfo })
            if (face != nullptr)
                face->release();

        innerProcessor->release();
        inner->release();
    }

    IComponent* inner;
    IAudioProcessor* innerProcessor;
    IProcessContextRequirements* innerContextRequirements = nullptr;
    std::atomic<int32> maximumBlockSize { 0 };
};
} // namespace

Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* component)
{
    if (component == nullptr)
        return nullptr;

    void* processor = nullptr;

    if (component->queryInterface (IAudioProcessor_iid, &processor) != kResultOk || processor == nullptr)
        return component;

    return new GuardedComponent (component, static_cast<IAudioProcessor*> (processor));
}
