#include "PluginProcessor.h"

#include "Params.h"
#include "engine/GrainKernel.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "state/SavedState.h"
#include "ondrel/syn/WavetableSet.h"

#include <cmath>
#include <utility>

namespace
{
const juce::Identifier stateType { "PARAMETERS" };
} // namespace

GrainProcessor::GrainProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, Params::createLayout())
{
    synthParams.density = apvts.getRawParameterValue (Params::ids::density);
    synthParams.size = apvts.getRawParameterValue (Params::ids::size);
    synthParams.spray = apvts.getRawParameterValue (Params::ids::spray);
    synthParams.texture = apvts.getRawParameterValue (Params::ids::texture);
    synthParams.attack = apvts.getRawParameterValue (Params::ids::attack);
    synthParams.release = apvts.getRawParameterValue (Params::ids::release);
    driveParam = apvts.getRawParameterValue (Params::ids::drive);
    volumeParam = apvts.getRawParameterValue (Params::ids::volume);
    spaceParam = apvts.getRawParameterValue (Params::ids::space);

    synth.addSound (new GrainSound());

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new GrainVoice (synthParams);
        voice->setWindowCache (&windowCache);
        synth.addVoice (voice);
    }

    synth.setNoteStealingEnabled (true);

    // Building the wavetables takes about two million sine evaluations: do it here (the morph tables
    // build them first), never on the audio thread when the first grain sounds.
    grain_kernel::MorphTables::instance();
}

GrainProcessor::~GrainProcessor() = default;

const juce::String GrainProcessor::getName() const { return "ONDREL ZEVEV"; }

void GrainProcessor::prepareToPlay (double sampleRate, int)
{
    prepareUnits (sampleRate);
    playWarmUpChord();

    // Everything the chord changed goes back to where preparation leaves it: the first real block
    // plays the same samples as it would without the warm-up.
    prepareUnits (sampleRate);

    // An LV2 host creates and prepares the plug-in at once: it learns the values it starts with.
    publishValuesToLv2Host();
}

void GrainProcessor::publishValuesToLv2Host()
{
    // The framework's LV2 plug-in sends the host a value (patch:Set) only for a parameter it has
    // seen change, and does not answer a host's patch:Get: marking every parameter as changed makes
    // the next block tell the host all nine. VST3 hosts read the controller and hear nothing of it.
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void GrainProcessor::prepareUnits (double sampleRate)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<GrainVoice*> (synth.getVoice (i)))
            voice->prepare (sampleRate);

    windowCache.prepare (GrainVoice::grainLengthFor (apvts.getParameterRange (Params::ids::size).end, sampleRate));

    const float drive = driveParam->load();
    const float volume = volumeParam->load();

    driveStage.prepare (sampleRate);
    driveStage.setDriveImmediately (drive * 100.0f);

    reverb.prepare (sampleRate);
    reverbIsSilent = true;
    reverbBuffer.setSize (2, reverbScratchSize);

    // Fresh memory from setSize is only reserved, and clear() skips a buffer it believes clear:
    // written here, every page is in place before the first note's reverb send needs it.
    for (int channel = 0; channel < reverbBuffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clear (reverbBuffer.getWritePointer (channel), reverbBuffer.getNumSamples());

    // Start at the current settings: a fresh instance must not play its first 20 ms at unity gain.
    outputGain.reset (sampleRate, gainRampSeconds);
    outputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (volume));
    firstBlockSincePrepare = true;
}

void GrainProcessor::playWarmUpChord()
{
    // Notes that sound through a new preparation keep sounding untouched, and their code is in use.
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (synth.getVoice (i)->isVoiceActive())
            return;

    juce::MidiBuffer chord;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        chord.addEvent (juce::MidiMessage::noteOn (1, warmUpLowestNote + i, 1.0f), 0);

    // A keyboard state of its own: the shared one would light keys on the editor's keyboard.
    juce::MidiKeyboardState keys;
    keys.processNextMidiBuffer (chord, 0, warmUpSamples, false);

    juce::AudioBuffer<float> buffer (2, warmUpSamples);
    buffer.clear();
    synth.renderNextBlock (buffer, chord, 0, warmUpSamples);
    addReverbSend (buffer, warmUpSamples, 1.0f);
    driveStage.process (buffer);
    applyOutputGain (buffer, warmUpSamples, buffer.getNumChannels());

    // Stopped directly, not by note-offs that a held sustain pedal would leave sounding.
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (synth.getVoice (i)->isVoiceActive())
            synth.getVoice (i)->stopNote (0.0f, false);
}

void GrainProcessor::releaseResources() {}

namespace
{
bool isSilent (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        if (juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (channel), numSamples) != juce::Range<float>())
            return false;

    return true;
}

// Moves a ramp on by numSamples frames exactly as that many getNextValue() calls would.
void advance (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, int numSamples) noexcept
{
    for (int i = 0; i < numSamples && ramp.isSmoothing(); ++i)
        ramp.getNextValue();
}
} // namespace

void GrainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) ONDREL_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    // The host's audio thread may be new, or new to this much stack: the first notes would fault
    // its pages in one by one in the busiest block so far.
    ondrel::touchStackPages<audioStackBytes>();

    const int numSamples = buffer.getNumSamples();
    const int numChannels = getTotalNumOutputChannels();

    buffer.clear();
    keyboardState.processNextMidiBuffer (midiMessages, 0, numSamples, true);
    synth.renderNextBlock (buffer, midiMessages, 0, numSamples);

    addReverbUnlessSilent (buffer, numSamples, numChannels);

    const float drive = driveParam->load (std::memory_order_relaxed) * 100.0f;
    const float gain = volumeGain();

    // Playback starts at the settings the first block finds. JUCE's LV2 wrapper prepares the plug-in
    // as it is created, at its defaults, and the host restores a state or preset after that: those
    // values are where the sound begins, not a change to glide to.
    if (std::exchange (firstBlockSincePrepare, false))
    {
        driveStage.setDriveImmediately (drive);
        outputGain.setCurrentAndTargetValue (gain);
    }

    driveStage.setDrive (drive);
    outputGain.setTargetValue (gain);

    // Silence stays silence through every later stage once the drive stage is at rest; then only
    // the ramps move on.
    if (driveStage.isAtRest() && isSilent (buffer, numSamples))
    {
        passSilentBlock (buffer, numSamples);
        return;
    }

    driveStage.process (buffer);
    applyOutputGain (buffer, numSamples, numChannels);

    meterLevels[1].store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
}

