/*
 * Plays one note as a cloud of short wavetable grains. startNote clears the grain slots and
 * reseeds the generator. renderNextBlock then counts down to each new grain and has startGrain
 * fill a free slot with a random phase, shape, detune and pan. It sums every live grain under its
 * window, scaled by envelope and velocity. prepare must run before any note, because startGrain
 * reads each grain's sample rate from its slot.
 */
#include "GrainVoice.h"

#include "ondrel/syn/WavetableSet.h"

#include <algorithm>
#include <cmath>

using ondrel::syn::WavetableSet;

GrainVoice::GrainVoice (const SynthParams& synthParams) : params (synthParams) {}

void GrainVoice::prepare (double sampleRate)
{
    setCurrentPlaybackSampleRate (sampleRate);

    for (auto& grain : grains)
        grain.sampleRate = sampleRate;

    adsr.setSampleRate (sampleRate);
}

bool GrainVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<GrainSound*> (sound) != nullptr;
}

void GrainVoice::applyEnvelopeSettings()
{
    // Sustain is 1, so the decay stage never runs; re-applied every render call so that knob
    // changes reach sounding notes and a release always falls at 1 / (release * rate) per sample.
    adsr.setParameters ({ params.attack->load (std::memory_order_relaxed), decaySeconds, 1.0f,
                          params.release->load (std::memory_order_relaxed) });
}

void GrainVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int)
{
    // Maps velocity 0..1 onto a gain of 0.3..1.0, so the softest note still sounds: velocity 0.5
    // gives 0.65.
    velocityGain = velocity * 0.7f + 0.3f;
    // Equal temperament from A4: note 69 gives 440 Hz and note 81 gives 880 Hz.
    frequency = 440.0 * std::exp2 ((midiNoteNumber - 69) / 12.0);

    for (auto& grain : grains)
        grain.age = -1;

    samplesToNextGrain = 0;
    random.setSeed (static_cast<juce::int64> (midiNoteNumber) * seedMultiplier);

    applyEnvelopeSettings();
    adsr.noteOn();
}

void GrainVoice::stopNote (float, bool allowTailOff)
{
    // With tail-off the envelope enters its release, and renderNextBlock clears the note once the
    // envelope goes inactive; without it the note stops at once.
    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }

    adsr.reset();
    clearCurrentNote();
}

void GrainVoice::startGrain (int grainLength, float pitchSpread, float texture)
{
    auto freeSlot = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return g.age < 0; });

    // When all 12 slots are busy the new grain is skipped, and no sounding grain is cut short.
    if (freeSlot == grains.end())
        return;

    auto& grain = *freeSlot;
    grain.age = 0;
    grain.length = grainLength;

    // Four draws in this order, so that a note's cloud depends only on its seed.
    grain.phase = random.nextDouble();

    const float shapeDraw = random.nextFloat();
    // Texture is spread by up to ±0.15, clamped, and scaled to 0..3 across four shapes. For
    // example, texture 0.5 with a draw of 1.0 gives 0.65, so shapePos is 1.95.
    grain.shapePos = 3.0f * juce::jlimit (0.0f, 1.0f, texture + textureSpread * (2.0f * shapeDraw - 1.0f));

    const float detuneDraw = random.nextFloat();
    const float cents = (2.0f * detuneDraw - 1.0f) * pitchSpread;
    // The increment is in cycles per sample. With no detune, 440 Hz at 44100 Hz gives about
    // 0.00998; spray 0.3 allows up to ±210 cents.
    grain.increment = std::exp2 (static_cast<double> (cents) / 1200.0) * frequency / grain.sampleRate;

    grain.pan = random.nextFloat();
}

void GrainVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (! adsr.isActive())
        return;

    applyEnvelopeSettings();

    const double sampleRate = getSampleRate();
    const float size = params.size->load (std::memory_order_relaxed);
    const float density = params.density->load (std::memory_order_relaxed);
    const float spray = params.spray->load (std::memory_order_relaxed);
    const float texture = params.texture->load (std::memory_order_relaxed);

    // At 44100 Hz, size 0.09 gives grains of 3969 samples, and density 25 starts a grain every
    // 1764 samples.
    const int grainLength = std::max (minimumGrainLength, static_cast<int> (static_cast<double> (size) * sampleRate));
    const int grainInterval = std::max (minimumGrainInterval, static_cast<int> (sampleRate / static_cast<double> (density)));
    const float pitchSpread = maximumDetuneCents * spray;

    const auto& tables = WavetableSet::instance();
    float* left = output.getWritePointer (0);
    float* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        // The countdown is post-decremented. After a reset to grainInterval it reaches 1 exactly
        // grainInterval samples later, and the zero left by startNote fires on the first sample.
        const int countdown = samplesToNextGrain--;

        if (countdown < 2)
        {
            samplesToNextGrain = grainInterval;
            startGrain (grainLength, pitchSpread, texture);
        }

        float leftSum = 0.0f;
        float rightSum = 0.0f;

        for (auto& grain : grains)
        {
            if (grain.age < 0)
                continue;

            // Hann window: 0 at age 0, rising to 1 at half the grain length.
            const float window = 0.5f * (1.0f - static_cast<float> (std::cos (windowTwoPi * grain.age / grain.length)));

            const int level = WavetableSet::levelForIncrement (grain.increment);
            const int lowerShape = static_cast<int> (grain.shapePos);
            // Keeps the upper shape within 3: at shapePos 3.0 both reads use shape 3 and morph is
            // 0.
            const int upperShape = std::min (lowerShape, 2) + 1;
            const float morph = grain.shapePos - static_cast<float> (lowerShape);

            const float lower = WavetableSet::readAt (tables.table (lowerShape, level), grain.phase);
            const float upper = WavetableSet::readAt (tables.table (upperShape, level), grain.phase);
            const float waveform = (1.0f - morph) * lower + morph * upper;

            const double nextPhase = grain.phase + grain.increment;
            grain.phase = nextPhase >= 1.0 ? nextPhase - 1.0 : nextPhase;

            const float windowed = window * waveform;
            leftSum += windowed * (1.0f - grain.pan);
            rightSum += windowed * grain.pan;

            if (++grain.age == grain.length)
                grain.age = -1;
        }

        const float gain = adsr.getNextSample() * velocityGain * 0.5f;
        left[startSample + i] += leftSum * gain;

        if (right != nullptr)
            right[startSample + i] += rightSum * gain;
    }

    // Once the release has finished, the voice frees itself for the next note.
    if (! adsr.isActive())
        clearCurrentNote();
}
