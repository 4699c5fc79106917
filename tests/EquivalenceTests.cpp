// The optimised engine renders exactly the samples of the plain sample-by-sample model, on every
// instruction set the grain kernel has a path for and this machine supports, when the model takes the
// engine's own log(cosh) for the drive stage. With the C library's log(cosh) in the model, only the
// drive stage's rounding can differ, by at most driveTolerance in any sample.
#include "Params.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "engine/GrainKernel.h"
#include "engine/LogCosh.h"
#include "support/TestHelpers.h"
#include "reference/FormerLogCosh.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
using grain_kernel::InstructionSet;

// Runs check once on each kernel path the CPU has, the baseline forced first, and leaves the best
// path chosen again afterwards.
template <typename Check>
void onEveryKernelPath (Check&& check)
{
    int pathsRun = 0;

    for (auto set :
         { InstructionSet::sse2, InstructionSet::avx2, InstructionSet::avx512, InstructionSet::neon, InstructionSet::scalar })
    {
        if (! grain_kernel::useInstructionSet (set))
            continue;

        SCOPED_TRACE (grain_kernel::nameOf (set));
        ++pathsRun;
        check();
    }

    grain_kernel::useInstructionSet (grain_kernel::bestSupported());
    EXPECT_GE (pathsRun, 1);
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

struct Scenario
{
    const char* name;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    int preset = -1;
    bool automate = false;
    double seconds = 1.5;
    std::vector<std::pair<const char*, float>> settings {};
    std::vector<test_support::NoteEvent> notes {};
};

void setBoth (GrainProcessor& fast, reference::Processor& plain, const juce::String& id, float value)
{
    test_support::setPlain (fast.apvts, id, value);
    test_support::setPlain (plain.apvts, id, value);
}

void setLayout (juce::AudioProcessor& processor, int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
}

double engineLogCosh (double u) { return log_cosh::compute (u); }

// The engine's log(cosh) (an exponential and a log1p, within about two ulps of the result or of 1,
// whichever is larger) and the C library's each miss the true log(cosh(u)) by a few 1e-16. The
// segment mean divides a difference of two such values by a span that can be as short as 1e-6, so
// the drive's output can move by up to about 1e-8: measured over all the scenarios below, at most
// 2^-28 (3.7e-9, -168 dBFS; 2^-27 with the former cosh then log), which is no more than two floats
// apart in any sample louder than -60 dBFS. Quiet samples differ more often than loud ones (an
// absolute 1e-16 is a larger share of a small antiderivative difference): at most 2.0 % of the
// samples in a scenario (the reverb tail), under 0.7 % in the factory presets. The tolerances are
// about twice what was measured.
constexpr float driveTolerance = 0x1p-26f;
constexpr double largestShareDiffering = 0.05;

// How one render strays from the other, over every sample of every channel and the published peaks.
struct Difference
{
    float largestAbsolute = 0.0f;
    // The largest |a - b| in units of max(ulp(b), 2^-24), b the model's sample: at most 1 means
    // no sample moved by more than one float step, or by more than 2^-24 where it is that quiet.
    double largestInUnits = 0.0;
    int samplesDiffering = 0; // in any bit, -0 against +0 too
    int samplesCompared = 0;
    int firstDifferingFrame = -1;
    bool peaksIdentical = true;
};

// |a - b| in units of the float step at b, or of 2^-24 where b is smaller than 2^-24 in steps.
double differenceInUnits (float a, float b)
{
    const float magnitude = std::abs (b);
    const double step = std::max (double (std::nextafter (magnitude, INFINITY) - magnitude), 0x1p-24);
    return std::abs (double (a) - double (b)) / step;
}

Difference compareWithPlainModel (const Scenario& scenario, reference::Antiderivative logCosh)
{
    GrainProcessor fast;
    reference::Processor plain (logCosh);
    Difference difference;
    setLayout (fast, scenario.channels);
    setLayout (plain, scenario.channels);

    if (scenario.preset >= 0)
        for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t) scenario.preset].values)
            setBoth (fast, plain, id, value);

    for (const auto& [id, value] : scenario.settings)
        setBoth (fast, plain, id, value);

    fast.prepareToPlay (scenario.sampleRate, scenario.blockSize);
    plain.prepareToPlay (scenario.sampleRate, scenario.blockSize);

    const int total = int (scenario.seconds * scenario.sampleRate);
    const int third = total / 3;
    const std::vector<test_support::NoteEvent> chord {
        { 0, 48, 1.0f },
        { 7, 55, 0.6f },
        { third / 2, 60, 0.8f },
        { third, 48, 0.0f },
        { third + 11, 67, 0.3f },
        { 2 * third, 55, 0.0f },
        { 2 * third, 60, 0.0f },
        { 2 * third + 1, 72, 1.0f },
        { 2 * third + 5, 74, 1.0f },
        { 2 * third + 9, 76, 1.0f },
        { 2 * third + 13, 79, 1.0f },
        { 2 * third + 17, 81, 1.0f },
        { 2 * third + 21, 84, 1.0f },
        { 2 * third + 25, 86, 1.0f },
    };
    const auto& notes = scenario.notes.empty() ? chord : scenario.notes;

    juce::Random random (99);
    const auto& ids = Params::allIds;
    int nextChange = 0;

    auto automation = [&] (juce::AudioProcessor&, int blockStart)
    {
        if (! scenario.automate || blockStart < nextChange)
            return;
        nextChange = blockStart + 2000;
        const auto* id = ids[random.nextInt (Params::numParameters)];
        const float normalised = random.nextInt (5) == 0 ? float (random.nextInt (2)) : random.nextFloat();
        auto* parameter = fast.apvts.getParameter (id);
        setBoth (fast, plain, id, parameter->convertFrom0to1 (normalised));
    };

    // Both render block by block in lock step, so parameter changes land in the same block.
    juce::AudioBuffer<float> fastBlock (scenario.channels, scenario.blockSize),
        plainBlock (scenario.channels, scenario.blockSize);
    juce::MidiBuffer fastMidi, plainMidi;

    for (int start = 0; start < total; start += scenario.blockSize)
    {
        const int count = std::min (scenario.blockSize, total - start);
        automation (fast, start);
        fastBlock.setSize (scenario.channels, count, false, false, true);
        plainBlock.setSize (scenario.channels, count, false, false, true);
        test_support::notesForBlock (fastMidi, notes, start, count);
        plainMidi = fastMidi;

        fast.processBlock (fastBlock, fastMidi);
        plain.processBlock (plainBlock, plainMidi);

        for (int channel = 0; channel < scenario.channels; ++channel)
        {
            for (int i = 0; i < count; ++i)
            {
                const float a = fastBlock.getSample (channel, i), b = plainBlock.getSample (channel, i);
                ++difference.samplesCompared;

                if (sameBits (a, b))
                    continue;

                ++difference.samplesDiffering;
                difference.largestAbsolute = std::max (difference.largestAbsolute, std::abs (a - b));
                difference.largestInUnits = std::max (difference.largestInUnits, differenceInUnits (a, b));
                if (difference.firstDifferingFrame < 0)
                    difference.firstDifferingFrame = start + i;
            }
        }

        const float fastPeak = fast.meterLevels[1].load();
        difference.peaksIdentical = difference.peaksIdentical && sameBits (fastPeak, plain.peak);
        difference.largestAbsolute = std::max (difference.largestAbsolute, std::abs (fastPeak - plain.peak));
    }

    return difference;
}

