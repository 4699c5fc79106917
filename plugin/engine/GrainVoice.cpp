#include "engine/GrainVoice.h"

#include "engine/GrainKernel.h"

#include "ondrel/syn/WavetableSet.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

using ondrel::syn::WavetableSet;

namespace
{
// Texture 0 to 1 spans the shapes from the first to the highest.
constexpr float highestShapePosition = static_cast<float> (WavetableSet::highestShape);
} // namespace

GrainVoice::GrainVoice (const SynthParams& synthParams) : params (synthParams) {}

void GrainVoice::prepare (double sampleRate)
{
    setCurrentPlaybackSampleRate (sampleRate);

    for (auto& grain : grains)
        grain.windowTable = -1;

    adsr.setSampleRate (sampleRate);
    envelopeReleased = envelopeHeld = false;
}

int GrainVoice::grainLengthFor (float sizeSeconds, double sampleRate) noexcept
{
    return std::max (minimumGrainLength, static_cast<int> (static_cast<double> (sizeSeconds) * sampleRate));
}

bool GrainVoice::canPlaySound (juce::SynthesiserSound* sound) { return dynamic_cast<GrainSound*> (sound) != nullptr; }

void GrainVoice::applyEnvelopeSettings()
{
    // Sustain is 1, so the decay stage never runs; re-applied every render call so that knob
    // changes reach sounding notes and a release always falls at 1 / (release * rate) per sample.
    adsr.setParameters ({ params.attack->load (std::memory_order_relaxed), decaySeconds, 1.0f,
                          params.release->load (std::memory_order_relaxed) });
}

void GrainVoice::freeSlot (Grain& grain) noexcept
{
    grain.age = -1;

    if (windowCache != nullptr)
        windowCache->release (grain.windowTable);

    grain.windowTable = -1;
}

void GrainVoice::freeAllSlots() noexcept
{
    for (auto& grain : grains)
        if (grain.age >= 0)
            freeSlot (grain);
}

void GrainVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int)
{
    velocityGain = velocity * velocityGainSlope + velocityGainFloor;
    frequency = 440.0 * std::exp2 ((midiNoteNumber - 69) / 12.0);
    freeAllSlots();
    samplesToNextGrain = 0;
    random.setSeed (static_cast<juce::int64> (midiNoteNumber) * seedMultiplier);

    applyEnvelopeSettings();
    adsr.noteOn();
    envelopeReleased = envelopeHeld = false;
}

void GrainVoice::stopNote (float, bool allowTailOff)
{
    envelopeReleased = true;
    envelopeHeld = false;

    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }

    adsr.reset();
    clearCurrentNote();
    freeAllSlots();
}

void GrainVoice::drawGrain (Grain& grain, int grainLength, float pitchSpread, float texture) noexcept
{
    grain.age = 0;
    grain.length = grainLength;

    // Four draws in this order, so that a note's cloud depends only on its seed.
    grain.phase = random.nextDouble();

    const float shapeDraw = random.nextFloat();
    grain.shapePos = highestShapePosition * juce::jlimit (0.0f, 1.0f, texture + textureSpread * (2.0f * shapeDraw - 1.0f));

    const float detuneDraw = random.nextFloat();
    const float cents = (2.0f * detuneDraw - 1.0f) * pitchSpread;
    grain.increment = std::exp2 (static_cast<double> (cents) / 1200.0) * frequency / getSampleRate();

    grain.pan = random.nextFloat();
    grain.windowTable = windowCache != nullptr ? windowCache->acquire (grainLength) : -1;

    const int lowerShape = static_cast<int> (grain.shapePos);
    grain.pairTable = grain_kernel::MorphTables::instance().pair (lowerShape, WavetableSet::levelForIncrement (grain.increment));
    grain.morph = grain.shapePos - static_cast<float> (lowerShape);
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

    // Compared as written, so a NaN knob value is worked out again every block, as before.
    if (size != timing.size || density != timing.density || sampleRate != timing.sampleRate)
        timing = { size, density, sampleRate, grainLengthFor (size, sampleRate),
                   std::max (minimumGrainInterval, static_cast<int> (sampleRate / static_cast<double> (density))) };

    const int grainLength = timing.length;
    const int grainInterval = timing.interval;
    const float pitchSpread = maximumDetuneCents * spray;

    float* left = output.getWritePointer (0, startSample);
    float* right = output.getNumChannels() > 1 ? output.getWritePointer (1, startSample) : nullptr;

    for (int offset = 0; offset < numSamples; offset += chunkSize)
        renderChunk (left + offset, right != nullptr ? right + offset : nullptr, std::min (chunkSize, numSamples - offset),
                     grainLength, grainInterval, pitchSpread, texture);

    if (! adsr.isActive())
        clearCurrentNote();
}

