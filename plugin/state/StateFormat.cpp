#include "state/StateFormat.h"

#include <cstdint>
#include <cstring>

namespace
{
// Value type markers of juce::var's binary form.
enum Marker : unsigned char
{
    intMarker = 1,
    boolTrueMarker = 2,
    boolFalseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9
};

// The smallest encodings: a property is a one-character name and a void value; a child is a
// one-character type with no properties and no children; an array element is a void value.
constexpr std::size_t minimumPropertyBytes = 2 + 1;
constexpr std::size_t minimumChildBytes = 2 + 1 + 1;
constexpr std::size_t minimumElementBytes = 1;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), so that two different
// byte strings never decode to the same text.
bool isStrictUtf8 (const unsigned char* text, std::size_t length) noexcept
{
    for (std::size_t i = 0; i < length;)
    {
        const unsigned char lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the allowed range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (length - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;

        for (std::size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

class Walker
{
public:
    Walker (const unsigned char* bytes, std::size_t size) noexcept : data (bytes), end (size) {}

    bool tree (int depth) noexcept
    {
        std::size_t typeLength = 0;

        if (depth > StateFormat::maximumDepth || ! name (typeLength))
            return false;

        std::size_t numProperties = 0;

        if (! count (numProperties, minimumPropertyBytes))
            return false;

        for (std::size_t i = 0; i < numProperties; ++i)
        {
            std::size_t nameLength = 0;

            if (! name (nameLength) || ! value (depth))
                return false;
        }

        std::size_t numChildren = 0;

        if (! count (numChildren, minimumChildBytes))
            return false;

        for (std::size_t i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

    bool isAtEnd() const noexcept { return position == end; }

private:
    std::size_t remaining() const noexcept { return end - position; }

    // A NUL-terminated string; length excludes the terminator.
    bool string (std::size_t& length) noexcept
    {
        const void* terminator = std::memchr (data + position, 0, remaining());

        if (terminator == nullptr)
            return false;

        length = static_cast<std::size_t> (static_cast<const unsigned char*> (terminator) - (data + position));
        position += length + 1;
        return true;
    }

    // A type or property name: the framework keeps these in a process-wide pool of names, where a
    // name that is not valid text could stand for an earlier, different one. Never empty.
    bool name (std::size_t& length) noexcept
    {
        const auto start = position;
        return string (length) && length > 0 && isStrictUtf8 (data + start, length);
    }

    // OutputStream::writeCompressedInt: a byte holding the sign and the number of little-endian
    // bytes that follow (at most four). Counts and sizes are never negative.
    bool compressedInt (std::size_t& result) noexcept
    {
        if (remaining() < 1)
            return false;

        const unsigned char header = data[position++];
        const std::size_t numBytes = header & 0x7fu;

        if ((header & 0x80u) != 0 || numBytes > 4 || remaining() < numBytes)
            return false;

        std::uint32_t value = 0;

        for (std::size_t i = 0; i < numBytes; ++i)
            value |= static_cast<std::uint32_t> (data[position + i]) << (8 * i);

        position += numBytes;

        if (value > 0x7fffffffu)
            return false;

        result = value;
        return true;
    }

    // A count of items that each take at least minimumItemBytes must fit in what is left.
    bool count (std::size_t& result, std::size_t minimumItemBytes) noexcept
    {
        return compressedInt (result) && result <= remaining() / minimumItemBytes;
    }

    // var::writeToStream: a size (marker plus payload; 0 for void), the marker, the payload.
    bool value (int depth) noexcept
    {
        std::size_t size = 0;

        if (! compressedInt (size) || size > remaining())
            return false;

        if (size == 0)
            return true;

        const std::size_t payloadEnd = position + size;
        const unsigned char marker = data[position++];
        const std::size_t payload = size - 1;

        switch (marker)
        {
            case intMarker:
                return skip (payload, 4);
            case int64Marker:
            case doubleMarker:
                return skip (payload, 8);
            case boolTrueMarker:
            case boolFalseMarker:
            case undefinedMarker:
                return payload == 0;
            case stringMarker:
            case binaryMarker:
                position = payloadEnd;
                return true;
            case arrayMarker:
                return array (depth + 1, payloadEnd);
            default:
                return false;
        }
    }

    bool skip (std::size_t payload, std::size_t expected) noexcept
    {
        if (payload != expected)
            return false;

        position += payload;
        return true;
    }

    // The elements must fill the array's payload exactly.
    bool array (int depth, std::size_t payloadEnd) noexcept
    {
        if (depth > StateFormat::maximumDepth)
            return false;

        const std::size_t outerEnd = end;
        end = payloadEnd;

        std::size_t numElements = 0;
        bool ok = count (numElements, minimumElementBytes);

        for (std::size_t i = 0; ok && i < numElements; ++i)
            ok = value (depth);

        ok = ok && isAtEnd();
        end = outerEnd;
        return ok;
    }

    const unsigned char* data;
    std::size_t end;
    std::size_t position = 0;
};
} // namespace

bool StateFormat::isCompleteTree (const void* data, std::size_t numBytes) noexcept
{
    if (data == nullptr || numBytes == 0)
        return false;

    Walker walker (static_cast<const unsigned char*> (data), numBytes);
    return walker.tree (1) && walker.isAtEnd();
}

StateFormat::WrapperLayout StateFormat::wrapperLayout (const void* data, std::size_t numBytes) noexcept
{
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr std::size_t markerBytes = sizeof (marker) - 1;
    constexpr std::size_t sizeFieldBytes = 8;

    WrapperLayout layout;

    if (data == nullptr || numBytes == 0 || numBytes >= sizeLimit)
        return layout;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (numBytes < markerBytes + sizeFieldBytes || std::memcmp (bytes + numBytes - markerBytes, marker, markerBytes) != 0)
    {
        layout.readable = true;
        layout.pluginBytes = numBytes;
        return layout;
    }

    std::uint64_t treeBytes = 0;

    for (std::size_t i = 0; i < sizeFieldBytes; ++i)
        treeBytes |= static_cast<std::uint64_t> (bytes[numBytes - markerBytes - sizeFieldBytes + i]) << (8 * i);

    // The wrapper steps back over the marker, the size, the tree and the 8 bytes before it.
    const auto trailerOverhead = markerBytes + 2 * sizeFieldBytes;

    if (numBytes < trailerOverhead || treeBytes > numBytes - trailerOverhead)
        return layout;

    const auto tree = static_cast<std::size_t> (treeBytes);
    const auto treeStart = numBytes - markerBytes - sizeFieldBytes - tree;

    if (tree > 0 && ! isCompleteTree (bytes + treeStart, tree))
        return layout;

    layout.readable = true;
    layout.pluginBytes = numBytes - trailerOverhead - tree;
    return layout;
}
