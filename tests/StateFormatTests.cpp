// The check of saved-state bytes before they are parsed: everything the framework writes passes,
// and crafted bytes whose counts, sizes or depth the framework's reader would trust are refused
// before they can make it loop, allocate or recurse without end.
#include "PluginProcessor.h"
#include "state/StateFormat.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Copies the block's bytes into a vector, so states the framework writes can be joined with
// hand-written bytes and compared with them.
Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// Vector forms of the shared helpers' blocks, so they can go into concat and be compared with the
// other cases.
Bytes serialise (const juce::ValueTree& tree) { return toBytes (test_support::serialise (tree)); }
Bytes savedState (GrainProcessor& processor) { return toBytes (test_support::saveState (processor)); }

// Every verdict in these tests comes from this one call, with the vector's pointer and its byte
// count.
bool check (const Bytes& bytes) { return StateFormat::isCompleteTree (bytes.data(), bytes.size()); }

// Little helpers that write the binary format by hand, the way a damaged file could look.
void appendString (Bytes& out, const std::string& text)
{
    // The format's strings end at a zero byte, so a text holding a zero byte of its own would be
    // cut there.
    out.insert (out.end(), text.begin(), text.end());
    out.push_back (0);
}

// Writes a count byte saying how many little-endian bytes follow, with 0x80 added for a negative
// value. For example, 300 is 0x12C and is written as 02 2C 01, and with negative set the first
// byte is 0x82. A 32-bit value needs at most four bytes, which is the size of the buffer.
void appendCompressed (Bytes& out, std::uint32_t value, bool negative = false)
{
    unsigned char bytes[4];
    unsigned char count = 0;

    // The loop stops once the remaining bits are zero, so no high zero bytes are written, and a
    // value of 0 becomes the single byte 00.
    for (auto v = value; v > 0; v >>= 8)
        bytes[count++] = static_cast<unsigned char> (v);

    out.push_back (static_cast<unsigned char> (count | (negative ? 0x80 : 0)));
    out.insert (out.end(), bytes, bytes + count);
}

// Each int keeps only its low eight bits, so 0xff and 'a' go in as single bytes.
Bytes bytes (std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back (static_cast<unsigned char> (v));
    return out;
}

// The parts are joined in the order given, which is the order the reader meets them.
Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert (out.end(), part.begin(), part.end());
    return out;
}

Bytes text (const std::string& value)
{
    Bytes out;
    appendString (out, value);
    return out;
}

Bytes compressed (std::uint32_t value, bool negative = false)
{
    Bytes out;
    appendCompressed (out, value, negative);
    return out;
}

// A root of type "PARAMETERS" with one property "p" whose value is the given encoded var.
Bytes treeWithValue (const Bytes& encodedValue)
{
    // The value passed in starts with its own size field. The property count of 1 makes the reader
    // expect exactly one name and value pair, and the closing 0 is the child count.
    return concat ({ text ("PARAMETERS"), compressed (1), text ("p"), encodedValue, compressed (0) });
}