void expectIdentical (const Scenario& scenario)
{
    const auto difference = compareWithPlainModel (scenario, engineLogCosh);
    EXPECT_EQ (difference.samplesDiffering, 0) << scenario.name << ": first at frame " << difference.firstDifferingFrame;
    EXPECT_TRUE (difference.peaksIdentical) << scenario.name;
}

std::vector<Scenario> playedScenarios()
{
    return {
        { "Cloud Pad", 48000.0, 512, 2, 0 },
        { "Shimmer", 48000.0, 512, 2, 1 },
        { "Rough Swarm", 48000.0, 512, 2, 2 },
        { "Slow Dust", 48000.0, 512, 2, 3 },
        { "automation", 48000.0, 512, 2, -1, true, 3.0 },
        { "block size 1", 48000.0, 1, 2, -1, true, 0.5 },
        { "block size 333", 48000.0, 333, 2, 0, true },
        { "44.1 kHz", 44100.0, 441, 2, 2, true },
        { "96 kHz", 96000.0, 1024, 2, 1, true },
        { "mono", 48000.0, 256, 1, -1, true },
        { "long blocks", 48000.0, 8192, 2, 0, true },
    };
}

// Long enough for the reverb's memory to decay to exact zeros, when the engine starts skipping work,
// and then a new note.
std::vector<Scenario> tailScenarios()
{
    const std::vector<test_support::NoteEvent> notes {
        { 0, 60, 1.0f }, { 2400, 60, 0.0f }, { 1200000, 64, 1.0f }, { 1210000, 64, 0.0f }
    };

    return {
        { "dry tail",
          48000.0,
          512,
          2,
          -1,
          false,
          26.0,
          { { Params::ids::space, 0.0f }, { Params::ids::release, 0.01f } },
          notes },
        { "reverb tail",
          48000.0,
          512,
          2,
          -1,
          false,
          26.0,
          { { Params::ids::space, 0.01f }, { Params::ids::release, 0.01f }, { Params::ids::drive, 1.0f } },
          notes },
        { "mono tail",
          48000.0,
          480,
          1,
          -1,
          false,
          26.0,
          { { Params::ids::space, 1.0f }, { Params::ids::release, 0.01f } },
          notes },
    };
}

