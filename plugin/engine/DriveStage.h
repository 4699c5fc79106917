#pragma once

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

        // tanh(b) and log(cosh(b)) must come from the same library calls as the per-sample path:
        // a compile-time folded constant can differ in the last bit, and then silence would no
        // longer map to exact zeros. The volatile read keeps the compiler from folding them.
        volatile float biasAtRunTime = shaperBias;
        const double bias = static_cast<double> (biasAtRunTime);
        tanhOfBias = std::tanh (bias);
        const double antiderivativeAtBias = std::log (std::cosh (bias));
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
        int i = 0;

        // While the pre-gain ramps, every frame has its own gain and normalisation.
        for (; i < numSamples && driveGain.isSmoothing(); ++i)
        {
            const float g = driveGain.getNextValue();
            const float normalisation = normalisationFor (g);

            for (int channel = 0; channel < numChannels; ++channel)
                channels[channel][i] = shape (channels[channel][i], g, normalisation, channel);
        }

        if (i == numSamples)
            return;

        // After the ramp the gain holds, so its normalisation is the same for the rest of the block.
        const float g = driveGain.getCurrentValue();
        const float normalisation = normalisationFor (g);

        for (int channel = 0; channel < numChannels; ++channel)
            shapeAtSteadyGain (channels[channel] + i, numSamples - i, g, normalisation, channel);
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
    static float normalisationFor (float g) noexcept { return static_cast<float> (1.0 / std::tanh (static_cast<double> (g))); }

    // cosh overflows a double above |u| = 710 (an input of about 30 at full drive), and the infinite
    // antiderivative would turn the output into inf and NaN. From |u| = logCoshLinearFrom on,
    // log(cosh(u)) equals |u| - log(2) to the last bit; below that the library calls keep their exact
    // results.
    static constexpr double logCoshLinearFrom = 700.0;
    static constexpr double logOfTwo = 0.69314718055994530942;

    static double logCosh (double u) noexcept
    {
        const double magnitude = std::abs (u);
        return magnitude < logCoshLinearFrom ? std::log (std::cosh (u)) : magnitude - logOfTwo;
    }

    float shape (float x, float g, float normalisation, int channel) noexcept
    {
        const double u = static_cast<double> (x) * static_cast<double> (g) + static_cast<double> (shaperBias);
        const double antiderivative = logCosh (u);
        const double previous = lastShaperInput[channel];
        const double span = u - previous;

        const double meanTanh = std::abs (span) < closenessThreshold ? std::tanh ((previous + u) * 0.5)
                                                                     : (antiderivative - lastAntiderivative[channel]) / span;

        lastShaperInput[channel] = u;
        lastAntiderivative[channel] = antiderivative;
        return normalisation * static_cast<float> (meanTanh - tanhOfBias);
    }

    // shape() for a run of samples at one gain, in batches: first every argument, then the library
    // calls back to back, then the divisions side by side, and the midpoint rule only where a
    // segment is too short to divide by. Each sample gets exactly shape()'s operations.
    void shapeAtSteadyGain (float* samples, int numSamples, float g, float normalisation, int channel) noexcept
    {
        constexpr int batchSize = 128;
        double arguments[batchSize];
        double antiderivatives[batchSize];
        double meanTanh[batchSize];

        for (int start = 0; start < numSamples; start += batchSize)
        {
            float* x = samples + start;
            const int count = std::min (batchSize, numSamples - start);

            for (int k = 0; k < count; ++k)
                arguments[k] = static_cast<double> (x[k]) * static_cast<double> (g) + static_cast<double> (shaperBias);

            for (int k = 0; k < count; ++k)
                antiderivatives[k] = logCosh (arguments[k]);

            const double previousArgument = lastShaperInput[channel];
            meanTanh[0] = (antiderivatives[0] - lastAntiderivative[channel]) / (arguments[0] - previousArgument);

            for (int k = 1; k < count; ++k)
                meanTanh[k] = (antiderivatives[k] - antiderivatives[k - 1]) / (arguments[k] - arguments[k - 1]);

            for (int k = 0; k < count; ++k)
            {
                const double previous = k == 0 ? previousArgument : arguments[k - 1];

                if (std::abs (arguments[k] - previous) < closenessThreshold)
                    meanTanh[k] = std::tanh ((previous + arguments[k]) * 0.5);
            }

            for (int k = 0; k < count; ++k)
                x[k] = normalisation * static_cast<float> (meanTanh[k] - tanhOfBias);

            lastShaperInput[channel] = arguments[count - 1];
            lastAntiderivative[channel] = antiderivatives[count - 1];
        }
    }

    double lastShaperInput[maximumChannels] {};
    double lastAntiderivative[maximumChannels] {};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> driveGain { 1.0f };
    double tanhOfBias = 0.0;
    double restingInput = 0.0;
    double restingAntiderivative = 0.0;
};
