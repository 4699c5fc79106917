#pragma once

#include "engine/GrainKernelWide.h"
#include "engine/GrainWindowCache.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <limits>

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
    static constexpr float decaySeconds = 0.1f;
    // A note's gain (linear) is velocity * velocityGainSlope + velocityGainFloor, in float in that
    // order: renders are compared sample for sample.
    static constexpr float velocityGainSlope = 0.7f;
    static constexpr float velocityGainFloor = 0.3f;
    // Every voice's output is scaled by this (linear) after envelope and velocity, in that order.
    static constexpr float voiceGain = 0.5f;
    static constexpr juce::int64 seedMultiplier = 48271;

    struct Grain
    {
        double phase = 0.0;
        double increment = 0.0;
        float shapePos = 0.0f;
        int age = -1;
        int length = 0;
        float pan = 0.0f;
        int windowTable = -1; // index into the shared window cache, -1 for none
        // The pair of tables the grain reads (MorphTables::pair) and its morph between them: both
        // follow from shapePos and increment, which a grain keeps for its life, so they are found
        // once when it is drawn rather than in every chunk it sounds in.
        const float* pairTable = nullptr;
        float morph = 0.0f;
    };

    explicit GrainVoice (const SynthParams& synthParams);

    // The processor's shared window tables; without them every window is computed per sample.
    void setWindowCache (GrainWindowCache* cache) noexcept { windowCache = cache; }

    // Forgets any window tables held, then takes the new sample rate. The owner resets the cache.
    void prepare (double sampleRate);

    // The length in samples of a grain of sizeSeconds.
    static int grainLengthFor (float sizeSeconds, double sampleRate) noexcept;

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
    // Samples are rendered in chunks of at most this many, grain by grain into per-sample sums.
    static constexpr int chunkSize = 512;

    static constexpr int maxStartsPerChunk = chunkSize / minimumGrainInterval + 1;

    struct GrainStart
    {
        int sample;
        int slot;
        Grain grain;
    };

    // One grain's share of a chunk: samples [from, from + runs[i].count) for segment i, whose run
    // holds the tables its waveform reads, where in the scratch memory that waveform goes, and
    // (followsPrevious) whether it comes after another grain of its slot in this chunk.
    struct Segment
    {
        Grain* grain;
        int from;
    };

    // What one chunk renders: the grains that start in it and every sounding grain's share of it,
    // segment i with the kernel's run i. Segments and runs point into starts, so a plan is never
    // copied. The voice keeps one and renderChunk starts it afresh (clear()), which costs two stores
    // where building one on the stack would initialise every start's grain.
    struct ChunkPlan
    {
        GrainStart starts[maxStartsPerChunk];
        int numStarts = 0;
        Segment segments[numGrainSlots + maxStartsPerChunk];
        grain_kernel::WaveformRun runs[numGrainSlots + maxStartsPerChunk];
        int numSegments = 0;

        void clear() noexcept { numStarts = numSegments = 0; }
    };

    void applyEnvelopeSettings();
    void freeSlot (Grain& grain) noexcept;
    void freeAllSlots() noexcept;
    void drawGrain (Grain& grain, int grainLength, float pitchSpread, float texture) noexcept;
    void renderChunk (float* left, float* right, int numSamples, int grainLength, int grainInterval, float pitchSpread,
                      float texture) noexcept;

    // The steps of renderChunk, in the order it takes them.
    void scheduleGrainStarts (ChunkPlan& plan, int numSamples, int grainLength, int grainInterval, float pitchSpread,
                              float texture) noexcept;
    void collectSegments (ChunkPlan& plan, int numSamples, int grainLength) noexcept;
    static void renderWaveforms (const ChunkPlan& plan) noexcept;
    void addWindowedGrains (const ChunkPlan& plan, float* leftSums, float* rightSums) noexcept;
    void ageGrains (const ChunkPlan& plan) noexcept;
    void keepStartedGrains (const ChunkPlan& plan) noexcept;
    void applyEnvelope (const float* leftSums, const float* rightSums, float* left, float* right, int numSamples) noexcept;

    const SynthParams& params;
    std::array<Grain, numGrainSlots> grains {};
    juce::ADSR adsr;
    // Whether a release has begun since the note started.
    bool envelopeReleased = false;
    // True once the envelope has reached its sustain level of 1 and no release has begun since the
    // note started: every later envelope value is then exactly 1 until stopNote, so applyEnvelope
    // takes the voice's gain once for the chunk.
    bool envelopeHeld = false;
    juce::Random random;
    float velocityGain = 1.0f;
    double frequency = 440.0;
    int samplesToNextGrain = 0;

    GrainWindowCache* windowCache = nullptr;

    // Grain length and interval in samples for the size, density and rate they were last worked out
    // for: the knobs rarely move between blocks, and the interval takes a division.
    struct GrainTiming
    {
        float size = std::numeric_limits<float>::quiet_NaN();
        float density = std::numeric_limits<float>::quiet_NaN();
        double sampleRate = 0.0;
        int length = 0;
        int interval = 0;
    };

    GrainTiming timing;

    // Waveforms of the grains of one chunk: a slot's grains never overlap in time.
    std::array<float, numGrainSlots * chunkSize> waveformScratch {};
    ChunkPlan chunkPlan;
};