// Arrays nested depth deep around a void value, written from the outside in without recursion.
Bytes nestedArrays (int depth)
{
    // A compressed value takes one count byte plus its significant bytes. So 1 takes 2 bytes, 300
    // takes 3, and 0 takes 1.
    const auto lengthOf = [] (size_t value) { return compressed (static_cast<std::uint32_t> (value)).size(); };

    // Level 0 is the innermost void value (one zero byte); level d is its size field, the array
    // marker, an element count of one and level d - 1. sizes[d] is what the size field says.
    std::vector<size_t> sizes (static_cast<size_t> (depth) + 1, 0);
    // totals[d] is the full length of level d, its size field included. Level 0 is the single void
    // byte, so every entry starts at 1.
    std::vector<size_t> totals (static_cast<size_t> (depth) + 1, 1);

    for (size_t d = 1; d < sizes.size(); ++d)
    {
        // Each level is one marker byte, the two-byte element count, and the whole inner level.
        // For depth 2: sizes[1] = 1 + 2 + 1 = 4 and totals[1] = 2 + 4 = 6; sizes[2] = 1 + 2 + 6 =
        // 9 and totals[2] = 2 + 9 = 11.
        sizes[d] = 1 + lengthOf (1) + totals[d - 1];
        totals[d] = lengthOf (sizes[d]) + sizes[d];
    }

    Bytes out;
    // One allocation of the outermost total, so two hundred thousand levels are written without
    // regrowing the vector.
    out.reserve (totals.back());

    // Writes the headers from the outermost level inward. For depth 2 the bytes are 01 09 07 01
    // 01, then 01 04 07 01 01, then the final 00, which is the 11 bytes totals[2] predicts. With
    // depth 0 the loop does not run at all.
    for (size_t d = sizes.size() - 1; d >= 1; --d)
    {
        appendCompressed (out, static_cast<std::uint32_t> (sizes[d]));
        out.push_back (7);
        appendCompressed (out, 1);
    }

    out.push_back (0);
    return treeWithValue (out);
}

// A chain of children depth levels deep, root included.
juce::ValueTree childChain (int depth)
{
    // A depth of 1 gives the root alone, and each pass adds one level below the last one.
    juce::ValueTree root ("PARAMETERS");
    auto parent = root;

    for (int level = 1; level < depth; ++level)
    {
        juce::ValueTree child ("C");
        parent.appendChild (child, nullptr);
        // juce::ValueTree is a shared handle, so moving parent down the chain still builds the
        // tree that root refers to.
        parent = child;
    }

    return root;
}
} // namespace

TEST (StateFormat, EverythingTheFrameworkWritesPasses)
{
    std::vector<std::pair<std::string, Bytes>> cases;

    // The default state, then the saved state after each program, so every preset's values are
    // covered.
    GrainProcessor processor;
    cases.emplace_back ("default state", savedState (processor));

    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        processor.setCurrentProgram (program);
        cases.emplace_back ("program " + std::to_string (program), savedState (processor));
    }

    // The length is given explicitly because the bytes start with a zero, which a C string would
    // stop at.
    juce::MemoryBlock binary ("\0\1\2\3", 4);
    // The nested array holds a void, a double, a string and an empty binary block, so array
    // elements of several types and two levels of nesting are read.
    juce::Array<juce::var> inner { 1, juce::var(), "x" };
    juce::Array<juce::var> outer { juce::var (inner), 2.5, juce::var (juce::MemoryBlock()) };

    juce::ValueTree everyType ("PARAMETERS");
    everyType.setProperty ("int", 42, nullptr);
    everyType.setProperty ("negative", -7, nullptr);
    everyType.setProperty ("int64", juce::int64 (1) << 40, nullptr);
    everyType.setProperty ("true", true, nullptr);
    everyType.setProperty ("false", false, nullptr);
    everyType.setProperty ("double", 0.125, nullptr);
    // NaN is stored as a double like any other, and the check is expected to accept it.
    everyType.setProperty ("nan", std::nan (""), nullptr);
    // A non-ASCII UTF-8 string, so valid multi-byte sequences must pass the UTF-8 check that
    // refuses the malformed ones below.
    everyType.setProperty ("string", juce::String (juce::CharPointer_UTF8 ("gr\xc3\xa4in")), nullptr);
    everyType.setProperty ("empty", juce::String(), nullptr);
    everyType.setProperty ("binary", binary, nullptr);
    everyType.setProperty ("array", outer, nullptr);
    everyType.setProperty ("undefined", juce::var::undefined(), nullptr);
    everyType.setProperty ("void", juce::var(), nullptr);
    // A property name made of multi-byte UTF-8 sequences of different lengths, which must all be
    // accepted as valid.
    everyType.setProperty (juce::Identifier (juce::String (juce::CharPointer_UTF8 ("gr\xc3\xa4in\xe2\x80\xa6\xf0\x9f\x8e\xb5"))),
                           1, nullptr);
    everyType.appendChild (juce::ValueTree ("PARAM", { { "id", "volume" }, { "value", -3.0 } }), nullptr);
    cases.emplace_back ("every value type", serialise (everyType));

    // The chain counts the root as one level. The nested arrays also sit inside the root tree, so
    // maximumDepth - 1 arrays reach the same limit; the refused cases go one level past it.
    cases.emplace_back ("children at the deepest accepted level", serialise (childChain (StateFormat::maximumDepth)));
    cases.emplace_back ("arrays at the deepest accepted level", nestedArrays (StateFormat::maximumDepth - 1));

    for (const auto& [name, data] : cases)
        EXPECT_TRUE (check (data)) << name;
}

