/*
 * Keeps its own copy of a byte block in a std::string together with a read position: read copies
 * from the position and moves it on, seek and tell move and report it, and getStreamSize gives the
 * whole length. Writing and resizing are refused. A query for FUnknown returns the IBStream base,
 * and the reference counts do nothing, so the stream lives exactly as long as its owner keeps it.
 */
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <string>

// An in-memory stream of known size that can be read and not written, as the guards hand the
// framework's wrapper a state they have checked. A test host derives a writable one from it.
class Vst3ReadStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    Vst3ReadStream() = default;
    // Copies the size bytes at data, so the caller's buffer need not outlive the stream.
    Vst3ReadStream (const void* data, size_t size) : bytes (static_cast<const char*> (data), size) {}
    virtual ~Vst3ReadStream() = default;

    const std::string& data() const noexcept { return bytes; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream_iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown_iid))
        {
            *obj = static_cast<Steinberg::IBStream*> (this);
            return Steinberg::kResultOk;
        }

        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream_iid))
        {
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the stack of its user; whoever it is lent to may take references but must not keep it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        // Clamps instead of failing: position may lie past the end after a seek, and a negative
        // numBytes counts as zero. With 10 bytes at position 6, a request for 8 gives count 4 and
        // leaves position at 10; at position 14 available is 0.
        const auto available = bytes.size() - std::min (bytes.size(), position);
        const auto count = std::min (available, static_cast<size_t> (std::max (0, numBytes)));
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<Steinberg::int32> (count);

        // Reports success even for a short or empty read; only numBytesRead tells the caller how
        // much arrived.
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        return Steinberg::kNotImplemented;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        // Any mode other than set or current is taken as from the end: with 100 bytes, seek (-10,
        // kIBSeekEnd) lands at 90.
        const auto base = mode == kIBSeekSet   ? 0
                          : mode == kIBSeekCur ? static_cast<Steinberg::int64> (position)
                                               : static_cast<Steinberg::int64> (bytes.size());
        const auto target = base + pos;

        // Only a target before the start is refused, leaving position unchanged; one past the end
        // is kept, and later reads then give zero bytes.
        if (target < 0)
            return Steinberg::kResultFalse;

        position = static_cast<size_t> (target);

        if (result != nullptr)
            *result = target;

        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = static_cast<Steinberg::int64> (position);

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = static_cast<Steinberg::int64> (bytes.size());
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

protected:
    std::string bytes;
    size_t position = 0;
};
