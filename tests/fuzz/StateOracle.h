#pragma once

// What the state fuzzers require after every input: every parameter finite and inside its range;
// bytes the processor must refuse leave every parameter exactly as it was; bytes it takes set each
// parameter they give a number for and leave the others. Whether bytes are to be taken is decided
// here from the format (one complete "PARAMETERS" tree whose serialisation is exactly those bytes),
// not by asking the processor. A broken rule aborts, so libFuzzer keeps the input.
#include "PluginProcessor.h"
#include "state/StateFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace state_oracle
{
using Values = std::map<juce::String, float>;

[[noreturn]] inline void fail (const char* rule, const juce::String& detail = {})
{
    std::fprintf (stderr, "\nState rule broken: %s %s\n", rule, detail.toRawUTF8());
    std::abort();
}

inline void require (bool condition, const char* rule, const juce::String& detail = {})
{
    if (! condition)
        fail (rule, detail);
}

// The live values of all parameters, by ID.
inline Values liveValues (GrainProcessor& processor)
{
    Values values;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = processor.apvts.getRawParameterValue (ranged->paramID)->load();

    return values;
}

inline void requireFiniteAndInRange (GrainProcessor& reference, const Values& values)
{
    require (values.size() == 9, "nine parameters", juce::String (static_cast<int> (values.size())));

    for (const auto& [id, value] : values)
    {
        const auto range = reference.apvts.getParameterRange (id);
        require (std::isfinite (value) && value >= range.start && value <= range.end, "finite and in range",
                 id + " = " + juce::String (value));
    }
}

// Values as the parameters hold them. A saved state can carry a value just off a parameter's grid:
// restoring one that rounds to the value already held changes nothing, so the tree keeps the
// number it was given. Rounding both sides makes such values compare as the parameter sees them.
inline Values asHeld (GrainProcessor& reference, const Values& values)
{
    Values held;

    for (const auto& [id, value] : values)
    {
        auto* parameter = reference.apvts.getParameter (id);
        held[id] = parameter != nullptr ? parameter->convertFrom0to1 (parameter->convertTo0to1 (value)) : value;
    }

    return held;
}

// The tree the processor must take from these bytes, or an invalid tree when it must refuse them.
inline juce::ValueTree acceptedTree (const void* data, size_t size)
{
    // Without the format check the framework's reader could loop or allocate for as long as the
    // counts in the bytes say; with it, the reader must consume exactly what the check walked.
    if (data == nullptr || size == 0 || ! StateFormat::isCompleteTree (data, size))
        return {};

    juce::MemoryInputStream stream (data, size, false);
    auto tree = juce::ValueTree::readFromStream (stream);
    require (stream.isExhausted(), "the reader consumes exactly the checked bytes");

    if (! tree.hasType ("PARAMETERS"))
        return {};

    juce::MemoryOutputStream written;
    tree.writeToStream (written);

    if (written.getDataSize() != size || std::memcmp (written.getData(), data, size) != 0)
        return {};

    return tree;
}

// After restoring tree: a parameter with a numeric, finite entry holds that value (clamped to its
// range, on its grid); any other keeps the value it had before.
inline void requireRestored (GrainProcessor& reference, const juce::ValueTree& tree, const Values& before, const Values& after)
{
    for (const auto& [id, value] : after)
    {
        const auto entry = tree.getChildWithProperty ("id", id);
        const auto stored = entry.hasType ("PARAM") ? entry.getProperty ("value") : juce::var();
        const bool isNumber = stored.isDouble() || stored.isInt() || stored.isInt64();

        if (! isNumber || ! std::isfinite (static_cast<double> (stored)))
        {
            require (value == before.at (id), "an entry without a finite number changes nothing",
                     id + ": " + juce::String (before.at (id), 9) + " became " + juce::String (value, 9));
            continue;
        }

        const auto range = reference.apvts.getParameterRange (id);
        const double target =
            juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), static_cast<double> (stored));
        const double tolerance = static_cast<double> (range.interval) + 1.0e-5 * static_cast<double> (range.end - range.start);
        require (std::abs (static_cast<double> (value) - target) <= tolerance, "a stored number is restored",
                 id + ": " + juce::String (value) + " for " + juce::String (static_cast<double> (stored)));
    }
}
// After restoring tree: the program is the stored index of a factory program, or 0 for anything else.
inline void requireProgramRestored (GrainProcessor& target, const juce::ValueTree& tree)
{
    const auto stored = tree.getProperty ("program");
    const int expected = stored.isInt() && juce::isPositiveAndBelow (static_cast<int> (stored), target.getNumPrograms())
                             ? static_cast<int> (stored)
                             : 0;
    require (target.getCurrentProgram() == expected, "a stored program index is restored, anything else reads as 0",
             juce::String (target.getCurrentProgram()) + " for " + stored.toString());
}
} // namespace state_oracle
