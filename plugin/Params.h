#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

// The instrument's nine automatable parameters. createLayout() is the only place that creates them;
// everything else refers to a parameter through the ID constants below.
struct Params
{
    // Parameter IDs. Hosts store them in sessions and the saved state holds them: never change one.
    struct ids
    {
        static constexpr const char* density = "density";
        static constexpr const char* size = "size";
        static constexpr const char* spray = "spray";
        static constexpr const char* texture = "texture";
        static constexpr const char* attack = "attack";
        static constexpr const char* release = "release";
        static constexpr const char* space = "space";
        static constexpr const char* drive = "drive";
        static constexpr const char* volume = "volume";
    };

    static constexpr int numParameters = 9;

    // Every parameter ID in the order createLayout() adds them, which is the order hosts list them.
    static constexpr std::array<const char*, numParameters> allIds { ids::density, ids::size,   ids::spray,
                                                                     ids::texture, ids::attack, ids::release,
                                                                     ids::space,   ids::drive,  ids::volume };

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // Value texts as hosts and the editor show them (see Params.cpp for the rounding rule).
    static juce::String rateText (float value, int maximumLength);
    static juce::String timeText (float value, int maximumLength);
    static juce::String percentText (float value, int maximumLength);
    static juce::String decibelText (float value, int maximumLength);

    // The inverse of the value texts: what a host or a value box hands back, read in the unit the
    // parameter's text shows. A number may carry that unit, with or without a space and in any case
    // ("90 ms", "90ms", "0.09 s", "30 %", "-9 dB", "25 /s"); a bare number is read as the box
    // shows it: grains per second, percent, decibels, and for times seconds below 10 and
    // milliseconds from 10 up (a time box shows whole milliseconds from 10 ms and seconds only up
    // to 8.00 s, so every number it shows reads back in its own unit: "1.5" is 1.5 s, "90" is 90 ms).
    // Returns the plain value clamped into the parameter's range, or nothing when the text is no
    // finite number with one of those units, or the ID names no parameter. Any thread; allocates nothing.
    static std::optional<float> plainValueFromText (const juce::String& parameterId, const juce::String& text);

    // The unit plainValueFromText reads a bare number typed for a time in, chosen by the rule above:
    // "s" or "ms". Null for text with a unit, for text that is no number, and for a parameter of
    // another kind, whose bare numbers have one unit only.
    static const char* unitOfBareTime (const juce::String& parameterId, const juce::String& text);
};
