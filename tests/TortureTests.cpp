// Hostile hosts, played mostly through the built VST3 module: every sample rate and block size with
// random notes and automation from two threads, odd block sizes, preparation and layout changes in
// the middle of notes, concurrent instances, an editor opened at awkward moments and while audio
// runs, state and program changes during playback, and exact state round trips.
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "state/StateFormat.h"
#include "support/TestHelpers.h"
#include "support/TortureHarness.h"
#include "ondrel/syn/WavetableSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using test_support::buffersIdentical;
using test_support::HostedModule;
using test_support::isClean;
using test_support::normalisedValues;
using test_support::OutputWatch;
using test_support::plainValues;
using test_support::RandomPlayer;
using test_support::render;
using test_support::saveState;

namespace
{
// Seconds of audio for each rate and block size. ZEVEV_TORTURE_AUDIO_SCALE (above 0, at most 1)
// shortens them for instrumented runs where every call costs far more than the audio it makes.
double audioScale()
{
    const auto* text = std::getenv ("ZEVEV_TORTURE_AUDIO_SCALE");
    const double scale = text != nullptr ? std::atof (text) : 1.0;
    return scale > 0.0 && scale <= 1.0 ? scale : 1.0;
}

const double secondsPerCombination = 2.0 * audioScale();

// Runs the message loop until done() holds, as a host's message thread keeps running while audio
// and other threads work; bounded so that a stuck worker fails the test instead of hanging it.
template <typename Predicate>
bool pumpMessagesUntil (Predicate done, int maximumRounds = 60000)
{
    for (int round = 0; round < maximumRounds; ++round)
    {
        if (done())
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return done();
}

// Holds each of count threads here until all of them have arrived, so they start together.
void startTogether (std::atomic<int>& arrived, int count)
{
    ++arrived;

    for (long spin = 0; spin < 1000000000L && arrived.load() < count; ++spin)
        std::this_thread::yield();
}

void setAllNormalised (juce::AudioProcessor& processor, juce::Random& random)
{
    const auto parameters = processor.getParameters();

    for (int i = 0; i < Params::numParameters; ++i)
        parameters[i]->setValueNotifyingHost (random.nextFloat());
}

// Sets the nine parameters of a module instance and lets one silent block carry them to the
// plug-in, as a host's automation reaches a VST3 processor only with a process call.
void settleParameters (juce::AudioProcessor& instance, const std::array<float, Params::numParameters>& values, int blockSize)
{
    const auto parameters = instance.getParameters();

    for (int i = 0; i < Params::numParameters; ++i)
        parameters[i]->setValueNotifyingHost (values[static_cast<size_t> (i)]);

    juce::AudioBuffer<float> block (instance.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    instance.processBlock (block, midi);
}

constexpr std::array<float, Params::numParameters> probeSettings { 0.7f, 0.4f, 0.5f, 0.6f, 0.0f, 0.1f, 0.8f, 0.6f, 0.9f };
} // namespace

//==============================================================================
// Every rate and block size, through the module and on the processor itself: random notes and
// automation on the audio thread, more automation and program changes from a second thread, and
// random block sizes including 0 and blocks longer than prepared.
class TortureCombinations : public ::testing::TestWithParam<std::tuple<double, int>>
{
};

namespace
{
// Plays seconds of random notes and automation on an audio thread while a second thread moves
// parameters (and, when asked, switches programs) after every block and the message thread keeps
// running. Returns what was played.
struct TwoThreadRun
{
    OutputWatch watch;
    long long samplesPlayed = 0;
    int blocksPlayed = 0;
    int numBlocks = 0;
    int changesFromSecondThread = 0;
    bool finished = false;
};

TwoThreadRun playWithSecondThread (juce::AudioProcessor& processor, RandomPlayer& player, double sampleRate, int blockSize,
                                   double seconds, juce::int64 seed, bool switchPrograms)
{
    TwoThreadRun run;
    run.numBlocks = static_cast<int> (std::ceil (seconds * sampleRate / blockSize));

    std::atomic<bool> audioDone { false };
    std::atomic<int> changes { 0 };
    juce::WaitableEvent automationReady { true };
    juce::WaitableEvent blockFinished;

    std::thread automation (
        [&]
        {
            juce::Random random (seed + 1);
            const auto parameters = processor.getParameters();
            automationReady.signal();

            // One to three changes per finished block, racing with the next one.
            do
            {
                blockFinished.wait();

                for (int i = 1 + random.nextInt (3); --i >= 0;)
                {
                    if (switchPrograms && random.nextInt (20) == 0)
                        processor.setCurrentProgram (random.nextInt (processor.getNumPrograms()));
                    else
                        parameters[random.nextInt (Params::numParameters)]->setValueNotifyingHost (
                            random.nextInt (3) == 0 ? static_cast<float> (random.nextInt (2)) : random.nextFloat());

                    ++changes;
                }
            } while (! audioDone.load());
        });

    std::thread audio (
        [&]
        {
            automationReady.wait();

            for (int index = 0; index < run.numBlocks; ++index)
            {
                const int numSamples = player.blockSizeFor (index);
                player.play (numSamples, run.watch);
                run.samplesPlayed += numSamples;
                ++run.blocksPlayed;
                blockFinished.signal();
            }

            audioDone = true;
            blockFinished.signal();
        });

    run.finished = pumpMessagesUntil ([&] { return audioDone.load(); });
    audio.join();
    automation.join();
    run.changesFromSecondThread = changes.load();
    return run;
}
} // namespace

// Through the module, in blocks of random size including 0 and up to three times longer than the
// host announced (a promise some hosts break).
TEST_P (TortureCombinations, ModuleWithRandomNotesAndAutomationFromTwoThreads)
{
    const auto [sampleRate, blockSize] = GetParam();
    auto instance = HostedModule::create (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    const auto seed = static_cast<juce::int64> (sampleRate) * 31 + blockSize;
    RandomPlayer player (*instance, seed, sampleRate, blockSize, 2, RandomPlayer::Blocks::longerAllowed);
    const auto run = playWithSecondThread (*instance, player, sampleRate, blockSize, secondsPerCombination, seed, true);

    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.blocksPlayed, run.numBlocks);
    EXPECT_GE (static_cast<double> (run.samplesPlayed) / sampleRate, 0.8 * secondsPerCombination);
    EXPECT_GT (run.changesFromSecondThread, 0);
    EXPECT_GT (run.watch.peak, 1.0e-3f);
    EXPECT_TRUE (isClean (run.watch));
}

// The processor played directly, as hosts of other formats may: blocks up to three times longer
// than the size given to prepareToPlay, and random sizes including 0.
TEST_P (TortureCombinations, ProcessorWithBlocksLongerThanPreparedAndAutomationFromTwoThreads)
{
    const auto [sampleRate, blockSize] = GetParam();
    GrainProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    const auto seed = static_cast<juce::int64> (sampleRate) * 37 + blockSize;
    RandomPlayer player (processor, seed, sampleRate, blockSize, 2, RandomPlayer::Blocks::longerAllowed);
    const auto run = playWithSecondThread (processor, player, sampleRate, blockSize, 0.5 * secondsPerCombination, seed, true);

    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.blocksPlayed, run.numBlocks);
    EXPECT_GT (run.changesFromSecondThread, 0);
    EXPECT_GT (run.watch.peak, 1.0e-3f);
    EXPECT_TRUE (isClean (run.watch));
}

INSTANTIATE_TEST_SUITE_P (TortureAllRatesAndBlockSizes, TortureCombinations,
                          ::testing::Combine (::testing::Values (22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                                              ::testing::Values (1, 7, 64, 512, 4096, 8192)),
                          [] (const auto& combination)
                          {
                              return std::to_string (static_cast<int> (std::get<0> (combination.param))) + "Hz_"
                                     + std::to_string (std::get<1> (combination.param));
                          });

// A block longer than the host announced is played in pieces of the announced size, each with its
// own notes at their own samples: the output is exactly that of a host that sent those pieces.
TEST (TortureBlocks, ModulePlaysBlocksLongerThanAnnouncedAsPiecesOfTheAnnouncedSize)
{
    constexpr double sampleRate = 48000.0;
    constexpr int announced = 300;
    constexpr int longBlock = 4096;
    constexpr int numLongBlocks = 8;

    struct Note
    {
        int sample;
        juce::MidiMessage message;
    };

    const std::vector<Note> notes {
        { 0, juce::MidiMessage::noteOn (1, 60, 0.8f) },
        { 299, juce::MidiMessage::noteOn (1, 67, 0.6f) },
        { 300, juce::MidiMessage::noteOn (1, 72, 0.7f) },
        { 4000, juce::MidiMessage::noteOn (1, 48, 1.0f) },
        { 2 * longBlock + 1234, juce::MidiMessage::noteOff (1, 67) },
        { 3 * longBlock - 1, juce::MidiMessage::noteOn (1, 76, 0.5f) },
        { 5 * longBlock + 2500, juce::MidiMessage::noteOff (1, 60) },
        { 5 * longBlock + 2501, juce::MidiMessage::noteOff (1, 72) },
        { 6 * longBlock, juce::MidiMessage::noteOff (1, 48) },
        { 6 * longBlock + 3999, juce::MidiMessage::noteOff (1, 76) },
    };

    // Controllers are left out: JUCE's host hands them over as parameter changes at the start of
    // the block they fall in, so their place would depend on the host's cut, not on the module's.

    // Plays the long blocks, each cut into blocks of at most blockSize by the host itself.
    const auto render = [&] (juce::AudioPluginInstance& instance, int blockSize)
    {
        juce::AudioBuffer<float> output (2, numLongBlocks * longBlock);

        for (int longStart = 0; longStart < output.getNumSamples(); longStart += longBlock)
        {
            for (int start = longStart; start < longStart + longBlock; start += blockSize)
            {
                const int count = std::min (blockSize, longStart + longBlock - start);
                juce::AudioBuffer<float> block (2, count);
                juce::MidiBuffer midi;

                for (const auto& note : notes)
                    if (note.sample >= start && note.sample < start + count)
                        midi.addEvent (note.message, note.sample - start);

                block.clear();
                instance.processBlock (block, midi);

                for (int channel = 0; channel < 2; ++channel)
                    output.copyFrom (channel, start, block, channel, 0, count);
            }
        }

        return output;
    };

    auto receivingLongBlocks = HostedModule::create (sampleRate, announced);
    auto receivingPieces = HostedModule::create (sampleRate, announced);
    ASSERT_TRUE (receivingLongBlocks != nullptr && receivingPieces != nullptr);

    const auto cutByTheModule = render (*receivingLongBlocks, longBlock);
    const auto cutByTheHost = render (*receivingPieces, announced);

    EXPECT_GT (cutByTheHost.getMagnitude (0, cutByTheHost.getNumSamples()), 1.0e-3f);
    EXPECT_TRUE (buffersIdentical (cutByTheModule, cutByTheHost));
}

//==============================================================================
// Preparation again and again, with and without releaseResources, at changing rates and block
// sizes while notes are held, with zero-sample blocks between; afterwards a note must sound
// exactly as it does on a fresh instance.
TEST (TortureLifecycle, RepeatedPreparationAtChangingRatesWhileNotesAreHeld)
{
    struct Step
    {
        double sampleRate;
        int blockSize;
        bool releaseFirst;
    };

    const Step steps[] = {
        { 44100.0, 512, false }, { 96000.0, 64, false }, { 96000.0, 64, true },    { 22050.0, 4096, true },
        { 192000.0, 1, false },  { 48000.0, 7, true },   { 48000.0, 8192, false }, { 44100.0, 512, false },
        { 192000.0, 333, true }, { 22050.0, 64, false },
    };

    auto instance = HostedModule::create (steps[0].sampleRate, steps[0].blockSize, false);
    ASSERT_NE (instance, nullptr);

    OutputWatch watch;
    bool firstStep = true;

    for (const auto& step : steps)
    {
        if (step.releaseFirst)
            instance->releaseResources();

        instance->prepareToPlay (step.sampleRate, step.blockSize);

        // A second preparation with nothing played between is harmless too.
        if (firstStep)
            instance->prepareToPlay (step.sampleRate, step.blockSize);

        firstStep = false;

        RandomPlayer player (*instance, static_cast<juce::int64> (step.sampleRate) + step.blockSize, step.sampleRate,
                             step.blockSize, 2);

        // Notes that are still held when the rate changes.
        player.midiBuffer().clear();
        for (int note : { 36, 48, 55, 60, 64, 67, 72, 79 })
            player.midiBuffer().addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        player.render (std::min (step.blockSize, 16), watch);

        // A quarter of a second, but no more than 2000 blocks: single-sample blocks add nothing here.
        const int numBlocks = std::clamp (static_cast<int> (0.25 * step.sampleRate) / step.blockSize, 4, 2000);

        for (int index = 0; index < numBlocks; ++index)
        {
            player.play (player.blockSizeFor (index), watch);

            if (index % 3 == 0)
            {
                player.midiBuffer().clear();
                player.render (0, watch);
            }
        }
    }

    EXPECT_TRUE (isClean (watch));

    // A rate change stops every voice, so from here on the instance must be as good as new.
    settleParameters (*instance, probeSettings, std::end (steps)[-1].blockSize);
    instance->prepareToPlay (48000.0, 256);
    const auto afterTorture = render (*instance, 24000, 256, { { 0, 57, 0.9f } });

    auto fresh = HostedModule::create (48000.0, 256);
    ASSERT_NE (fresh, nullptr);
    settleParameters (*fresh, probeSettings, 256);
    fresh->releaseResources();
    fresh->prepareToPlay (44100.0, 256);
    fresh->prepareToPlay (48000.0, 256);
    const auto reference = render (*fresh, 24000, 256, { { 0, 57, 0.9f } });

    EXPECT_GT (reference.getRMSLevel (0, 0, 24000), 1.0e-3f);
    EXPECT_TRUE (buffersIdentical (afterTorture, reference));
}

// Mono and stereo in turn, each after a fresh preparation, with notes across the switches.
TEST (TortureLifecycle, SwitchingBetweenMonoAndStereoLayouts)
{
    auto instance = HostedModule::create (48000.0, 480, false);
    ASSERT_NE (instance, nullptr);

    const juce::AudioChannelSet layouts[] = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(),
                                              juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(),
                                              juce::AudioChannelSet::mono(),   juce::AudioChannelSet::stereo() };
    int seed = 0;

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.getDescription().toStdString());
        instance->releaseResources();

