#pragma once

#include "engine/LogCosh.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

// Asymmetric tanh saturator with a pre-gain from the drive amount, anti-aliased with the first-order
// antiderivative method, its bias's DC removed and its output normalised by tanh of the pre-gain.
// Audio thread only after prepare(); never allocates. Handles one or two channels.
class DriveStage
{
public:
    static constexpr double rampSeconds = 0.02;
    static constexpr float shaperBias = 0.3f;
    static constexpr double closenessThreshold = 1.0e-6;

    // Channels beyond these pass through unshaped.
    static constexpr int maximumChannels = 2;

    // Pre-gain (linear) added at 100 % drive: the shaper's input gain runs from 1 at 0 % to 24.
    static constexpr float maximumExtraPreGain = 23.0f;

    void prepare (double sampleRate)
    {
        driveGain.reset (sampleRate, rampSeconds);

        // tanh(b) must come from the same library call as the midpoint rule: a compile-time folded
        // constant can differ in the last bit, and then silence would no longer map to exact zeros.
        // The volatile read keeps the compiler from folding it. log(cosh(b)) comes from the same
        // routine as every sample's, so that isAtRest() recognises the state silence leaves.
        volatile float biasAtRunTime = shaperBias;
        const double bias = static_cast<double> (biasAtRunTime);
        tanhOfBias = std::tanh (bias);
        const double antiderivativeAtBias = log_cosh::compute (bias);
        restingInput = bias;
        restingAntiderivative = antiderivativeAtBias;

        // Starting the history at the bias (the argument that silence produces) means the first
        // sample after preparation is silent too, instead of a click.
        for (int channel = 0; channel < maximumChannels; ++channel)
        {
            lastShaperInput[channel] = bias;
            lastAntiderivative[channel] = antiderivativeAtBias;
        }
    }

    static float preGainForPercent (float percent) noexcept { return 1.0f + (percent / 100.0f) * maximumExtraPreGain; }

    void setDrive (float percent) { driveGain.setTargetValue (preGainForPercent (percent)); }

    // Jumps straight to the pre-gain for percent, with no ramp pending.
    void setDriveImmediately (float percent) { driveGain.setCurrentAndTargetValue (preGainForPercent (percent)); }

    float getCurrentPreGain() const noexcept { return driveGain.getCurrentValue(); }
    bool isRamping() const noexcept { return driveGain.isSmoothing(); }

    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int numChannels = juce::jmin (buffer.getNumChannels(), maximumChannels);
        const int numSamples = buffer.getNumSamples();
        auto* const* channels = buffer.getArrayOfWritePointers();

        for (int start = 0; start < numSamples; start += framesPerBatch)
            shapeBatch (channels, numChannels, start, juce::jmin (framesPerBatch, numSamples - start));
    }

    // True when the last sample of every channel was silence: silent input then gives exact zeros and
    // leaves the state as it is.
    bool isAtRest() const noexcept
    {
        for (int channel = 0; channel < maximumChannels; ++channel)
            if (lastShaperInput[channel] != restingInput || lastAntiderivative[channel] != restingAntiderivative)
                return false;

        return true;
    }

    // Stands in for process() on a silent buffer while at rest: the output would be zeros and only
    // the pre-gain ramp moves on.
    void skipSilentBlock (int numSamples) noexcept
    {
        for (int i = 0; i < numSamples && driveGain.isSmoothing(); ++i)
            driveGain.getNextValue();
    }

private:
    // Frames shaped per batch: the batch's arguments, antiderivatives and means live on the stack.
    static constexpr int framesPerBatch = 128;

    static float normalisationFor (float g) noexcept { return static_cast<float> (1.0 / std::tanh (static_cast<double> (g))); }

    // Neither the shaper's arguments nor their antiderivatives depend on the stage's history, so a
    // batch computes them all first (the antiderivatives of both channels in one vector call), and
    // only the segment means run sample after sample. Each sample gets the operations of the plain
    // per-sample formula: u = x g + b, F = log(cosh(u)), the mean (F - F') / (u - u') or tanh of
    // the midpoint when the segment is too short to divide by, and k (mean - tanh(b)) in float.
    void shapeBatch (float* const* channels, int numChannels, int start, int count) noexcept
    {
        float gains[framesPerBatch];
        float normalisations[framesPerBatch];
        double arguments[maximumChannels * framesPerBatch];
        double antiderivatives[maximumChannels * framesPerBatch];
        double meanTanh[framesPerBatch];
        double steps[framesPerBatch]; // u[k] - u[k - 1], the divisor of each segment's mean

        // One ramp step per frame, shared by the channels; the normalisation is recomputed only when
        // the gain moves. A gain that holds still fills the batch at once.
        float normalisedGain = driveGain.getCurrentValue();
        float normalisation = normalisationFor (normalisedGain);

        if (! driveGain.isSmoothing())
        {
            std::fill_n (gains, count, normalisedGain);
            std::fill_n (normalisations, count, normalisation);
        }
        else
        {
            for (int k = 0; k < count; ++k)
            {
                const float g = driveGain.isSmoothing() ? driveGain.getNextValue() : driveGain.getCurrentValue();

                if (g != normalisedGain)
                {
                    normalisedGain = g;
                    normalisation = normalisationFor (g);
                }

                gains[k] = g;
                normalisations[k] = normalisation;
            }
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* x = channels[channel] + start;
            double* u = arguments + channel * count;

            for (int k = 0; k < count; ++k)
                u[k] = static_cast<double> (x[k]) * static_cast<double> (gains[k]) + static_cast<double> (shaperBias);
        }

        log_cosh::compute (arguments, antiderivatives, numChannels * count);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float* out = channels[channel] + start;
            const double* u = arguments + channel * count;
            const double* antiderivative = antiderivatives + channel * count;

            // The divisions side by side, then the midpoint rule only where a segment is too short:
            // a vector pass counts such segments, and the samples are visited one by one only when
            // there are any (rarely, while the voices sound).
            const double previousArgument = lastShaperInput[channel];
            steps[0] = u[0] - previousArgument;
            meanTanh[0] = (antiderivative[0] - lastAntiderivative[channel]) / steps[0];

            for (int k = 1; k < count; ++k)
            {
                steps[k] = u[k] - u[k - 1];
                meanTanh[k] = (antiderivative[k] - antiderivative[k - 1]) / steps[k];
            }

            // Counted in double, which the compiler vectorises (an integer count it leaves scalar);
            // whole numbers this small add exactly in any order.
            double shortSteps = 0.0;

            for (int k = 0; k < count; ++k)
                shortSteps += std::abs (steps[k]) < closenessThreshold ? 1.0 : 0.0;

            if (shortSteps > 0.0)
            {
                for (int k = 0; k < count; ++k)
                {
                    if (std::abs (steps[k]) < closenessThreshold)
                    {
                        const double previous = k == 0 ? previousArgument : u[k - 1];
                        meanTanh[k] = std::tanh ((previous + u[k]) * 0.5);
                    }
                }
            }

            for (int k = 0; k < count; ++k)
                out[k] = normalisations[k] * static_cast<float> (meanTanh[k] - tanhOfBias);

            lastShaperInput[channel] = u[count - 1];
            lastAntiderivative[channel] = antiderivative[count - 1];
        }
    }

    double lastShaperInput[maximumChannels] {};
    double lastAntiderivative[maximumChannels] {};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> driveGain { 1.0f };
    double tanhOfBias = 0.0;
    double restingInput = 0.0;
    double restingAntiderivative = 0.0;
};