// Eight notes at full density and size: every grain slot busy, at full drive.
Scenario denseCloud()
{
    std::vector<test_support::NoteEvent> notes;
    for (int i = 0; i < 8; ++i)
        notes.push_back ({ i * 3, 36 + 5 * i, 0.9f });

    return { "dense cloud",
             48000.0,
             512,
             2,
             -1,
             false,
             1.0,
             { { Params::ids::density, 80.0f },
               { Params::ids::size, 0.3f },
               { Params::ids::spray, 1.0f },
               { Params::ids::texture, 0.5f },
               { Params::ids::drive, 1.0f } },
             notes };
}
} // namespace

TEST (Equivalence, OptimisedEngineMatchesThePlainModelSampleForSample)
{
    onEveryKernelPath (
        []
        {
            for (const auto& scenario : playedScenarios())
                expectIdentical (scenario);
        });
}

TEST (Equivalence, SilenceAfterTailsAndTheNextNote)
{
    onEveryKernelPath (
        []
        {
            for (const auto& scenario : tailScenarios())
                expectIdentical (scenario);
        });
}

TEST (Equivalence, DenseCloudWithEveryGrainSlotBusy)
{
    onEveryKernelPath ([] { expectIdentical (denseCloud()); });
}

TEST (Equivalence, DriveStageStaysCloseToTheModelWithTheCLibrarysLogCosh)
{
    auto scenarios = playedScenarios();
    for (auto& scenario : tailScenarios())
        scenarios.push_back (scenario);
    scenarios.push_back (denseCloud());

    for (const auto& scenario : scenarios)
    {
        const auto difference = compareWithPlainModel (scenario, reference::libraryLogCosh);
        EXPECT_LE (difference.largestAbsolute, driveTolerance)
            << scenario.name << ": " << difference.samplesDiffering << " samples differ, the first at frame "
            << difference.firstDifferingFrame;
        EXPECT_LE (difference.samplesDiffering, largestShareDiffering * difference.samplesCompared) << scenario.name;
        std::printf ("%s: %.3g at most, in %.2f %% of the samples\n", scenario.name, double (difference.largestAbsolute),
                     100.0 * difference.samplesDiffering / difference.samplesCompared);
    }
}