        juce::AudioProcessor::BusesLayout buses;
        buses.outputBuses.add (layout);
        ASSERT_TRUE (instance->setBusesLayout (buses));

        instance->prepareToPlay (48000.0, 480);
        const int channels = layout.size();
        ASSERT_EQ (instance->getTotalNumOutputChannels(), channels);

        RandomPlayer player (*instance, ++seed, 48000.0, 480, channels);
        OutputWatch watch;

        player.midiBuffer().clear();
        player.midiBuffer().addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        player.midiBuffer().addEvent (juce::MidiMessage::noteOn (1, 67, 1.0f), 0);
        player.render (480, watch);
        player.playBlocks (100, watch);

        EXPECT_GT (watch.peak, 1.0e-3f);
        EXPECT_TRUE (isClean (watch));
    }
}

//==============================================================================
// Two instances of the module on two threads from their very first block: each must play exactly
// what the same instance plays alone, so nothing mutable is shared between them.
TEST (TortureThreads, TwoModuleInstancesOnTwoThreadsFromTheFirstBlock)
{
    constexpr int blockSize = 256;
    constexpr int numBlocks = 400;

    const auto play = [] (juce::AudioProcessor& instance, juce::AudioBuffer<float>& output)
    {
        RandomPlayer player (instance, 99, 48000.0, blockSize, 2);
        OutputWatch watch;
        int start = 0;

        for (int index = 0; index < numBlocks; ++index)
        {
            player.play (blockSize, watch);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, player.lastOutput(), channel, 0, blockSize);
            start += blockSize;
        }

        return watch;
    };

    auto alone = HostedModule::create (48000.0, blockSize);
    auto first = HostedModule::create (48000.0, blockSize);
    auto second = HostedModule::create (48000.0, blockSize);
    ASSERT_TRUE (alone != nullptr && first != nullptr && second != nullptr);

    juce::AudioBuffer<float> reference (2, numBlocks * blockSize), outFirst (2, numBlocks * blockSize),
        outSecond (2, numBlocks * blockSize);
    OutputWatch watchAlone;
    std::thread ([&] { watchAlone = play (*alone, reference); }).join();
    EXPECT_TRUE (isClean (watchAlone));

    std::atomic<int> ready { 0 };
    OutputWatch watchFirst, watchSecond;

    const auto runner = [&] (juce::AudioProcessor& instance, juce::AudioBuffer<float>& output, OutputWatch& watch)
    {
        return std::thread (
            [&]
            {
                // Both threads start their first block together.
                startTogether (ready, 2);
                watch = play (instance, output);
            });
    };

    auto threadFirst = runner (*first, outFirst, watchFirst);
    auto threadSecond = runner (*second, outSecond, watchSecond);
    threadFirst.join();
    threadSecond.join();

    EXPECT_TRUE (isClean (watchFirst));
    EXPECT_TRUE (isClean (watchSecond));
    EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.0f);
    EXPECT_TRUE (buffersIdentical (outFirst, reference));
    EXPECT_TRUE (buffersIdentical (outSecond, reference));
}

