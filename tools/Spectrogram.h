#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

// Draws rendered audio as a spectrogram: time left to right, frequency bottom to top on a
// logarithmic axis, level as colour from -100 to 0 dBFS, with labelled axes and a colour bar.
// A full-scale sine shows as 0 dBFS.
namespace spectrogram
{
constexpr float floorDb = -100.0f;
constexpr float lowestHz = 20.0f;
constexpr float highestHz = 20000.0f;

// Which FFT bins one pixel row covers, on the log-frequency axis.
struct RowBand
{
    float lowBin, highBin, centreBin;
};

// Takes the audio block by block as it is rendered and keeps its spectrum at a resolution bounded by
// the picture's width: frames start an eighth of the analysis window apart and, whenever twice the plot's width of
// them have gathered, neighbours merge into one of double the span (keeping the louder level). Memory
// therefore depends on the picture's size only, never on the length of the audio. Any one thread.
class Accumulator
{
public:
    Accumulator (double sampleRate, int width, int height);

    void add (const juce::AudioBuffer<float>& audio, int numChannels, int numSamples);

    // The picture of everything added so far.
    juce::Image draw (const juce::String& title);

private:
    void push (float sample);
    void analyseFrame();

    const double sampleRate;
    const int width, height;
    const juce::Rectangle<int> plot;
    const float lowHz, highHz;
    const int fftOrder, fftSize;
    juce::dsp::FFT fft;
    std::vector<float> window, recent, frame, magnitudes;
    const std::vector<RowBand> bands;
    const juce::int64 maxFrames;
    float toFullScale = 1.0f;

    juce::int64 length = 0; // samples added
    juce::int64 pushed = 0; // samples added, then the silence that completes the last windows
    juce::int64 hop;        // each frame's span, in samples
    juce::int64 frameCount = 0;
    std::vector<juce::uint8> levels; // per frame, one colour step per plot row
};
} // namespace spectrogram