float GrainProcessor::volumeGain() noexcept
{
    const float volume = volumeParam->load (std::memory_order_relaxed);

    // A NaN never equals the value kept, so it is converted every block, as before.
    if (volume != volumeGainFor)
    {
        volumeGainFor = volume;
        volumeGainValue = juce::Decibels::decibelsToGain (volume);
    }

    return volumeGainValue;
}

void GrainProcessor::addReverbUnlessSilent (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept
{
    const bool voicesSilent = isSilent (buffer, numSamples);
    const float space = spaceParam->load (std::memory_order_relaxed);

    if (space <= minimumSpaceForReverb || numChannels < 2 || buffer.getNumChannels() < 2)
        return;

    // Silence in and all zeros in the reverb's memory: the send would add nothing.
    if (voicesSilent && reverbIsSilent)
        return;

    addReverbSend (buffer, numSamples, space);

    // Silent once its input and output are silent and its memory holds only zeros (a cheap check).
    reverbIsSilent = voicesSilent && isSilent (buffer, numSamples) && reverb.isSilent();
}

void GrainProcessor::passSilentBlock (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // The drive stage would turn any zero, even a negative one from the reverb, into +0.
    buffer.clear();
    driveStage.skipSilentBlock (numSamples);
    advance (outputGain, numSamples);
    meterLevels[1].store (0.0f, std::memory_order_relaxed);
}

void GrainProcessor::addReverbSend (juce::AudioBuffer<float>& buffer, int numSamples, float space) noexcept
{
    reverb.setParameters (reverbSizeScale, reverbDecayBaseSeconds + reverbDecayPerSpace * space, reverbDamping,
                          reverbPreDelaySeconds);
    const float sendGain = reverbSendScale * space;

    // The reverb runs sample by sample with parameters fixed for the block, so a block longer than
    // the scratch buffer gives the same output in chunks, with nothing allocated here.
    const int chunkSize = reverbBuffer.getNumSamples();

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int count = juce::jmin (chunkSize, numSamples - start);

        reverbBuffer.copyFrom (0, 0, buffer, 0, start, count);
        reverbBuffer.copyFrom (1, 0, buffer, 1, start, count);
        reverb.process (reverbBuffer.getWritePointer (0), reverbBuffer.getWritePointer (1), count);
        buffer.addFrom (0, start, reverbBuffer, 0, 0, count, sendGain);
        buffer.addFrom (1, start, reverbBuffer, 1, 0, count, sendGain);
    }
}

void GrainProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept
{
    const int channelsToScale = juce::jmin (numChannels, buffer.getNumChannels());
    auto* const* channels = buffer.getArrayOfWritePointers();

    int i = 0;

    for (; i < numSamples && outputGain.isSmoothing(); ++i)
    {
        const float gain = outputGain.getNextValue();

        for (int channel = 0; channel < channelsToScale; ++channel)
            channels[channel][i] *= gain;
    }

    // Once the ramp is over the gain holds for the rest of the block.
    const float gain = outputGain.getTargetValue();

    for (int channel = 0; channel < channelsToScale; ++channel)
        for (int j = i; j < numSamples; ++j)
            channels[channel][j] *= gain;
}

double GrainProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool GrainProcessor::acceptsMidi() const { return true; }
bool GrainProcessor::producesMidi() const { return false; }
bool GrainProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* GrainProcessor::createEditor() { return new GrainEditor (*this); }
bool GrainProcessor::hasEditor() const { return true; }

int GrainProcessor::getNumPrograms() { return static_cast<int> (Presets::getFactoryPresets().size()); }
int GrainProcessor::getCurrentProgram() { return currentProgram.load (std::memory_order_relaxed); }

void GrainProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram.store (index, std::memory_order_relaxed);
    ++presetsAppliedCounter();

    for (const auto& [id, value] : Presets::getFactoryPresets()[static_cast<size_t> (index)].values)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    publishValuesToLv2Host();
}

std::uint64_t& GrainProcessor::presetsAppliedCounter()
{
    static thread_local std::uint64_t applied = 0;
    return applied;
}

std::uint64_t GrainProcessor::presetsAppliedOnThisThread() { return presetsAppliedCounter(); }

const juce::String GrainProcessor::getProgramName (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};

    return Presets::getFactoryPresets()[static_cast<size_t> (index)].name;
}

void GrainProcessor::changeProgramName (int, const juce::String&) {}

void GrainProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SavedState::write (apvts, getCurrentProgram(), destData);
}

void GrainProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restored = SavedState::read (data, sizeInBytes, apvts, getNumPrograms());

    if (! restored.has_value())
        return;

    apvts.replaceState (restored->parameters);

    // The program comes back without its preset being applied: a host that re-sends the same
    // program after the restore then changes nothing. The host learns it from the controller, which
    // it asks for the restored values after every restore; announcing it here would report the
    // host's own restore back to it as an edit.
    currentProgram.store (restored->program, std::memory_order_relaxed);
    publishValuesToLv2Host();
}

bool GrainProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new GrainProcessor(); }