// Two processors built and played on two threads at once, in a process where nothing has touched
// the wavetable set yet: it is built once, and both play what one plays alone.
TEST (TortureThreads, TwoProcessorsBuiltAndPlayedOnTwoThreadsShareOneWavetableSet)
{
    constexpr int blockSize = 128;
    constexpr int numBlocks = 300;

    struct Result
    {
        const ondrel::syn::WavetableSet* tables = nullptr;
        juce::AudioBuffer<float> output { 2, numBlocks* blockSize };
        OutputWatch watch;
    };

    const auto buildAndPlay = [] (Result& result)
    {
        GrainProcessor processor;
        result.tables = &ondrel::syn::WavetableSet::instance();
        processor.prepareToPlay (44100.0, blockSize);
        RandomPlayer player (processor, 5, 44100.0, blockSize, 2, RandomPlayer::Blocks::longerAllowed);

        for (int index = 0; index < numBlocks; ++index)
        {
            player.play (blockSize, result.watch);
            for (int channel = 0; channel < 2; ++channel)
                result.output.copyFrom (channel, index * blockSize, player.lastOutput(), channel, 0, blockSize);
        }
    };

    Result first, second, alone;
    std::atomic<int> ready { 0 };

    const auto runner = [&] (Result& result)
    {
        return std::thread (
            [&]
            {
                startTogether (ready, 2);
                buildAndPlay (result);
            });
    };

    auto threadFirst = runner (first);
    auto threadSecond = runner (second);
    threadFirst.join();
    threadSecond.join();
    buildAndPlay (alone);

    EXPECT_EQ (first.tables, second.tables);
    EXPECT_EQ (first.tables, alone.tables);
    EXPECT_TRUE (isClean (first.watch));
    EXPECT_TRUE (buffersIdentical (first.output, alone.output));
    EXPECT_TRUE (buffersIdentical (second.output, alone.output));

    // The set the threads raced to build is the one a single thread builds.
    const ondrel::syn::WavetableSet rebuilt;
    for (int shape = 0; shape < ondrel::syn::WavetableSet::numShapes; ++shape)
        for (int level = 0; level < ondrel::syn::WavetableSet::numLevels; ++level)
            ASSERT_EQ (std::memcmp (first.tables->table (shape, level), rebuilt.table (shape, level),
                                    sizeof (float) * ondrel::syn::WavetableSet::tableSize),
                       0)
                << shape << " " << level;
}

