/*
 * A test model of a granular instrument: Processor owns a juce::Synthesiser of eight Voices, a
 * Drive and a reverb, and each Voice reads the same SynthParams pointers, which point into the
 * processor's apvts. processBlock clears the buffer and lets the synthesiser add every voice into
 * it. It then adds a reverb send when there is enough space and a stereo output, runs the drive,
 * and applies the smoothed output volume. prepareToPlay must run first, because it sets every
 * voice's ADSR rate, the drive's gain ramp and history, and the reverb's buffers.
 */
#pragma once

// A plain, sample-by-sample model of the instrument's engine, written for clarity rather than
// speed. The tests render scenarios through it and through GrainProcessor and require identical
// samples, so every optimisation of the real engine is checked against the straightforward
// arithmetic.

#include "engine/GrainVoice.h"
#include "Params.h"
#include "ondrel/Reverb.h"
#include "ondrel/syn/WavetableSet.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace reference
{
class Voice : public juce::SynthesiserVoice
{
public:
    // Keeps a reference, so the SynthParams must outlive the voice; in Processor, params is
    // declared before synth and is therefore destroyed after it.
    explicit Voice (const SynthParams& p) : params (p) {}

    void prepare (double sampleRate)
    {
        setCurrentPlaybackSampleRate (sampleRate);
        adsr.setSampleRate (sampleRate);
    }

    bool canPlaySound (juce::SynthesiserSound* s) override { return dynamic_cast<GrainSound*> (s) != nullptr; }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}

    void startNote (int note, float velocity, juce::SynthesiserSound*, int) override
    {
        // Velocity 0..1 maps to a gain of 0.3..1.0; velocity 0.5 gives 0.65.
        velocityGain = velocity * 0.7f + 0.3f;
        frequency = 440.0 * std::exp2 ((note - 69) / 12.0);
        // Frees every grain, and because the counter is 0 the first rendered sample starts a grain
        // at once.
        for (auto& grain : grains)
            grain.age = -1;
        samplesToNextGrain = 0;
        // The seed depends only on the note, so the same note repeats the same grain draws; note
        // 60 seeds 2896260.
        random.setSeed ((juce::int64) note * 48271);
        // Reads attack and release before noteOn so the new note's attack uses the current
        // parameters.
        applyEnvelope();
        adsr.noteOn();
    }

    void stopNote (float, bool allowTailOff) override
    {
        if (allowTailOff)
        {
            adsr.noteOff();
            return;
        }
        adsr.reset();
        clearCurrentNote();
    }

    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override
    {
        if (! adsr.isActive())
            return;

        applyEnvelope();
        const double sr = getSampleRate();
        // Grain length is size seconds times the rate, at least 16 samples; size 0.1 at 48000
        // gives 4800.
        const int length = std::max (16, (int) ((double) params.size->load() * sr));
        // The spacing between grain starts is rate over density, at least 8 samples; density 20 at
        // 48000 gives 2400.
        const int interval = std::max (8, (int) (sr / (double) params.density->load()));
        // The pitch jitter is in cents: full spray lets a grain stray up to 700 cents either way.
        const float spread = 700.0f * params.spray->load();
        const float texture = params.texture->load();
        const auto& set = ondrel::syn::WavetableSet::instance();

        for (int i = 0; i < numSamples; ++i)
        {
            // The test uses the count from before the decrement, so a grain starts on each sample
            // where it was 0 or 1. With an interval of 8, grains start at samples 0, 8, 16 and so
            // on.
            const int c = samplesToNextGrain;
            samplesToNextGrain = c - 1;
            if (c < 2)
            {
                samplesToNextGrain = interval;
                // If all twelve slots are busy, startGrain finds none free and that grain is
                // skipped.
                startGrain (length, spread, texture);
            }

            float left = 0.0f, right = 0.0f;
            for (auto& g : grains)
            {
                if (g.age < 0)
                    continue;
                // A Hann window over the grain's length: 0 at age 0 and 1 at half the length.
                const float w = 0.5f * (1.0f - (float) std::cos (6.28318530718 * g.age / g.length));
                const int level = ondrel::syn::WavetableSet::levelForIncrement (g.increment);
                // shapePos lies in [0, 3] and blends table s with its upper neighbour, capped at
                // 3. At 1.25 this gives 0.75 × table 1 + 0.25 × table 2; at 3.0 it reads table 3
                // alone.
                const int s = (int) g.shapePos;
                const int upper = std::min (s, 2) + 1;
                const float m = g.shapePos - (float) s;
                const float a = ondrel::syn::WavetableSet::readAt (set.table (s, level), g.phase);
                const float b = ondrel::syn::WavetableSet::readAt (set.table (upper, level), g.phase);
                const float sample = (1.0f - m) * a + m * b;
                const double p = g.phase + g.increment;
                // A single subtraction keeps the phase in [0, 1) only while the increment stays
                // below 1.
                g.phase = p >= 1.0 ? p - 1.0 : p;
                // Pan 0 sends the grain wholly to the left and pan 1 wholly to the right.
                left += w * sample * (1.0f - g.pan);
                right += w * sample * g.pan;
                g.age = g.age + 1;
                if (g.age == g.length)
                    g.age = -1;
            }

            // The envelope advances once per sample, whether or not any grain sounds.
            const float gain = adsr.getNextSample() * velocityGain * 0.5f;
            output.addSample (0, startSample + i, left * gain);
            // A mono output receives only the left sum.
            if (output.getNumChannels() > 1)
                output.addSample (1, startSample + i, right * gain);
        }

        // Frees the voice once the release has finished during this block.
        if (! adsr.isActive())
            clearCurrentNote();
    }

private:
    // Uses a 0.1 s decay and full sustain, re-read at each note start and each block.
    void applyEnvelope() { adsr.setParameters ({ params.attack->load(), 0.1f, 1.0f, params.release->load() }); }

    // Takes the first free slot. The random draws come in a fixed order (phase, texture jitter,
    // pitch jitter, pan), so any change of order changes every later grain.
    void startGrain (int length, float spread, float texture)
    {
        for (auto& g : grains)
        {
            if (g.age >= 0)
                continue;
            g.age = 0;
            g.length = length;
            g.phase = random.nextDouble();
            float r = random.nextFloat();
            // Texture is jittered by up to ±0.15, clamped to 0..1 and scaled to 0..3; texture 0.5
            // with r = 1 gives 1.95.
            g.shapePos = 3.0f * juce::jlimit (0.0f, 1.0f, texture + 0.15f * (2.0f * r - 1.0f));
            r = random.nextFloat();
            // Cycles per sample. r = 0.5 gives 0 cents, so 440 Hz at 48000 gives about 0.009167.
            g.increment = std::exp2 ((double) ((2.0f * r - 1.0f) * spread) / 1200.0) * frequency / getSampleRate();
            g.pan = random.nextFloat();
            return;
        }
    }

    const SynthParams& params;
    GrainVoice::Grain grains[12];
    juce::ADSR adsr;
    juce::Random random;
    float velocityGain = 1.0f;
    double frequency = 440.0;
    int samplesToNextGrain = 0;
};