// The drive stage's log(cosh) is one exponential and one log1p where it was cosh and then log:
// against a plain model that takes the former one (and so renders what the engine rendered with
// it), no sample of the factory presets, the block sizes, rates and automation above, the tails and
// the dense cloud moves by more than one float step (2^-24 where quieter than that).
TEST (Equivalence, DriveStageMovesNoSampleByMoreThanAFloatStepFromTheFormerLogCosh)
{
    if (! reference::formerLogCoshAvailable)
        GTEST_SKIP() << "the former log(cosh) has no plain model on this architecture";

    auto scenarios = playedScenarios();
    for (auto& scenario : tailScenarios())
        scenarios.push_back (scenario);
    scenarios.push_back (denseCloud());

    double largestInUnits = 0.0;
    float largestAbsolute = 0.0f;
    long long differing = 0, compared = 0;

    for (const auto& scenario : scenarios)
    {
        const auto difference = compareWithPlainModel (scenario, reference::formerLogCosh);
        EXPECT_LE (difference.largestInUnits, 1.0)
            << scenario.name << ": first difference at frame " << difference.firstDifferingFrame;
        largestInUnits = std::max (largestInUnits, difference.largestInUnits);
        largestAbsolute = std::max (largestAbsolute, difference.largestAbsolute);
        differing += difference.samplesDiffering;
        compared += difference.samplesCompared;
    }

    std::printf ("largest difference from the former log(cosh): %.3f float steps, %.3g absolute; %lld of %lld samples "
                 "differ\n",
                 largestInUnits, double (largestAbsolute), differing, compared);
}

