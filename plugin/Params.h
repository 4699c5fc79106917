#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The instrument's nine automatable parameters. createLayout() is the only place that creates them;
// everything else refers to a parameter by its ID text.
struct Params
{
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // Value texts as hosts and the editor show them (see Params.cpp for the rounding rule).
    static juce::String rateText (float value, int maximumLength);
    static juce::String timeText (float value, int maximumLength);
    static juce::String percentText (float value, int maximumLength);
    static juce::String decibelText (float value, int maximumLength);
};