//==============================================================================
// Editors here stay off the desktop and are painted into images instead: outside a standalone app
// the framework installs no X error handler, and a window on a bare virtual display (no window
// manager) gets an X error that ends the process. Their timers and updates run on the message loop.

// The editor opened before any preparation, and after a preparation with a zero sample rate and
// block size; afterwards the processor is prepared properly and must play as usual.
TEST (TortureEditor, OpensBeforePreparationAndAfterAZeroRateAndBlockSize)
{
    for (bool zeroPreparation : { false, true })
    {
        SCOPED_TRACE (zeroPreparation ? "after prepareToPlay (0, 0)" : "before prepareToPlay");
        GrainProcessor processor;

        if (zeroPreparation)
            processor.prepareToPlay (0.0, 0);

        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            ASSERT_NE (dynamic_cast<GrainEditor*> (editor.get()), nullptr);
            EXPECT_EQ (processor.getActiveEditor(), editor.get());

            const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
            EXPECT_TRUE (snapshot.isValid());

            int rounds = 0;
            pumpMessagesUntil ([&] { return ++rounds > 10; });
        }

        EXPECT_EQ (processor.getActiveEditor(), nullptr);

        processor.prepareToPlay (48000.0, 512);
        RandomPlayer player (processor, 3, 48000.0, 512, 2, RandomPlayer::Blocks::longerAllowed);
        OutputWatch watch;
        player.midiBuffer().clear();
        player.midiBuffer().addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        player.render (512, watch);
        player.playBlocks (94, watch, false);

        EXPECT_GT (watch.peak, 1.0e-3f);
        EXPECT_TRUE (isClean (watch));
    }
}

