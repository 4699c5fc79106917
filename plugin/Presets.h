#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// The four factory presets. Each sets only the parameters it lists, in list order.
struct Presets
{
    struct Preset
    {
        juce::String name;
        std::vector<std::pair<juce::String, float>> values;
    };

    // Built once, on first use (thread-safe), and never modified.
    static const std::vector<Preset>& getFactoryPresets();
};
