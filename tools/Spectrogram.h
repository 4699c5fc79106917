#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

// Draws rendered audio as a spectrogram: time left to right, frequency bottom to top on a
// logarithmic axis, level as colour from -100 to 0 dBFS, with labelled axes and a colour bar.
// A full-scale sine shows as 0 dBFS. Pure function of its inputs; runs on any thread.
namespace spectrogram
{
constexpr float floorDb = -100.0f;
constexpr float lowestHz = 20.0f;
constexpr float highestHz = 20000.0f;

juce::Image draw (const juce::AudioBuffer<float>& audio, double sampleRate, int width, int height,
                  const juce::String& title);
} // namespace spectrogram