// Fifty editors opened and closed while another thread plays random notes with automation of all
// nine parameters; each editor lives across audio blocks and plays notes on its keyboard state.
TEST (TortureThreads, EditorOpenedAndClosedFiftyTimesWhileAudioRunsWithAutomation)
{
    constexpr int blockSize = 256;
    constexpr int maximumBlocks = 200000;

    GrainProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    RandomPlayer player (processor, 11, 48000.0, blockSize, 2, RandomPlayer::Blocks::longerAllowed);

    OutputWatch watch;
    std::atomic<bool> editorsDone { false };
    std::atomic<int> blocksPlayed { 0 };

    std::thread audio (
        [&]
        {
            for (int index = 0; index < maximumBlocks && ! editorsDone.load(); ++index)
            {
                player.play (player.blockSizeFor (index), watch);
                ++blocksPlayed;
            }
        });

    int editorsOpened = 0;
    int blocksWhileOpen = 0;

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

        if (editor == nullptr)
            break;

        ++editorsOpened;

        const int note = 48 + cycle % 24;
        processor.keyboardState.noteOn (1, note, 0.9f);

        // Keep this editor open across at least two audio blocks.
        const int openedAt = blocksPlayed.load();
        pumpMessagesUntil ([&] { return blocksPlayed.load() >= openedAt + 2; }, 2000);
        editor->createComponentSnapshot (editor->getLocalBounds());

        processor.keyboardState.noteOff (1, note, 0.0f);
        blocksWhileOpen += blocksPlayed.load() - openedAt;
    }

    editorsDone = true;
    audio.join();

    EXPECT_EQ (editorsOpened, 50);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_GE (blocksWhileOpen, 100);
    EXPECT_TRUE (isClean (watch));
}

