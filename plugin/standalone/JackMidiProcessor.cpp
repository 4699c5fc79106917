#include "JackMidiProcessor.h"

juce::AudioProcessor::BusesProperties JackMidiProcessor::busesOf (juce::AudioProcessor& instrument)
{
    BusesProperties buses;
    if (auto* input = instrument.getBus (true, 0))
        buses.addBus (true, input->getName(), input->getDefaultLayout(), input->isEnabledByDefault());
    if (auto* output = instrument.getBus (false, 0))
        buses.addBus (false, output->getName(), output->getDefaultLayout(), output->isEnabledByDefault());
    return buses;
}

JackMidiProcessor::JackMidiProcessor (juce::AudioProcessor& instrumentToPlay, JackMidiBlock& midiBlock)
    : juce::AudioProcessor (busesOf (instrumentToPlay)), instrument (instrumentToPlay), midi (midiBlock)
{
    // Room for a full JACK block beside what the player brings from ALSA.
    blockMidi.ensureSize (2 * JackMidiBlock::capacityBytes);
}

void JackMidiProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The player has just given this processor its channels; the instrument gets the same.
    instrument.setPlayConfigDetails (getTotalNumInputChannels(), getTotalNumOutputChannels(), sampleRate, maximumBlockSize);
    instrument.setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    instrument.prepareToPlay (sampleRate, maximumBlockSize);
}

void JackMidiProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Merged in a buffer of our own, reserved beforehand: the player's grows on the audio thread.
    blockMidi.clear();
    blockMidi.addEvents (midiMessages, 0, -1, 0);
    midi.takeNext (blockMidi, buffer.getNumSamples());

    const juce::ScopedLock lock (instrument.getCallbackLock());
    instrument.setPlayHead (getPlayHead());
    if (instrument.isSuspended())
        buffer.clear();
    else
        instrument.processBlock (buffer, blockMidi);
}
