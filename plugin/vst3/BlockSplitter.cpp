#include "vst3/BlockSplitter.h"

#include "vst3/Vst3Lent.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <optional>

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;
using vst3_guard::Lent;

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

// Finds the items of one of the host's lists (its events, or one parameter's points) that fall in
// a piece. The wrapper reads them in order, so the lookup keeps its place: reading all of a piece's
// items takes one pass over the host's list, and the count is taken once.
class PieceLookup
{
public:
    explicit PieceLookup (Piece pieceOfBlock) noexcept : piece (pieceOfBlock) {}

    // offsetOf (i) gives the sample offset of the host's item i, or nothing if it cannot be read.
    template <typename OffsetOf>
    int32 count (int32 hostCount, OffsetOf offsetOf)
    {
        if (numInPiece < 0)
        {
            numInPiece = 0;

            for (int32 i = 0; i < hostCount; ++i)
                if (const auto offset = offsetOf (i); offset.has_value() && piece.holds (*offset))
                    ++numInPiece;
        }

        return numInPiece;
    }

    // The host's index of the piece's item at index, or -1 if the piece has no such item.
    template <typename OffsetOf>
    int32 hostIndexOf (int32 index, int32 hostCount, OffsetOf offsetOf)
    {
        if (index < 0)
            return -1;

        if (index < lastIndex)
            lastIndex = lastHostIndex = -1;

        for (int32 i = lastHostIndex + 1; lastIndex < index && i < hostCount; ++i)
        {
            if (const auto offset = offsetOf (i); offset.has_value() && piece.holds (*offset))
            {
                ++lastIndex;
                lastHostIndex = i;
            }
        }

        return lastIndex == index ? lastHostIndex : -1;
    }

    // An offset in the host's block as an offset in the piece.
    int32 withinPiece (int32 offset) const noexcept { return std::max (0, offset - piece.start); }

private:
    Piece piece;
    int32 numInPiece = -1;
    int32 lastIndex = -1;
    int32 lastHostIndex = -1;
};

// The host's events that fall in one piece, with offsets from the piece's start.
class PieceEvents final : public Lent<IEventList>
{
public:
    PieceEvents (IEventList& hostEvents, Piece pieceOfBlock) : Lent (IEventList_iid), host (hostEvents), lookup (pieceOfBlock) {}

    int32 PLUGIN_API getEventCount() override
    {
        return lookup.count (host.getEventCount(), [this] (int32 i) { return offsetOf (i); });
    }

    tresult PLUGIN_API getEvent (int32 index, Event& e) override
    {
        const auto hostIndex = lookup.hostIndexOf (index, host.getEventCount(), [this] (int32 i) { return offsetOf (i); });

        if (hostIndex < 0 || host.getEvent (hostIndex, e) != kResultOk)
            return kResultFalse;

        e.sampleOffset = lookup.withinPiece (e.sampleOffset);
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Event&) override { return kResultFalse; }

private:
    std::optional<int32> offsetOf (int32 i)
    {
        Event event {};
        return host.getEvent (i, event) == kResultOk ? std::optional<int32> (event.sampleOffset) : std::nullopt;
    }

    IEventList& host;
    PieceLookup lookup;
};

// One parameter's points that fall in one piece, with offsets from the piece's start.
class PieceQueue final : public Lent<IParamValueQueue>
{
public:
    PieceQueue() : Lent (IParamValueQueue_iid) {}

    void show (IParamValueQueue* hostQueue, Piece pieceOfBlock) noexcept
    {
        host = hostQueue;
        lookup = PieceLookup (pieceOfBlock);
    }

    ParamID PLUGIN_API getParameterId() override { return host->getParameterId(); }
    int32 PLUGIN_API getPointCount() override
    {
        return lookup.count (host->getPointCount(), [this] (int32 i) { return offsetOf (i); });
    }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& value) override
    {
        const auto hostIndex = lookup.hostIndexOf (index, host->getPointCount(), [this] (int32 i) { return offsetOf (i); });

        if (hostIndex < 0 || host->getPoint (hostIndex, sampleOffset, value) != kResultOk)
            return kResultFalse;

        sampleOffset = lookup.withinPiece (sampleOffset);
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32, ParamValue, int32&) override { return kResultFalse; }

private:
    std::optional<int32> offsetOf (int32 i)
    {
        int32 offset = 0;
        ParamValue value = 0;
        return host->getPoint (i, offset, value) == kResultOk ? std::optional<int32> (offset) : std::nullopt;
    }

    IParamValueQueue* host = nullptr;
    PieceLookup lookup { Piece {} };
};

// The host's parameter changes that fall in one piece. Each queue handed out is a view kept in a
// ring, which allocates nothing on the audio thread; a view stays valid until the ring comes round
// to it again.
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
    // JUCE 7.0.5's wrapper reads each queue to its end before it asks for the next, so one view
    // would do; the ring lets a reader hold this many queues at once.
    static constexpr size_t queuesHeldAtOnce = 32;
    std::array<PieceQueue, queuesHeldAtOnce> queues;
    uint32 next = 0;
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

// The play position samples later.
ProcessContext advanced (ProcessContext context, int32 samples) noexcept
{
    context.projectTimeSamples += samples;

    if ((context.state & ProcessContext::kContTimeValid) != 0)
        context.continousTimeSamples += samples;

    if ((context.state & ProcessContext::kProjectTimeMusicValid) != 0 && (context.state & ProcessContext::kTempoValid) != 0
        && context.sampleRate > 0)
        context.projectTimeMusic += samples / context.sampleRate * context.tempo / 60.0;

    return context;
}
} // namespace

tresult processInPieces (IAudioProcessor& processor, ProcessData& data, int32 pieceSize)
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

        const auto pieceResult = processor.process (pieceData);

        if (pieceResult != kResultOk)
            result = pieceResult;

        for (int32 b = 0; b < data.numOutputs; ++b)
            silentThroughout[static_cast<size_t> (b)] &= pieceData.outputs[b].silenceFlags;
    }

    for (int32 b = 0; b < data.numOutputs; ++b)
        data.outputs[b].silenceFlags = silentThroughout[static_cast<size_t> (b)];

    return result;
}