// With the editor open and audio running on its own thread, a third thread switches programs and
// restores and saves states; in the end the last restored state holds, untouched by the editor.
TEST (TortureThreads, ProgramChangesAndStateRestoresWhileAudioRunsAndTheEditorIsOpen)
{
    constexpr int blockSize = 128;
    constexpr int numOperations = 240;

    std::vector<juce::MemoryBlock> states;
    std::vector<std::array<float, Params::numParameters>> expected;
    juce::Random random (21);

    for (int i = 0; i < 6; ++i)
    {
        GrainProcessor source;
        setAllNormalised (source, random);
        states.push_back (saveState (source));
        expected.push_back (plainValues (source));
    }

    GrainProcessor processor;
    processor.prepareToPlay (44100.0, blockSize);
    RandomPlayer player (processor, 8, 44100.0, blockSize, 2, RandomPlayer::Blocks::longerAllowed);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    OutputWatch watch;
    std::atomic<bool> hostDone { false };
    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksPlayed { 0 };
    juce::WaitableEvent blockFinished;

    std::thread audio (
        [&]
        {
            for (int index = 0; index < 1000000 && ! hostDone.load(); ++index)
            {
                player.play (player.blockSizeFor (index), watch, false);
                ++blocksPlayed;
                blockFinished.signal();
            }

            audioDone = true;
        });

    int lastState = 0;
    int blocksDuringHost = 0;

    std::thread host (
        [&]
        {
            juce::Random hostRandom (34);
            blockFinished.wait();
            const int startBlocks = blocksPlayed.load();

            for (int op = 0; op < numOperations; ++op)
            {
                // Every few operations, let at least one more audio block through.
                if (op % 4 == 0)
                    blockFinished.wait();

                if (op % 3 == 0)
                {
                    processor.setCurrentProgram (hostRandom.nextInt (processor.getNumPrograms()));
                }
                else if (op % 3 == 1)
                {
                    lastState = hostRandom.nextInt (static_cast<int> (states.size()));
                    const auto& state = states[static_cast<size_t> (lastState)];
                    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                }
                else
                {
                    saveState (processor);
                }
            }

            // End on a restore, so the final values are known.
            lastState = hostRandom.nextInt (static_cast<int> (states.size()));
            const auto& state = states[static_cast<size_t> (lastState)];
            processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

            blocksDuringHost = blocksPlayed.load() - startBlocks;
            hostDone = true;
        });

    int round = 0;
    const bool finished = pumpMessagesUntil (
        [&]
        {
            // Repaint now and then while the parameters change under the editor.
            if (++round % 8 == 0)
                editor->createComponentSnapshot (editor->getLocalBounds());

            return hostDone.load() && audioDone.load();
        });
    host.join();
    audio.join();

    // Let the editor's pending updates land; none may write a value back.
    int rounds = 0;
    pumpMessagesUntil ([&] { return ++rounds > 20; });
    editor.reset();

    ASSERT_TRUE (finished);
    EXPECT_GE (blocksDuringHost, numOperations / 4);
    EXPECT_EQ (plainValues (processor), expected[static_cast<size_t> (lastState)]);
    EXPECT_TRUE (isClean (watch));
}

