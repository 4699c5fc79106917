/*
 * Builds the one-line report of a finished job from its length, peak and render time, using the
 * render options for rate, channels and bit depth.
 */
#include "Summary.h"

#include "Messages.h"

juce::String summaryLine (const Job& job, const RenderOptions& options)
{
    // Length in samples over the rate, e.g. 355680 samples at 48000 Hz gives 7.41 s.
    const double seconds = static_cast<double> (job.length) / options.sampleRate;

    juce::String line = job.toStandardOutput ? juce::String ("standard output") : describe (job.output).unquoted();
    if (job.spectrogram != juce::File())
        line << " and " << describe (job.spectrogram).unquoted();

    line << ": " << juce::String (seconds, 2) << " s, peak "
         << (job.peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (job.peak), 1) : juce::String ("-inf")) << " dBFS";
    if (job.peak > 1.0f && options.bitsPerSample == 24)
        line << " (clipped in the 24-bit file)";

    // The floor of one microsecond keeps a zero render time from dividing by zero.
    line << ", rendered " << juce::String (seconds / juce::jmax (job.secondsTaken, 1.0e-6), 1) << "x real time ("
         << juce::roundToInt (options.sampleRate) << " Hz, " << (options.numChannels == 1 ? "mono" : "stereo") << ", "
         << (options.bitsPerSample == 32 ? "32-bit float" : "24-bit") << ")";
    return line;
}
