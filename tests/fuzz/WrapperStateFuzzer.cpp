// libFuzzer target: arbitrary bytes through the module's IComponent::setState, the way a host
// restores a project into the built VST3, and back out through IComponent::getState.
#include "HostedModule.h"
#include "StateOracle.h"

#include <cstdint>
#include <limits>

namespace
{
// The framework's wrapper keeps data of its own behind the plug-in's state: 8 zero bytes, a value
// tree, that tree's size as 8 bytes, then this marker.
constexpr char privateMarker[] = "JUCEPrivateData";
constexpr std::size_t markerSize = sizeof (privateMarker) - 1;
constexpr std::size_t sizeFieldBytes = 8;

struct Trailer
{
    bool present = false;
    std::uint64_t treeSize = 0;
};

// Read exactly as the wrapper reads it.
Trailer trailerOf (const std::uint8_t* data, std::size_t size)
{
    Trailer trailer;

    if (size < markerSize + sizeFieldBytes)
        return trailer;

    const auto* end = reinterpret_cast<const char*> (data) + size;
    const juce::String marker (juce::CharPointer_UTF8 (end - markerSize), juce::CharPointer_UTF8 (end));

    if (marker != privateMarker)
        return trailer;

    trailer.present = true;
    std::memcpy (&trailer.treeSize, data + size - markerSize - sizeFieldBytes, sizeFieldBytes);
    trailer.treeSize = juce::ByteOrder::swapIfBigEndian (trailer.treeSize);
    return trailer;
}

// The framework's wrapper (JUCE 7.0.5) subtracts the trailer's size from the block's size without
// comparing the two, and parses the trailer's tree with the value-tree reader that trusts every
// count. A size larger than the block makes it read outside the block, and a trailer tree with
// counts that do not fit makes it loop or allocate for as long as they say. Both happen inside the
// framework before any code of the plug-in runs, so nothing in the plug-in can refuse such bytes;
// they are not fed here.
bool frameworkWouldMisread (const std::uint8_t* data, std::size_t size)
{
    const auto trailer = trailerOf (data, size);

    if (! trailer.present)
        return false;

    if (trailer.treeSize > size - markerSize - sizeFieldBytes)
        return true;

    const auto treeStart = size - markerSize - sizeFieldBytes - static_cast<std::size_t> (trailer.treeSize);
    return trailer.treeSize > 0 && ! StateFormat::isCompleteTree (data + treeStart, static_cast<std::size_t> (trailer.treeSize));
}

// The part of the bytes that the wrapper hands to GrainProcessor::setStateInformation, if any.
std::pair<const std::uint8_t*, std::size_t> pluginPart (const std::uint8_t* data, std::size_t size)
{
    const auto trailer = trailerOf (data, size);

    if (! trailer.present)
        return { data, size };

    const auto behindState = markerSize + 2 * sizeFieldBytes + static_cast<std::size_t> (trailer.treeSize);

    if (behindState >= size)
        return { data, 0 };

    return { data, size - behindState };
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    GrainProcessor reference;
    std::unique_ptr<juce::AudioPluginInstance> instance = torture::HostedModule::create (48000.0, 512);
    Steinberg::Vst::IComponent* component = instance != nullptr ? torture::HostedModule::componentOf (*instance) : nullptr;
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
    torture::MemoryStream stream;
    state_oracle::require (component.getState (&stream) == Steinberg::kResultOk, "getState succeeds");

    const auto& bytes = stream.data();
    const auto [data, size] = pluginPart (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    state_oracle::require (size > 0 && trailerOf (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size()).present,
                           "getState writes the trailer");
    return juce::MemoryBlock (data, size);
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
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()) || frameworkWouldMisread (data, size))
        return -1;

    auto& shared = fixture();
    const auto stateBefore = savedPluginState (*shared.component);
    const auto before = valuesOf (stateBefore);

    torture::MemoryStream stream (data, size);
    shared.component->setState (&stream);

    const auto stateAfter = savedPluginState (*shared.component);

    // Only the saved state can be seen from here; it keeps a restored number as given when the
    // parameter already held what that number rounds and clamps to, so compare what is held.
    const auto after = state_oracle::asHeld (shared.reference, valuesOf (stateAfter));
    state_oracle::requireFiniteAndInRange (shared.reference, after);

    const auto [payload, payloadSize] = pluginPart (data, size);
    const auto tree = state_oracle::acceptedTree (payload, payloadSize);

    if (tree.isValid())
        state_oracle::requireRestored (shared.reference, tree, state_oracle::asHeld (shared.reference, before), after);
    else
        state_oracle::require (stateAfter == stateBefore, "refused bytes leave the plug-in's state unchanged");

    return 0;
}
