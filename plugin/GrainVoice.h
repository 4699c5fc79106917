#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// Live values of the six voice parameters, read on the audio thread without locks.
struct SynthParams
{
    std::atomic<float>* density = nullptr;
    std::atomic<float>* size = nullptr;
    std::atomic<float>* spray = nullptr;
    std::atomic<float>* texture = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
};

// The one sound of the instrument: every note on every channel.
class GrainSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

// One note as a cloud of up to 12 overlapping Hann-windowed wavetable grains, shaped by an
// attack-release envelope. The random generator is reseeded from the note number, so a note renders
// the same samples every time. Audio thread only (prepare runs in the processor's preparation);
// allocates nothing after construction.
class GrainVoice : public juce::SynthesiserVoice
{
public:
    static constexpr int numGrainSlots = 12;
    static constexpr int minimumGrainLength = 16;
    static constexpr int minimumGrainInterval = 8;
    static constexpr float maximumDetuneCents = 700.0f;
    static constexpr float textureSpread = 0.15f;
    static constexpr double windowTwoPi = 6.28318530718;
    static constexpr float decaySeconds = 0.1f;
    static constexpr juce::int64 seedMultiplier = 48271;

    struct Grain
    {
        double sampleRate = 44100.0;
        double phase = 0.0;
        double increment = 0.0;
        float shapePos = 0.0f;
        int age = -1;
        int length = 0;
        float pan = 0.0f;
    };

    explicit GrainVoice (const SynthParams& synthParams);

    void prepare (double sampleRate);

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    const std::array<Grain, numGrainSlots>& getGrains() const noexcept { return grains; }
    float getVelocityGain() const noexcept { return velocityGain; }
    double getFrequency() const noexcept { return frequency; }
    bool isEnvelopeActive() const noexcept { return adsr.isActive(); }

private:
    void applyEnvelopeSettings();
    void startGrain (int grainLength, float pitchSpread, float texture);

    const SynthParams& params;
    std::array<Grain, numGrainSlots> grains {};
    juce::ADSR adsr;
    juce::Random random;
    float velocityGain = 1.0f;
    double frequency = 440.0;
    int samplesToNextGrain = 0;
};