// log(cosh(u)), the antiderivative the drive stage's anti-aliasing divides differences of. The
// model takes the C library's by default; given the engine's own, it must match the engine bit for
// bit, which shows that everything else in the stage and every stage before it are unchanged.
using Antiderivative = double (*) (double);

inline double libraryLogCosh (double u) { return std::log (std::cosh (u)); }

// The drive stage, every sample computed in full.
class Drive
{
public:
    explicit Drive (Antiderivative logCoshToUse = libraryLogCosh) : logCosh (logCoshToUse) {}

    void prepare (double sampleRate, float drivePercent)
    {
        gain.reset (sampleRate, 0.02);
        // The drive maps 0..100 percent to a gain of 1..24; 50 gives 12.5.
        gain.setCurrentAndTargetValue (1.0f + (drivePercent / 100.0f) * 23.0f);
        // The bias is the float 0.3f widened to double, about 0.3000000119, not the member default
        // of 0.3. The volatile read stops the compiler from folding it.
        volatile float b = 0.3f;
        bias = b;
        for (int c = 0; c < 2; ++c)
        {
            // The history starts at the bias, so a silent first sample takes the tanh branch and
            // outputs exactly zero.
            lastU[c] = bias;
            lastF[c] = logCosh (bias);
        }
    }

    void process (juce::AudioBuffer<float>& buffer, float drivePercent)
    {
        gain.setTargetValue (1.0f + (drivePercent / 100.0f) * 23.0f);
        // Subtracting tanh(bias) removes the offset the bias adds, so silence comes out as zero.
        const double tb = std::tanh (bias);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float g = gain.getNextValue();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const double u = (double) buffer.getSample (c, i) * (double) g + bias;
                const double F = logCosh (u);
                // The difference quotient of log(cosh) is the mean of tanh between the last and
                // the current input. Below a step of 1e-6 the code uses tanh at the midpoint
                // instead of dividing by a near-zero step.
                const double y =
                    std::abs (u - lastU[c]) < 1.0e-6 ? std::tanh ((lastU[c] + u) * 0.5) : (F - lastF[c]) / (u - lastU[c]);
                // Scales by 1/tanh(g), so g = 1 gives about 1.313.
                const float k = (float) (1.0 / std::tanh ((double) g));
                const float d = (float) (y - tb);
                buffer.setSample (c, i, k * d);
                // The history is kept per channel, with two slots.
                lastU[c] = u;
                lastF[c] = F;
            }
        }
    }

