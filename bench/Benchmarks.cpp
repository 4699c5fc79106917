// Speed of the whole instrument and of its units. Each benchmark reports "realtime": seconds of
// audio rendered per second of CPU time (48 kHz, stereo, 512-sample blocks).
#include "BenchSupport.h"
#include "engine/DriveStage.h"
#include "engine/GrainKernel.h"
#include "engine/GrainVoice.h"
#include "Params.h"
#include "PluginProcessor.h"
#include "ondrel/Reverb.h"
#include "ondrel/syn/WavetableSet.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <array>
#include <malloc.h>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using bench_support::setPlain;

void reportRealtime (benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["realtime"] =
        benchmark::Counter (audioSecondsPerIteration * double (state.iterations()), benchmark::Counter::kIsRate);
}

// Plays the notes, renders preRollSeconds so that envelopes and grain slots settle, then times one
// block per iteration.
void runProcessor (benchmark::State& state, GrainProcessor& processor, std::initializer_list<int> notes, double preRollSeconds)
{
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);

    processor.processBlock (buffer, midi);
    midi.clear();

    for (int i = 0; i < int (preRollSeconds * sampleRate / blockSize); ++i)
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealtime (state, blockSize / sampleRate);
}

void idle (benchmark::State& state)
{
    GrainProcessor processor;
    runProcessor (state, processor, {}, 1.0);
}

void one_note (benchmark::State& state)
{
    GrainProcessor processor;
    runProcessor (state, processor, { 60 }, 1.0);
}

void chord (benchmark::State& state)
{
    GrainProcessor processor;
    processor.setCurrentProgram (0);
    runProcessor (state, processor, { 48, 55, 60, 64 }, 1.0);
}

void worst (benchmark::State& state)
{
    GrainProcessor processor;
    setPlain (processor, Params::ids::density, 80.0f);
    setPlain (processor, Params::ids::size, 0.3f);
    setPlain (processor, Params::ids::spray, 1.0f);
    setPlain (processor, Params::ids::texture, 0.5f);
    setPlain (processor, Params::ids::drive, 1.0f);
    runProcessor (state, processor, { 36, 43, 48, 55, 60, 64, 67, 72 }, 1.0);
}