TEST (StateFormat, CraftedCountsSizesAndDepthsAreRefusedAndChangeNothing)
{
    // Saved at program 2, while the processor below sits at program 3, so restoring this state at
    // the end makes a visible change.
    const Bytes valid = []
    {
        GrainProcessor source;
        source.setCurrentProgram (2);
        return savedState (source);
    }();

    // The largest positive 32-bit int: a count this large, taken on trust, would make the reader
    // loop or allocate that many times.
    const auto huge = 0x7fffffffu;
    // Several cases are just one byte wrong. A count byte of 5 claims more bytes than the four a
    // count can have. Four 0xff bytes are above the int range. A count byte with 0x80 set is
    // negative. A count of 1 with no bytes behind it runs out of data.
    std::vector<std::pair<std::string, Bytes>> cases {
        { "huge property count", concat ({ text ("PARAMETERS"), compressed (huge) }) },
        { "huge child count", concat ({ text ("PARAMETERS"), compressed (0), compressed (huge) }) },
        { "property count one past the data", concat ({ text ("PARAMETERS"), compressed (1) }) },
        { "child count one past the data", concat ({ text ("PARAMETERS"), compressed (0), compressed (1) }) },
        { "huge array count", treeWithValue (concat ({ compressed (6), bytes ({ 7 }), compressed (huge) })) },
        { "binary size beyond the data", treeWithValue (concat ({ compressed (huge), bytes ({ 8, 1, 2, 3 }) })) },
        { "string size beyond the data", treeWithValue (concat ({ compressed (1000), bytes ({ 5, 'a', 0 }) })) },
        { "negative property count", concat ({ text ("PARAMETERS"), compressed (3, true), compressed (0) }) },
        { "negative value size", treeWithValue (compressed (9, true)) },
        { "count of five bytes", concat ({ text ("PARAMETERS"), bytes ({ 5, 1, 0, 0, 0, 0 }), compressed (0) }) },
        { "count above the int range", concat ({ text ("PARAMETERS"), bytes ({ 4, 0xff, 0xff, 0xff, 0xff }), compressed (0) }) },
        { "integer of the wrong size", treeWithValue (concat ({ compressed (9), bytes ({ 1, 1, 2, 3, 4, 5, 6, 7, 8 }) })) },
        { "boolean with a payload", treeWithValue (concat ({ compressed (2), bytes ({ 2, 0 }) })) },
        { "unknown value type", treeWithValue (concat ({ compressed (2), bytes ({ 10, 0 }) })) },
        { "array elements past its size",
          treeWithValue (concat ({ compressed (3), bytes ({ 7 }), compressed (2), bytes ({ 0, 0 }) })) },
        { "empty type", concat ({ text (""), compressed (0), compressed (0) }) },
        { "type that is not UTF-8", concat ({ text ("PAR\xc1M"), compressed (0), compressed (0) }) },
        { "overlong property name",
          concat ({ text ("PARAMETERS"), compressed (1), text ("\xc1\x81"), compressed (0), compressed (0) }) },
        { "surrogate in a property name",
          concat ({ text ("PARAMETERS"), compressed (1), text ("\xed\xa0\x80"), compressed (0), compressed (0) }) },
        { "cut-off character in a child type",
          concat ({ text ("PARAMETERS"), compressed (0), compressed (1), text ("P\xe2\x80"), compressed (0), compressed (0) }) },
        { "empty property name", concat ({ text ("PARAMETERS"), compressed (1), text (""), compressed (0), compressed (0) }) },
        { "unterminated type", bytes ({ 'P', 'A', 'R' }) },
        { "children one level too deep", serialise (childChain (StateFormat::maximumDepth + 1)) },
        { "arrays one level too deep", nestedArrays (StateFormat::maximumDepth) },
        { "arrays two hundred thousand levels deep", nestedArrays (200000) },
        { "trailing byte", concat ({ valid, bytes ({ 0 }) }) },
    };

    // Every seventh prefix length, from 1 byte up to one byte short of the whole, must be refused
    // as incomplete.
    for (size_t cut = 1; cut < valid.size(); cut += 7)
        cases.emplace_back ("cut to " + std::to_string (cut) + " bytes", Bytes (valid.begin(), valid.begin() + (long) cut));

    GrainProcessor processor;
    processor.setCurrentProgram (3);
    // The baseline bytes: each refused case must leave the saved state identical to these, program
    // included.
    const auto before = savedState (processor);

    for (const auto& [name, data] : cases)
    {
        EXPECT_FALSE (check (data)) << name;

        // Refused bytes are also handed to the processor itself, so the processor's own restore
        // path must reject them without changing anything.
        processor.setStateInformation (data.data(), static_cast<int> (data.size()));
        EXPECT_EQ (savedState (processor), before) << name;
    }

    // The untouched state itself is taken.
    processor.setStateInformation (valid.data(), static_cast<int> (valid.size()));
    // Restoring and saving again gives back the same bytes, so the rejections above did not come
    // from refusing everything.
    EXPECT_EQ (savedState (processor), valid);
}