// Equivalent to visiting every sample in turn: first decide when grains start and in which slot
// (drawing their random numbers in time order), then render each slot's grains over the chunk,
// slot by slot, adding into per-sample sums. Every sample's sum thus receives the slots' values
// in slot order, exactly as a per-sample loop over the slots would add them.
void GrainVoice::renderChunk (float* left, float* right, int numSamples, int grainLength, int grainInterval, float pitchSpread,
                              float texture) noexcept
{
    auto& plan = chunkPlan;
    plan.clear();
    scheduleGrainStarts (plan, numSamples, grainLength, grainInterval, pitchSpread, texture);
    collectSegments (plan, numSamples, grainLength);
    renderWaveforms (plan);

    // Only the chunk's samples are summed into: a short block clears only what it uses.
    float leftSums[chunkSize];
    float rightSums[chunkSize];
    std::fill_n (leftSums, numSamples, 0.0f);
    std::fill_n (rightSums, numSamples, 0.0f);
    addWindowedGrains (plan, leftSums, rightSums);

    ageGrains (plan);
    keepStartedGrains (plan);
    applyEnvelope (leftSums, rightSums, left, right, numSamples);
}

// Decides which samples of the chunk start a grain and in which slot (the first slot free by then),
// drawing each new grain's random numbers in time order.
void GrainVoice::scheduleGrainStarts (ChunkPlan& plan, int numSamples, int grainLength, int grainInterval, float pitchSpread,
                                      float texture) noexcept
{
    // The countdown starts a grain at the sample where it reads below 2, then every interval.
    const int firstStart = std::max (0, samplesToNextGrain - 1);

    if (firstStart >= numSamples)
    {
        samplesToNextGrain -= numSamples;
        return;
    }

    int freeFrom[numGrainSlots];
    for (int slot = 0; slot < numGrainSlots; ++slot)
    {
        const auto& grain = grains[static_cast<size_t> (slot)];
        freeFrom[slot] = grain.age >= 0 ? grain.length - grain.age : 0;
    }

    int lastStart = firstStart;

    for (int i = firstStart; i < numSamples; i += grainInterval)
    {
        lastStart = i;

        for (int slot = 0; slot < numGrainSlots; ++slot)
        {
            if (freeFrom[slot] > i)
                continue;

            auto& start = plan.starts[plan.numStarts++];
            start.sample = i;
            start.slot = slot;
            drawGrain (start.grain, grainLength, pitchSpread, texture);
            freeFrom[slot] = i + grainLength;
            break;
        }
    }

    samplesToNextGrain = grainInterval - (numSamples - 1 - lastStart);
}

// Every grain sounding in the chunk, slot by slot; a slot's grains follow one another in time,
// so their samples fit in one slot's share of the scratch memory.
void GrainVoice::collectSegments (ChunkPlan& plan, int numSamples, int grainLength) noexcept
{
    float* scratch = waveformScratch.data();

    bool laterInSlot = false;

    // A slot's grains follow one another in time: the kernel keeps them in one lane.
    const auto addSegment = [&] (Grain& grain, int from, int to)
    {
        plan.segments[plan.numSegments] = { &grain, from };
        plan.runs[plan.numSegments] = { grain.pairTable, grain.morph, &grain.phase, grain.increment,
                                        to - from,       scratch,     laterInSlot };
        ++plan.numSegments;
        scratch += to - from;
        laterInSlot = true;
    };

    for (int slot = 0; slot < numGrainSlots; ++slot)
    {
        auto& grain = grains[static_cast<size_t> (slot)];
        laterInSlot = false;

        if (grain.age >= 0)
            addSegment (grain, 0, std::min (numSamples, grain.length - grain.age));

        for (int s = 0; s < plan.numStarts; ++s)
            if (plan.starts[s].slot == slot)
                addSegment (plan.starts[s].grain, plan.starts[s].sample,
                            std::min (numSamples, plan.starts[s].sample + grainLength));
    }
}

