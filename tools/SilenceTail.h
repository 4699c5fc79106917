#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The automatic tail: rendering goes on after the last MIDI message until the output has stayed
// below a threshold for a given number of samples, counted from the last message or from the last
// loud sample, whichever comes later. Fed every rendered block in order, it says how much of each
// belongs to the render: all of it, up to the block in which the quiet stretch is complete, which it
// cuts where that stretch ends. A NaN counts as loud, so it is never cut off.
class SilenceTail
{
public:
    // endSample: the sample of the last MIDI message; threshold: a linear gain.
    SilenceTail (juce::int64 endSample, juce::int64 quietSamples, float threshold);

    // `block` holds the samples from `position` on; its first `numChannels` channels are the output.
    int samplesToKeep (const juce::AudioBuffer<float>& block, int numChannels, juce::int64 position);

    // Whether the last block handed in completed the quiet stretch: the render ends with it.
    bool isComplete() const { return complete; }

private:
    juce::int64 endSample, quietSamples;
    float threshold;
    juce::int64 quietFrom = 0; // the sample after the last one at or above the threshold
    bool complete = false;
};