// Damaged copies of real states: whatever the check lets through, the framework's reader consumes
// exactly, and no restore ever leaves a parameter outside its range.
TEST (StateFormat, AcceptedBytesAreExactlyWhatTheFrameworkReads)
{
    GrainProcessor source;
    source.setCurrentProgram (1);
    const auto valid = savedState (source);

    GrainProcessor processor;
    // A fixed seed makes the damaged copies the same on every run, and the trial number in a
    // failure message identifies the one that failed.
    juce::Random random (909);
    int accepted = 0;

    for (int trial = 0; trial < 3000; ++trial)
    {
        auto data = valid;

        // One to four edits per copy, since the loop runs 1 + nextInt (4) times. Deletions and
        // insertions shift everything after them, while replacements and bit flips keep the
        // layout.
        for (int flips = 1 + random.nextInt (4); --flips >= 0;)
        {
            // The index is drawn from the current size, which earlier deletions and insertions
            // have already changed.
            const auto index = static_cast<size_t> (random.nextInt (static_cast<int> (data.size())));

            switch (random.nextInt (4))
            {
                case 0:
                    data[index] = static_cast<unsigned char> (random.nextInt (256));
                    break;
                case 1:
                    data[index] ^= static_cast<unsigned char> (1 << random.nextInt (8));
                    break;
                case 2:
                    data.erase (data.begin() + (long) index);
                    break;
                default:
                    data.insert (data.begin() + (long) index, static_cast<unsigned char> (random.nextInt (256)));
                    break;
            }
        }

        if (check (data))
        {
            ++accepted;
            juce::MemoryInputStream stream (data.data(), data.size(), false);
            juce::ValueTree::readFromStream (stream);
            // An exhausted stream means the framework's reader stopped at the very last byte, so
            // the check and the reader agree on where the tree ends.
            ASSERT_TRUE (stream.isExhausted()) << trial;
        }

        // Every copy is restored, accepted or not, and afterwards each plain value must be finite
        // and inside its parameter's range.
        processor.setStateInformation (data.data(), static_cast<int> (data.size()));

        const auto values = test_support::plainValues (processor);

        for (int i = 0; i < Params::numParameters; ++i)
        {
            const auto* id = Params::allIds[static_cast<size_t> (i)];
            const float value = values[static_cast<size_t> (i)];
            const auto range = processor.apvts.getParameterRange (id);
            ASSERT_TRUE (std::isfinite (value) && value >= range.start && value <= range.end) << trial << " " << id;
        }
    }

    // Flipping bits inside the stored numbers keeps the layout, so a good share passes.
    EXPECT_GT (accepted, 100);
}