// The waveforms do not depend on each other: the kernel renders them side by side. Moves each
// grain's phase on.
void GrainVoice::renderWaveforms (const ChunkPlan& plan) noexcept { grain_kernel::renderWaveforms (plan.runs, plan.numSegments); }

// Windows each waveform and pans it into the sums. The sums take the grains in slot order, as a
// per-sample visit of the slots would add them; each window starts at the grain's age before this chunk.
void GrainVoice::addWindowedGrains (const ChunkPlan& plan, float* leftSums, float* rightSums) noexcept
{
    const auto addWindowed = grain_kernel::addWindowedPath();

    for (int s = 0; s < plan.numSegments; ++s)
    {
        const auto& segment = plan.segments[s];
        const auto& run = plan.runs[s];
        const auto& grain = *segment.grain;
        const int firstAge = grain.age;

        float computedWindow[chunkSize];
        const float* window = computedWindow;

        if (grain.windowTable >= 0)
            window = windowCache->windowUpTo (grain.windowTable, firstAge + run.count) + firstAge;
        else
            for (int k = 0; k < run.count; ++k)
                computedWindow[k] = GrainWindowCache::windowAt (firstAge + k, grain.length);

        addWindowed (window, run.waveform, 1.0f - grain.pan, grain.pan, run.count, leftSums + segment.from,
                     rightSums + segment.from);
    }
}

// Moves every sounding grain on by its share of the chunk and frees the slots of grains that ended.
void GrainVoice::ageGrains (const ChunkPlan& plan) noexcept
{
    for (int s = 0; s < plan.numSegments; ++s)
    {
        auto& grain = *plan.segments[s].grain;
        grain.age += plan.runs[s].count;

        if (grain.age == grain.length)
            freeSlot (grain);
    }
}

// Each slot keeps the last grain that started in it.
void GrainVoice::keepStartedGrains (const ChunkPlan& plan) noexcept
{
    for (int s = 0; s < plan.numStarts; ++s)
        grains[static_cast<size_t> (plan.starts[s].slot)] = plan.starts[s].grain;
}

void GrainVoice::applyEnvelope (const float* leftSums, const float* rightSums, float* left, float* right, int numSamples) noexcept
{
    const float velocity = velocityGain;

    // A held envelope is 1 at every sample, and 1 * velocity is velocity exactly: one gain for all.
    if (envelopeHeld)
    {
        const float gain = velocity * voiceGain;

        for (int i = 0; i < numSamples; ++i)
            left[i] += leftSums[i] * gain;

        if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
                right[i] += rightSums[i] * gain;

        return;
    }

    // The framework's envelope fills a buffer of ones with exactly the values getNextSample() would
    // return; the products then vectorise.
    float gains[chunkSize];
    std::fill (gains, gains + numSamples, 1.0f);
    float* gainChannels[] = { gains };
    juce::AudioBuffer<float> envelope (gainChannels, 1, numSamples);
    adsr.applyEnvelopeToBuffer (envelope, 0, numSamples);

    // Before any release the envelope only rises, to 1, and stays there once it has reached it
    // (the sustain level is 1, so the decay stage never runs). A release may hold 1 for a while.
    envelopeHeld = ! envelopeReleased && numSamples > 0 && gains[numSamples - 1] == 1.0f;

    // One pass: each sample's gain is envelope * velocity * voice gain, in that order, and the
    // channels add their sums times it.
    if (right == nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
            left[i] += leftSums[i] * (gains[i] * velocity * voiceGain);

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = gains[i] * velocity * voiceGain;
        left[i] += leftSums[i] * gain;
        right[i] += rightSums[i] * gain;
    }
}
