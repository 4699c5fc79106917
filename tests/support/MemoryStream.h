/*
 * Adds writing to the inherited read stream: each write copies at the current position,
 * overwriting or extending the byte buffer, then advances the position, and setStreamSize resizes
 * that buffer directly.
 */
#pragma once

#include "vst3/Vst3ReadStream.h"

#include <algorithm>
#include <cstring>

namespace test_support
{
// A growable in-memory stream, as hosts hand to IComponent::getState and setState: the plug-in's
// read-only stream with writing added.
class MemoryStream final : public Vst3ReadStream
{
public:
    using Vst3ReadStream::Vst3ReadStream;

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;

        // The buffer only grows when the write runs past its end: with 10 bytes and position 8,
        // writing 4 resizes to 12, while a write that stays inside leaves the size as it is.
        bytes.resize (std::max (bytes.size(), position + static_cast<size_t> (numBytes)));
        std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (numBytes));
        position += static_cast<size_t> (numBytes);

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override
    {
        // A negative size clamps to an empty stream rather than wrapping to a huge size_t.
        bytes.resize (static_cast<size_t> (std::max<Steinberg::int64> (0, size)));
        return Steinberg::kResultOk;
    }
};
} // namespace test_support