// The kernel alone against the plain per-sample read: runs of every length a lane scheduler can
// trip over (none, one sample, fewer and more than a lane's batch), more runs than lanes, phases
// that wrap and phases next to 1, every shape pair and table level.
TEST (Equivalence, KernelPathsMatchThePlainReadForManyRunsOfMixedLengths)
{
    using ondrel::syn::WavetableSet;
    const auto& set = WavetableSet::instance();
    const auto& pairs = grain_kernel::MorphTables::instance();
    // Runs of mixed lengths; then runs that all have one length, in whole vectors of lanes (a voice's
    // twelve slots through a held chunk, longer than one pass of the lanes; sixteen of one sample),
    // which the wide paths render group by group.
    const std::vector<std::vector<int>> countSets { { 0,   1,   3,   64, 129, 512, 7,   200, 0,   511, 2,
                                                      300, 128, 127, 5,  64,  1,   400, 33,  250, 90 },
                                                    std::vector<int> (12, 300),
                                                    std::vector<int> (16, 1) };
    juce::Random random (5);

    for (const auto& counts : countSets)
    {
        const int numRuns = static_cast<int> (counts.size());

        struct Grain
        {
            int lowerShape;
            int level;
            float morph;
            double startPhase;
            double increment;
        };

        std::vector<Grain> grains;

        for (int r = 0; r < numRuns; ++r)
        {
            const float shapePos = r == 0 ? 3.0f : 3.0f * random.nextFloat();
            const double increment = r == 1 ? 0.4999 : std::exp2 (14.0 * random.nextDouble() - 13.0);
            grains.push_back ({ static_cast<int> (shapePos), WavetableSet::levelForIncrement (increment),
                                shapePos - static_cast<float> (static_cast<int> (shapePos)),
                                r == 2 ? std::nextafter (1.0, 0.0) : random.nextDouble(), increment });
        }

        // The plain model: both tables read at the phase with readAt, morphed, the phase advanced.
        std::vector<std::vector<float>> expected;
        std::vector<double> expectedPhase;

        for (int r = 0; r < numRuns; ++r)
        {
            const auto& g = grains[(size_t) r];
            double phase = g.startPhase;
            std::vector<float> samples;

            for (int k = 0; k < counts[(size_t) r]; ++k)
            {
                const float a = WavetableSet::readAt (set.table (g.lowerShape, g.level), phase);
                const float b = WavetableSet::readAt (set.table (std::min (g.lowerShape, 2) + 1, g.level), phase);
                samples.push_back ((1.0f - g.morph) * a + g.morph * b);
                const double p = phase + g.increment;
                phase = p >= 1.0 ? p - 1.0 : p;
            }

            expected.push_back (samples);
            expectedPhase.push_back (phase);
        }

        // All runs in one call, then split as a voice's twelve slots and the rest: the wide paths
        // treat a few runs left over differently from a full set of lanes. Then the same with runs
        // chained to the run before them, as a slot's later grains are: twelve chains of one to four
        // runs (eight for the wide lanes, four left over), chains that start or end with an empty run,
        // the first run marked as following nothing, and a chain cut in two by the split.
        const bool chainedAfter[] = { true,  true, false, false, true,  false, false, true, true,  false, false,
                                      false, true, false, true,  false, true,  true,  true, false, false };

        struct Layout
        {
            std::vector<int> split;
            bool chained;
        };

        const std::vector<Layout> layouts {
            { { numRuns }, false }, { { 12, numRuns - 12 }, false }, { { numRuns }, true }, { { 12, numRuns - 12 }, true }
        };

        onEveryKernelPath (
            [&]
            {
                for (const auto& [split, chained] : layouts)
                {
                    std::vector<std::vector<float>> waveforms;
                    std::vector<double> phases;
                    std::vector<grain_kernel::WaveformRun> runs;

                    for (int r = 0; r < numRuns; ++r)
                    {
                        waveforms.emplace_back ((size_t) counts[(size_t) r] + 1, -7.0f);
                        phases.push_back (grains[(size_t) r].startPhase);
                    }

                    for (int r = 0; r < numRuns; ++r)
                    {
                        const auto& g = grains[(size_t) r];
                        runs.push_back ({ pairs.pair (g.lowerShape, g.level), g.morph, &phases[(size_t) r], g.increment,
                                          counts[(size_t) r], waveforms[(size_t) r].data(),
                                          chained && chainedAfter[(size_t) r % std::size (chainedAfter)] });
                    }

                    int first = 0;
                    for (int part : split)
                    {
                        grain_kernel::renderWaveforms (runs.data() + first, part);
                        first += part;
                    }

                    for (int r = 0; r < numRuns; ++r)
                    {
                        for (int k = 0; k < counts[(size_t) r]; ++k)
                            ASSERT_TRUE (sameBits (waveforms[(size_t) r][(size_t) k], expected[(size_t) r][(size_t) k]))
                                << "run " << r << " sample " << k << " in " << split.size() << " calls"
                                << (chained ? ", chained" : "");

                        EXPECT_EQ (waveforms[(size_t) r][(size_t) counts[(size_t) r]], -7.0f)
                            << "run " << r << " wrote past its end";
                        EXPECT_TRUE (sameBits (phases[(size_t) r], expectedPhase[(size_t) r])) << "run " << r;
                    }
                }

                // Windowing and panning: each sum gets window * waveform * gain added, rounded step by step.
                constexpr int count = 203;
                std::vector<float> window (count), waveform (count), left (count), right (count);
                for (int k = 0; k < count; ++k)
                {
                    window[(size_t) k] = random.nextFloat();
                    waveform[(size_t) k] = 2.0f * random.nextFloat() - 1.0f;
                    left[(size_t) k] = random.nextFloat();
                    right[(size_t) k] = random.nextFloat();
                }

                auto plainLeft = left, plainRight = right;
                grain_kernel::addWindowed (window.data(), waveform.data(), 0.3f, 0.7f, count, left.data(), right.data());

                for (size_t k = 0; k < (size_t) count; ++k)
                {
                    const float windowed = window[k] * waveform[k];
                    ASSERT_TRUE (sameBits (left[k], plainLeft[k] + windowed * 0.3f)) << k;
                    ASSERT_TRUE (sameBits (right[k], plainRight[k] + windowed * 0.7f)) << k;
                }
            });
    }
}
