#include "state/SavedState.h"

#include "state/StateFormat.h"

#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier programProperty { "program" };

bool isFiniteNumber (const juce::var& value)
{
    return (value.isDouble() || value.isInt() || value.isInt64()) && std::isfinite (static_cast<double> (value));
}

// The tree the bytes hold, when they are exactly one complete tree of the parameters' type.
juce::ValueTree parseCheckedTree (const void* data, size_t size, const juce::Identifier& expectedType)
{
    // The framework's reader trusts the counts in the stream: bytes that are not one complete tree
    // of bounded depth never reach it.
    if (! StateFormat::isCompleteTree (data, size))
        return {};

    const auto tree = juce::ValueTree::readFromData (data, size);

    if (! tree.isValid() || ! tree.hasType (expectedType))
        return {};

    // Only the canonical encoding is taken (a count spelt with more bytes than it needs is not), so
    // that no two different byte strings restore as the same state.
    juce::MemoryOutputStream reserialised;
    tree.writeToStream (reserialised);

    if (reserialised.getDataSize() != size || std::memcmp (reserialised.getData(), data, size) != 0)
        return {};

    return tree;
}

// One entry per parameter, in the order the live tree keeps them, so that restoring saved bytes and
// saving again gives the same bytes. replaceState alone would reset a parameter without an entry to
// its default, and would leave an out-of-range number in the tree whenever the clamped value is the
// one already held, for the next save to hand back.
juce::ValueTree cleanParameterTree (const juce::ValueTree& stored, juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree clean (parameters.state.getType());

    for (const auto& current : parameters.state)
    {
        const auto id = current[idProperty].toString();
        auto* liveValue = parameters.getRawParameterValue (id);

        if (liveValue == nullptr)
            continue;

        const auto entry = stored.getChildWithProperty (idProperty, id);
        const auto storedValue = entry.hasType (paramType) ? entry.getProperty (valueProperty) : juce::var();
        const auto range = parameters.getParameterRange (id);
        const auto value = isFiniteNumber (storedValue)
                               ? juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end),
                                               static_cast<double> (storedValue))
                               : static_cast<double> (liveValue->load());

        clean.appendChild (juce::ValueTree (paramType, { { idProperty, id }, { valueProperty, value } }), nullptr);
    }

    return clean;
}

// States saved before the program travelled with them have none; they restore program 0.
int storedProgram (const juce::ValueTree& stored, int numPrograms)
{
    const auto program = stored.getProperty (programProperty);
    return program.isInt() && juce::isPositiveAndBelow (static_cast<int> (program), numPrograms) ? static_cast<int> (program) : 0;
}
} // namespace

void SavedState::write (juce::AudioProcessorValueTreeState& parameters, int program, juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    state.setProperty (programProperty, program, nullptr);
    juce::MemoryOutputStream stream (destination, false);
    state.writeToStream (stream);
}

std::optional<SavedState::Contents> SavedState::read (const void* data, int sizeInBytes,
                                                      juce::AudioProcessorValueTreeState& parameters, int numPrograms)
{
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    const auto stored = parseCheckedTree (data, static_cast<size_t> (sizeInBytes), parameters.state.getType());

    if (! stored.isValid())
        return std::nullopt;

    return Contents { cleanParameterTree (stored, parameters), storedProgram (stored, numPrograms) };
}
