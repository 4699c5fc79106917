// libFuzzer target: arbitrary bytes through the module's IComponent::setState, the way a host
// restores a project into the built VST3, and back out through IComponent::getState. Every input is
// fed, including those whose wrapper data is damaged: the module must refuse what it cannot read.
#include "support/HostedModule.h"
#include "StateOracle.h"

#include <cstdint>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    GrainProcessor reference;
    std::unique_ptr<juce::AudioPluginInstance> instance = test_support::HostedModule::create (48000.0, 512);
    Steinberg::Vst::IComponent* component = instance != nullptr ? test_support::HostedModule::componentOf (*instance) : nullptr;
};

// Never destroyed: libFuzzer leaves through exit(), where the framework's shutdown would run after
// some of its own statics are gone.
Fixture& fixture()
{
    static auto* shared = new Fixture();
    state_oracle::require (shared->component != nullptr, "the module loads", ZEVEV_VST3_BUNDLE);
    return *shared;
}

// The plug-in's own saved tree, taken from what the component writes for the host.
juce::MemoryBlock savedPluginState (Steinberg::Vst::IComponent& component)
{
    test_support::MemoryStream stream;
    state_oracle::require (component.getState (&stream) == Steinberg::kResultOk, "getState succeeds");

    const auto& bytes = stream.data();
    const auto layout = StateFormat::wrapperLayout (bytes.data(), bytes.size());
    state_oracle::require (layout.readable && layout.pluginBytes > 0 && layout.pluginBytes < bytes.size(),
                           "getState writes the plug-in's state and the wrapper's own");
    return juce::MemoryBlock (bytes.data(), layout.pluginBytes);
}

state_oracle::Values valuesOf (const juce::MemoryBlock& state)
{
    const auto tree = state_oracle::acceptedTree (state.getData(), state.getSize());
    state_oracle::require (tree.isValid(), "getState writes a complete parameter tree");

    state_oracle::Values values;

    for (const auto& child : tree)
        values[child["id"].toString()] = static_cast<float> (child["value"]);

    return values;
}
} // namespace

// The entry points libFuzzer calls once at start and then for every input.
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& shared = fixture();
    const auto stateBefore = savedPluginState (*shared.component);
    const auto before = valuesOf (stateBefore);

    test_support::MemoryStream stream (data, size);
    const auto result = shared.component->setState (&stream);

    const auto stateAfter = savedPluginState (*shared.component);

    // Only the saved state can be seen from here; it keeps a restored number as given when the
    // parameter already held what that number rounds and clamps to, so compare what is held.
    const auto after = state_oracle::asHeld (shared.reference, valuesOf (stateAfter));
    state_oracle::requireFiniteAndInRange (shared.reference, after);

    // Bytes the wrapper would misread are refused as a whole, whatever the plug-in's part holds.
    const auto layout = StateFormat::wrapperLayout (data, size);
    const auto tree = layout.readable ? state_oracle::acceptedTree (data, layout.pluginBytes) : juce::ValueTree();

    if (! layout.readable)
        state_oracle::require (result != Steinberg::kResultOk, "bytes the wrapper would misread are refused");

    if (tree.isValid())
        state_oracle::requireRestored (shared.reference, tree, state_oracle::asHeld (shared.reference, before), after);
    else
        state_oracle::require (stateAfter == stateBefore, "refused bytes leave the plug-in's state unchanged");

    return 0;
}