// The framework's wrapper appends data of its own to the plug-in's state; the layout check finds
// the plug-in's part and refuses trailers the wrapper would read outside the block or parse blindly.
TEST (StateFormat, WrapperLayoutFindsThePluginsPartAndRefusesTrailersThatDoNotFit)
{
    GrainProcessor source;
    const auto plugin = savedState (source);

    juce::ValueTree wrapperData ("JUCEPrivateData");
    wrapperData.setProperty ("Bypass", false, nullptr);
    const auto tree = serialise (wrapperData);

    // An eight-byte little-endian size; for example, 300 is written as 2C 01 followed by six zero
    // bytes.
    const auto sizeField = [] (std::uint64_t value)
    {
        Bytes out;
        for (int i = 0; i < 8; ++i)
            out.push_back (static_cast<unsigned char> (value >> (8 * i)));
        return out;
    };

    const auto marker = [] { return Bytes ({ 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a' }); };
    // The layout the wrapper appends behind the plug-in's bytes: eight zero bytes, the wrapper's
    // tree, the size claimed for that tree, and the 15-byte marker.
    const auto withTrailer = [&] (const Bytes& front, const Bytes& wrapperTree, std::uint64_t claimedSize) {
        return concat ({ front, sizeField (0), wrapperTree, sizeField (claimedSize), marker() });
    };

    // A tree whose property count is huge while no property bytes follow it.
    const auto brokenTree = concat ({ text ("JUCEPrivateData"), compressed (0x7fffffffu) });

    struct Case
    {
        std::string name;
        Bytes data;
        bool readable;
        // pluginBytes is checked only when readable is expected; otherwise the value is 0 and
        // ignored.
        size_t pluginBytes;
    };

    // In "marker inside", one extra byte means the marker no longer ends the block, so the whole
    // block counts as plug-in bytes. That is plugin + 8 + tree + 8 + 15 + 1, which is
    // plugin.size() + tree.size() + 32. "Size of the whole block" claims plugin + tree + 31, which
    // reaches back past the start of the block.
    const std::vector<Case> cases {
        { "plug-in bytes only", plugin, true, plugin.size() },
        { "as the wrapper saves", withTrailer (plugin, tree, tree.size()), true, plugin.size() },
        { "no plug-in bytes", withTrailer ({}, tree, tree.size()), true, 0 },
        { "empty wrapper tree", withTrailer (plugin, {}, 0), true, plugin.size() },
        { "marker inside, not at the end", concat ({ withTrailer (plugin, tree, tree.size()), bytes ({ 0 }) }), true,
          plugin.size() + tree.size() + 32 },
        { "size one beyond the block", withTrailer ({}, tree, tree.size() + 1), false, 0 },
        { "size of the whole block", withTrailer (plugin, tree, plugin.size() + tree.size() + 31), false, 0 },
        { "size that wraps around", withTrailer (plugin, tree, ~std::uint64_t (0)), false, 0 },
        { "size and marker only", concat ({ sizeField (0), marker() }), false, 0 },
        { "wrapper tree with a count beyond its bytes", withTrailer (plugin, brokenTree, brokenTree.size()), false, 0 },
        { "wrapper tree size one byte too long", withTrailer (plugin, tree, tree.size() + 1), false, 0 },
        { "nothing", {}, false, 0 },
    };

    for (const auto& [name, data, readable, pluginBytes] : cases)
    {
        const auto layout = StateFormat::wrapperLayout (data.data(), data.size());
        EXPECT_EQ (layout.readable, readable) << name;

        if (readable)
            EXPECT_EQ (layout.pluginBytes, pluginBytes) << name;
    }
}
