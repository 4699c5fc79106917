/*
 * Each call pushes quietFrom past any loud sample and keeps the whole block until the quiet
 * stretch ends within it.
 */
#include "SilenceTail.h"

SilenceTail::SilenceTail (juce::int64 end, juce::int64 quiet, float level)
    : endSample (end), quietSamples (quiet), threshold (level)
{
}

int SilenceTail::samplesToKeep (const juce::AudioBuffer<float>& block, int numChannels, juce::int64 position)
{
    const int count = block.getNumSamples();
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* samples = block.getReadPointer (channel);
        for (int i = 0; i < count; ++i)
            if (! (std::abs (samples[i]) < threshold))
                quietFrom = juce::jmax (quietFrom, position + i + 1);
    }

    // E.g. an end of 1000, a last loud sample at 1199 and 4800 quiet samples put the end at 6000:
    // a 512-sample block at 5632 keeps 368.
    const auto silenceEnd = juce::jmax (endSample, quietFrom) + quietSamples;
    if (position + count < silenceEnd)
        return count;

    complete = true;
    return static_cast<int> (silenceEnd - position);
}