// The same through the module, where a host must restore state on its message thread: restores,
// saves and program changes there while an audio thread keeps playing.
TEST (TortureThreads, ModuleStateRestoresAndProgramChangesWhileAudioRuns)
{
    constexpr int blockSize = 64;

    auto instance = HostedModule::create (96000.0, blockSize);
    ASSERT_NE (instance, nullptr);

    std::vector<juce::MemoryBlock> states;
    std::vector<std::array<float, Params::numParameters>> expected;
    juce::Random random (55);

    for (int i = 0; i < 5; ++i)
    {
        setAllNormalised (*instance, random);
        states.push_back (saveState (*instance));
    }

    // What each state gives when it is restored with nothing else going on.
    for (const auto& state : states)
    {
        setAllNormalised (*instance, random);
        instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        expected.push_back (normalisedValues (*instance));
    }

    RandomPlayer player (*instance, 56, 96000.0, blockSize, 2);
    OutputWatch watch;
    std::atomic<bool> messageThreadDone { false };
    std::atomic<int> blocksPlayed { 0 };

    std::thread audio (
        [&]
        {
            for (int index = 0; index < 2000000 && ! messageThreadDone.load(); ++index)
            {
                player.play (player.blockSizeFor (index), watch, false);
                ++blocksPlayed;
            }
        });

    int lastState = 0;

    for (int op = 0; op < 120; ++op)
    {
        const int target = blocksPlayed.load() + 1;
        pumpMessagesUntil ([&] { return blocksPlayed.load() >= target; }, 1000);

        if (op % 3 == 0)
        {
            instance->setCurrentProgram (random.nextInt (instance->getNumPrograms()));
        }
        else if (op % 3 == 1)
        {
            lastState = random.nextInt (static_cast<int> (states.size()));
            const auto& state = states[static_cast<size_t> (lastState)];
            instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        else
        {
            saveState (*instance);
        }
    }

    const auto& state = states[static_cast<size_t> (lastState)];
    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    messageThreadDone = true;
    audio.join();

    EXPECT_EQ (normalisedValues (*instance), expected[static_cast<size_t> (lastState)]);
    EXPECT_TRUE (isClean (watch));
}

// A damaged project can carry wrapper data whose size or tree does not fit the block. The module
// refuses such a state as a whole and keeps its own, where the framework's wrapper alone would read
// outside the block, or loop for as long as a count says.
TEST (TortureState, ModuleRefusesDamagedWrapperDataAndKeepsItsState)
{
    auto instance = HostedModule::create (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    auto* component = HostedModule::componentOf (*instance);
    ASSERT_NE (component, nullptr);

    juce::Random random (79);
    setAllNormalised (*instance, random);
    settleParameters (*instance, normalisedValues (*instance), 64);

    test_support::MemoryStream saved;
    ASSERT_EQ (component->getState (&saved), Steinberg::kResultOk);
    const auto good = saved.data();
    const auto layout = StateFormat::wrapperLayout (good.data(), good.size());
    ASSERT_TRUE (layout.readable && layout.pluginBytes > 0 && layout.pluginBytes < good.size());

    // Behind the plug-in's bytes: 8 zero bytes, the wrapper's tree, its size in 8 bytes, a 15-byte marker.
    constexpr size_t markerBytes = 15;
    const auto marker = good.substr (good.size() - markerBytes);
    const auto sizeField = [] (std::uint64_t value)
    {
        std::string field;
        for (int i = 0; i < 8; ++i)
            field.push_back (static_cast<char> (value >> (8 * i)));
        return field;
    };
    const auto withClaimedSize = [&] (std::uint64_t value)
    { return good.substr (0, good.size() - markerBytes - 8) + sizeField (value) + marker; };

    const std::string treeWithHugeCount = std::string ("JUCEPrivateData") + '\0' + "\x04\xff\xff\xff\x7f";
    const auto pluginPart = good.substr (0, layout.pluginBytes);

    const std::vector<std::pair<std::string, std::string>> damaged {
        { "size beyond the block", withClaimedSize (good.size()) },
        { "size that wraps around", withClaimedSize (~std::uint64_t (0)) },
        { "size of half the address space", withClaimedSize (std::uint64_t (1) << 63) },
        { "size and marker only", sizeField (0) + marker },
        { "wrapper tree with a count beyond its bytes",
          pluginPart + sizeField (0) + treeWithHugeCount + sizeField (treeWithHugeCount.size()) + marker },
    };

    setAllNormalised (*instance, random);
    settleParameters (*instance, normalisedValues (*instance), 64);
    test_support::MemoryStream before;
    ASSERT_EQ (component->getState (&before), Steinberg::kResultOk);
    ASSERT_NE (before.data(), good);

    for (const auto& [name, bytes] : damaged)
    {
        test_support::MemoryStream stream (bytes.data(), bytes.size());
        EXPECT_NE (component->setState (&stream), Steinberg::kResultOk) << name;

        test_support::MemoryStream after;
        ASSERT_EQ (component->getState (&after), Steinberg::kResultOk);
        EXPECT_EQ (after.data(), before.data()) << name;
    }

    // The undamaged state is still taken.
    test_support::MemoryStream restore (good.data(), good.size());
    EXPECT_EQ (component->setState (&restore), Steinberg::kResultTrue);

    test_support::MemoryStream restored;
    ASSERT_EQ (component->getState (&restored), Steinberg::kResultOk);
    EXPECT_EQ (restored.data(), good);
}

// Saving, changing every parameter and restoring gives back every value exactly.
TEST (TortureState, RestoringUndoesAChangeOfEveryParameter)
{
    juce::Random random (78);

    GrainProcessor processor;
    auto instance = HostedModule::create (48000.0, 256);
    auto witness = HostedModule::create (48000.0, 256);
    ASSERT_TRUE (instance != nullptr && witness != nullptr);

    for (int i = 0; i < 50; ++i)
    {
        setAllNormalised (processor, random);
        const auto saved = saveState (processor);
        const auto before = plainValues (processor);

        const auto parameters = processor.getParameters();
        for (int p = 0; p < Params::numParameters; ++p)
            parameters[p]->setValueNotifyingHost (
                std::fmod (parameters[p]->getValue() + 0.25f + 0.5f * random.nextFloat(), 1.0f));

        const auto changed = plainValues (processor);
        for (int p = 0; p < Params::numParameters; ++p)
            ASSERT_NE (changed[static_cast<size_t> (p)], before[static_cast<size_t> (p)]) << i << " " << p;

        processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_EQ (plainValues (processor), before) << i;

        // Through the host wrapper: the plug-in's own saved bytes, and the values the host shows,
        // which must be those of another instance given the same state.
        setAllNormalised (*instance, random);
        const auto hostSaved = saveState (*instance);
        witness->setStateInformation (hostSaved.getData(), static_cast<int> (hostSaved.getSize()));

        setAllNormalised (*instance, random);
        ASSERT_NE (saveState (*instance), hostSaved) << i;
        instance->setStateInformation (hostSaved.getData(), static_cast<int> (hostSaved.getSize()));
        ASSERT_EQ (saveState (*instance), hostSaved) << i;
        ASSERT_EQ (normalisedValues (*instance), normalisedValues (*witness)) << i;
    }
}
