// libFuzzer target: arbitrary bytes into GrainProcessor::setStateInformation of one long-lived
// processor, as a host restoring a damaged project would hand them.
#include "StateOracle.h"

#include <cstdint>
#include <limits>

namespace
{
// Never destroyed: libFuzzer leaves through exit(), where the framework's shutdown would run after
// some of its own statics are gone.
GrainProcessor& processor()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new GrainProcessor();
    juce::ignoreUnused (juce);
    return *instance;
}

juce::MemoryBlock saved (GrainProcessor& target)
{
    juce::MemoryBlock block;
    target.getStateInformation (block);
    return block;
}
} // namespace

// The entry point libFuzzer calls for every input.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return -1;

    auto& target = processor();
    const auto before = state_oracle::liveValues (target);
    const auto stateBefore = saved (target);

    target.setStateInformation (data, static_cast<int> (size));

    const auto after = state_oracle::liveValues (target);
    state_oracle::requireFiniteAndInRange (target, after);

    const auto tree = state_oracle::acceptedTree (data, size);

    if (tree.isValid())
    {
        state_oracle::requireRestored (target, tree, before, after);
        state_oracle::requireProgramRestored (target, tree);
    }
    else
    {
        state_oracle::require (after == before, "refused bytes leave every parameter unchanged");
        state_oracle::require (saved (target) == stateBefore, "refused bytes leave the saved state unchanged");
    }

    return 0;
}
