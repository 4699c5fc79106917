#pragma once

#include <cstddef>

// A check of saved-state bytes before the framework parses them. juce::ValueTree::readFromData
// trusts every count in the stream: a property, child or array count of two billion makes it loop
// that often or reserve gigabytes, and nested arrays or trees recurse as deep as the bytes say.
// isCompleteTree walks the same binary format (juce::ValueTree::writeToStream) without building
// anything, in time linear in the size and with recursion no deeper than maximumDepth, and accepts
// only bytes that form exactly one complete tree: every count fits in the bytes left, every value
// has the size its type needs, every type and property name is non-empty, valid UTF-8, nothing is
// cut off and nothing follows. Everything the framework writes for a tree up to that depth with
// such names passes. Pure function, any thread, no allocation.
struct StateFormat
{
    // Trees and arrays nested deeper than this are refused; a saved state is two levels deep.
    static constexpr int maximumDepth = 16;

    // The framework hands a state's size around as an int: a state this long or longer is refused
    // before anything reads it.
    static constexpr std::size_t sizeLimit = 0x7fffffff;

    static bool isCompleteTree (const void* data, std::size_t numBytes) noexcept;

    // A component state as the framework's VST3 wrapper saves it: the plug-in's bytes, then 8 zero
    // bytes, a tree of the wrapper's own, that tree's size as 8 little-endian bytes and the text
    // "JUCEPrivateData". States without that text are all plug-in bytes. The wrapper (JUCE 7.0.5)
    // takes the size from the bytes without comparing it with what it was given, and parses its
    // tree with the trusting reader: a size that does not fit makes it read outside the block, and
    // a broken tree makes it loop or allocate for as long as its counts say.
    struct WrapperLayout
    {
        bool readable = false;       // the wrapper can restore these bytes without harm
        std::size_t pluginBytes = 0; // how many leading bytes it hands to setStateInformation
    };

    static WrapperLayout wrapperLayout (const void* data, std::size_t numBytes) noexcept;
};