// One voice with all 12 grain slots busy; realtime is per voice, and the label gives the cost of one
// grain for one output sample.
void voice_render (benchmark::State& state)
{
    std::atomic<float> density { 80.0f }, size { 0.3f }, spray { 1.0f }, texture { 0.5f }, attack { 0.01f }, release { 1.0f };
    SynthParams params { &density, &size, &spray, &texture, &attack, &release };
    GrainSound sound;
    GrainVoice voice (params);
    voice.prepare (sampleRate);
    voice.startNote (60, 1.0f, &sound, 8192);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int i = 0; i < 200; ++i)
        voice.renderNextBlock (buffer, 0, blockSize);

    for (auto _ : state)
    {
        voice.renderNextBlock (buffer, 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealtime (state, blockSize / sampleRate);
    state.counters["per_grain_sample"] = benchmark::Counter (double (state.iterations()) * blockSize * 12,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void reverb (benchmark::State& state)
{
    ondrel::Reverb reverbUnit;
    reverbUnit.prepare (sampleRate);
    // The processor's settings at space 1/3.
    reverbUnit.setParameters (GrainProcessor::reverbSizeScale, 3.0f, GrainProcessor::reverbDamping,
                              GrainProcessor::reverbPreDelaySeconds);
    std::array<float, blockSize> left {}, right {};
    juce::Random random (1);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            left[(size_t) i] = right[(size_t) i] = random.nextFloat() * 0.1f;
        reverbUnit.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
    }

    reportRealtime (state, blockSize / sampleRate);
}

void drive_stage (benchmark::State& state)
{
    DriveStage stage;
    stage.prepare (sampleRate);
    stage.setDriveImmediately (50.0f);
    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, 0.3f * std::sin (0.01f * float (i + c)));

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        stage.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealtime (state, blockSize / sampleRate);
}

void wavetable_build (benchmark::State& state)
{
    for (auto _ : state)
    {
        ondrel::syn::WavetableSet set;
        benchmark::DoNotOptimize (set.table (3, 0));
    }
}

// The least work 96 grains need per output sample: two interpolated table reads, the morph and
// the pan, with the window precomputed, through the same inner loops (and instruction set) the
// voice uses. The practical
// limit to compare "worst" against: what "worst" adds is grain scheduling, the envelopes, the reverb
// and the drive stage.
void floor (benchmark::State& state)
{
    constexpr int numGrains = 96;
    constexpr int grainLength = 14400;
    std::vector<float> window (grainLength);
    for (int i = 0; i < grainLength; ++i)
        window[(size_t) i] = GrainWindowCache::windowAt (i, grainLength);

    // The grain load of "worst": eight notes, twelve grains each, detuned by up to 700 cents, with
    // texture 0.5 (so every grain morphs between triangle and sawtooth) at the level its pitch needs.
    struct Grain
    {
        double phase, increment;
        const float* pair;
        float morph, pan;
        int age;
    };
    std::vector<Grain> grains;
    juce::Random random (3);
    const auto& tables = grain_kernel::MorphTables::instance();
    for (int note : { 36, 43, 48, 55, 60, 64, 67, 72 })
    {
        for (int g = 0; g < numGrains / 8; ++g)
        {
            const double cents = (2.0 * random.nextDouble() - 1.0) * GrainVoice::maximumDetuneCents;
            const double increment = 440.0 * std::exp2 ((note - 69) / 12.0 + cents / 1200.0) / sampleRate;
            const float shapePos = 3.0f * (0.5f + GrainVoice::textureSpread * (2.0f * random.nextFloat() - 1.0f));
            grains.push_back ({ random.nextDouble(), increment,
                                tables.pair (int (shapePos), ondrel::syn::WavetableSet::levelForIncrement (increment)),
                                shapePos - float (int (shapePos)), random.nextFloat(),
                                random.nextInt (grainLength - blockSize) });
        }
    }

    // Rendered as the voices do: each note's twelve waveforms side by side, then windowed and panned.
    constexpr int grainsPerNote = numGrains / 8;
    std::array<float, blockSize> left {}, right {};
    std::vector<float> waveforms (size_t (grainsPerNote * blockSize));
    std::array<grain_kernel::WaveformRun, grainsPerNote> runs {};

    for (auto _ : state)
    {
        left.fill (0.0f);
        right.fill (0.0f);

        for (size_t first = 0; first < grains.size(); first += grainsPerNote)
        {
            for (int g = 0; g < grainsPerNote; ++g)
            {
                auto& grain = grains[first + size_t (g)];
                runs[size_t (g)] = { grain.pair,      grain.morph, &grain.phase,
                                     grain.increment, blockSize,   waveforms.data() + g * blockSize };
            }

            grain_kernel::renderWaveforms (runs.data(), grainsPerNote);

            for (int g = 0; g < grainsPerNote; ++g)
            {
                const auto& grain = grains[first + size_t (g)];
                grain_kernel::addWindowed (window.data() + grain.age, waveforms.data() + g * blockSize, 1.0f - grain.pan,
                                           grain.pan, blockSize, left.data(), right.data());
            }
        }

        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    reportRealtime (state, blockSize / sampleRate);
}

// Heap taken by one instance at 48 kHz once prepared, beyond the process-wide tables.
void memory_per_instance (benchmark::State& state)
{
    grain_kernel::MorphTables::instance();
    size_t bytes = 0;

    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto processor = std::make_unique<GrainProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);
        bytes = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize (processor.get());
    }

    state.counters["heap_KiB"] = double (bytes) / 1024.0;
}
} // namespace

BENCHMARK (idle);
BENCHMARK (one_note);
BENCHMARK (chord);
BENCHMARK (worst);
BENCHMARK (floor);
BENCHMARK (voice_render);
BENCHMARK (reverb);
BENCHMARK (drive_stage);
BENCHMARK (wavetable_build)->Unit (benchmark::kMillisecond);
BENCHMARK (memory_per_instance)->Iterations (3)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (! bench_support::takeKernelArgument (argc, argv))
        return 1;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // Stdout carries only the report, so that --benchmark_format=json stays one JSON document; the
    // instruction set goes into the report's context and, for whoever watches, onto stderr.
    benchmark::AddCustomContext ("grain_kernel", bench_support::kernelName());
    std::fprintf (stderr, "grain kernel: %s\n", bench_support::kernelName());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
