#pragma once

#include "engine/DriveStage.h"
#include "engine/GrainSynthesiser.h"
#include "engine/GrainVoice.h"
#include "ondrel/Realtime.h"
#include "ondrel/Reverb.h"
#include "ondrel/StackPages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <limits>

// The instrument's audio processor: eight grain voices, the reverb send, the drive stage and the
// output gain, with the parameter tree, factory presets and state. processBlock runs on the audio
// thread and allocates nothing; prepareToPlay sizes all memory.
class GrainProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numVoices = 8;
    static constexpr int reverbScratchSize = 4096;
    static constexpr double tailSeconds = 8.0;
    static constexpr double gainRampSeconds = 0.02;
    static constexpr float reverbSizeScale = 1.15f;
    static constexpr float reverbDamping = 0.41f;
    // The reverb's decay time in seconds is reverbDecayBaseSeconds + reverbDecayPerSpace * space,
    // computed in float in that order: renders are compared sample for sample.
    static constexpr float reverbDecayBaseSeconds = 1.5f;
    static constexpr float reverbDecayPerSpace = 4.5f;
    static constexpr double reverbPreDelaySeconds = 0.012;
    static constexpr float reverbSendScale = 0.6f;
    static constexpr float minimumSpaceForReverb = 0.001f;
    // Stack that a block may need below processBlock, touched at the top of every block: the deepest
    // block measured (every grain slot busy, reverb and drive running, on every kernel path) goes
    // about 19 KiB below its caller.
    static constexpr std::size_t audioStackBytes = 32 * 1024;
    // prepareToPlay plays one note per voice, from this MIDI note up, for this many samples through
    // the whole block path, so that a new instance's first notes find its code and memory in place.
    static constexpr int warmUpLowestNote = 48;
    static constexpr int warmUpSamples = 4096;

    GrainProcessor();
    ~GrainProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) ONDREL_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // How many presets the calling thread has applied through setCurrentProgram, in any instance:
    // lets a caller tell a program change that applied a preset from one that changed nothing.
    static std::uint64_t presetsAppliedOnThisThread();

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;

    // The voice engine, for inspection by tests and tools; not used by the editor.
    juce::Synthesiser& getSynthesiser() noexcept { return synth; }

private:
    SynthParams synthParams;
    GrainSynthesiser synth;

public:
    juce::MidiKeyboardState keyboardState;

private:
    DriveStage driveStage;
    ondrel::Reverb reverb;
    juce::AudioBuffer<float> reverbBuffer;
    std::atomic<float>* spaceParam = nullptr;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* volumeParam = nullptr;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain { 1.0f };
    bool firstBlockSincePrepare = true; // audio thread, or prepareToPlay

public:
    // Slot 1 carries the last block's output peak; written by the audio thread, polled by the meter.
    std::array<std::atomic<float>, 3> meterLevels {};

private:
    // prepareToPlay's steps: size and clear every unit's memory for the rate; play the warm-up chord
    // into a buffer of its own, leaving the voices free again.
    void prepareUnits (double sampleRate);
    void playWarmUpChord();

    // The steps of processBlock after the voices: the reverb send, skipped while it would add nothing,
    // and the shortcut for a block that is silent after the reverb.
    void addReverbUnlessSilent (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept;
    void addReverbSend (juce::AudioBuffer<float>& buffer, int numSamples, float space) noexcept;
    void passSilentBlock (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void applyOutputGain (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept;

    static std::uint64_t& presetsAppliedCounter();

    // Has an LV2 host told every parameter's value; does nothing in the other formats.
    void publishValuesToLv2Host();

    // The volume knob's linear gain, converted from decibels only when the knob has moved. Audio thread.
    float volumeGain() noexcept;
    float volumeGainFor = std::numeric_limits<float>::quiet_NaN(); // the knob value volumeGainValue belongs to
    float volumeGainValue = 1.0f;

    // Written by whichever thread chooses a program or restores a state; read by the editor and host.
    std::atomic<int> currentProgram { 0 };
    GrainWindowCache windowCache;
    bool reverbIsSilent = true; // the reverb's memory is known to be all zeros

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrainProcessor)
};