private:
    Antiderivative logCosh;
    double bias = 0.3;
    double lastU[2] {}, lastF[2] {};
    juce::SmoothedValue<float> gain { 1.0f };
};

// The processor's block, step by step.
class Processor : public juce::AudioProcessor
{
public:
    explicit Processor (Antiderivative logCosh = libraryLogCosh)
        : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          apvts (*this, nullptr, "PARAMETERS", Params::createLayout()),
          drive (logCosh)
    {
        params = { apvts.getRawParameterValue (Params::ids::density), apvts.getRawParameterValue (Params::ids::size),
                   apvts.getRawParameterValue (Params::ids::spray),   apvts.getRawParameterValue (Params::ids::texture),
                   apvts.getRawParameterValue (Params::ids::attack),  apvts.getRawParameterValue (Params::ids::release) };
        synth.addSound (new GrainSound());
        // Eight voices with note stealing, so a ninth held note takes over a sounding voice.
        for (int i = 0; i < 8; ++i)
            synth.addVoice (new Voice (params));
        synth.setNoteStealingEnabled (true);
    }

    void prepareToPlay (double sr, int) override
    {
        synth.setCurrentPlaybackSampleRate (sr);
        for (int i = 0; i < synth.getNumVoices(); ++i)
            static_cast<Voice*> (synth.getVoice (i))->prepare (sr);
        // The drive parameter is scaled by 100 into the percent that Drive takes.
        drive.prepare (sr, value (Params::ids::drive) * 100.0f);
        reverb.prepare (sr);
        reverbBuffer.setSize (2, 4096);
        outputGain.reset (sr, 0.02);
        outputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (value (Params::ids::volume)));
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const int channels = getTotalNumOutputChannels();
        // Voices add into the buffer, so it must start silent.
        buffer.clear();
        synth.renderNextBlock (buffer, midi, 0, n);

        const float space = value (Params::ids::space);
        if (space > 0.001f && channels >= 2)
        {
            if (reverbBuffer.getNumSamples() < n)
                reverbBuffer.setSize (2, n, false, false, true);
            // The reverb works on a copy in place, and the result is added back as a send at 0.6 ×
            // space, so full space gives 0.6.
            reverbBuffer.copyFrom (0, 0, buffer, 0, 0, n);
            reverbBuffer.copyFrom (1, 0, buffer, 1, 0, n);
            // The second argument grows from 1.5 at zero space to 6.0 at full space.
            reverb.setParameters (1.15f, 1.5f + 4.5f * space, 0.41f, 0.012);
            reverb.process (reverbBuffer.getWritePointer (0), reverbBuffer.getWritePointer (1), n);
            buffer.addFrom (0, 0, reverbBuffer, 0, 0, n, 0.6f * space);
            buffer.addFrom (1, 0, reverbBuffer, 1, 0, n, 0.6f * space);
        }

        // The drive comes after the reverb, so the reverb's output is driven too.
        drive.process (buffer, value (Params::ids::drive) * 100.0f);

        outputGain.setTargetValue (juce::Decibels::decibelsToGain (value (Params::ids::volume)));
        for (int i = 0; i < n; ++i)
        {
            const float g = outputGain.getNextValue();
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, buffer.getSample (c, i) * g);
        }
        // The block's largest absolute sample across all channels.
        peak = buffer.getMagnitude (0, n);
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto set = layouts.getMainOutputChannelSet();
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }

    float value (const char* id) const { return apvts.getRawParameterValue (id)->load(); }

    const juce::String getName() const override { return "reference"; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 8.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState apvts;
    float peak = 0.0f;

private:
    SynthParams params;
    juce::Synthesiser synth;
    Drive drive;
    ondrel::Reverb reverb;
    juce::AudioBuffer<float> reverbBuffer;
    juce::SmoothedValue<float> outputGain { 1.0f };
};
} // namespace reference
