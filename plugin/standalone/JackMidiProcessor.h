#pragma once

#include "JackMidiBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

// What the app's player plays: the instrument's processor, with the events of the JACK MIDI port added
// to each block at their frames (the framework's player would place events it is handed by their
// arrival time). Everything else passes through: the same channels, rate and block size, the
// instrument's own lock and suspension, the player's play head. The editor, state and programs stay
// with the instrument itself. Audio thread for processBlock, without allocating; message thread
// otherwise.
class JackMidiProcessor : public juce::AudioProcessor
{
public:
    JackMidiProcessor (juce::AudioProcessor& instrumentToPlay, JackMidiBlock& midiBlock);

    juce::AudioProcessor& getInstrument() noexcept { return instrument; }

    const juce::String getName() const override { return instrument.getName(); }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override { instrument.releaseResources(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return instrument.checkBusesLayoutSupported (layouts);
    }
    double getTailLengthSeconds() const override { return instrument.getTailLengthSeconds(); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return instrument.producesMidi(); }
    bool isMidiEffect() const override { return instrument.isMidiEffect(); }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    static BusesProperties busesOf (juce::AudioProcessor& instrument);

    juce::AudioProcessor& instrument;
    JackMidiBlock& midi;
    juce::MidiBuffer blockMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackMidiProcessor)
};
