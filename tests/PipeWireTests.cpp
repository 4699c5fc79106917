// The standalone app on PipeWire, as a desktop musician runs it (`pw-jack ondrel-zevev`), on a private
// PipeWire whose only sound card is a null sink: from an empty home it plays into the sink (PipeWire
// has no "system" client), plays the notes a sequencer sends to its MIDI port, follows
// the quantum another client forces while it plays; a paused PipeWire cuts none of its connections,
// and after PipeWire is stopped and started again its connections come back. Every step waits for a
// line the app prints or for the ports PipeWire lists.
#include "PluginProcessor.h"
#include "Params.h"
#include "standalone/SoundFile.h"
#include "support/PipeWireServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <utility>
#include <vector>

namespace
{
using test_support::OwnedProcess;

const juce::File standaloneApp { ZEVEV_STANDALONE_APP };
const juce::String readyLine = "Audio device ready (JACK: nullsink)";

// The notes-at-their-frames test's sequencer loops C4 twice every 24000 frames: at frames 0 and 12000,
// each held for 3000 frames.
constexpr int noteDistance = 12000;

class PipeWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();
        ASSERT_TRUE (outputs.createDirectory());
        ASSERT_TRUE (server.start());
    }

    // A name of this test's own for its files among the test outputs.
    static juce::String testName (const juce::String& what = {})
    {
        return "pipewire-" + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + what;
    }

    // Starts the app through pw-jack in an empty home of its own, with the arguments given.
    void startApp (const juce::StringArray& arguments = {})
    {
        const auto home = outputs.getChildFile (testName ("-home"));
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());
        log = outputs.getChildFile (testName (".log"));
        juce::StringArray command { standaloneApp.getFullPathName() };
        command.addArray (arguments);
        ASSERT_TRUE (app.start (server.jackCommand (command, home.getFullPathName()), log)) << "the app did not start";
    }

    // Waits for the app to print the line, after the first `from` characters of its log.
    ::testing::AssertionResult appSays (const juce::String& line, int from = 0)
    {
        const auto said = [&] { return log.loadFileAsString().substring (from).contains (line); };
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! said() && app.isRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (20);
        if (said())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the app did not say \"" << line << "\"" << (app.isRunning() ? "" : " and ended")
                                             << ":\n"
                                             << log.loadFileAsString();
    }

    int logLength() const { return log.loadFileAsString().length(); }

    // Another client forces PipeWire's quantum (block size) to the given frames; waits until the app
    // says it follows.
    ::testing::AssertionResult forceQuantum (int frames)
    {
        const auto from = logLength();
        const auto metadata = test_support::runToEnd (
            server.command ({ "pw-metadata", "-n", "settings", "0", "clock.force-quantum", juce::String (frames) }));
        if (! metadata.succeeded())
            return ::testing::AssertionFailure() << "pw-metadata failed: " << metadata.output;
        return appSays ("JACK block size " + juce::String (frames) + " frames at 48000 Hz", from);
    }

    // The app's ports and their connections.
    juce::String appWiring() const
    {
        juce::StringArray lines;
        bool ours = false;
        for (const auto& line : juce::StringArray::fromLines (server.ports()))
        {
            if (! line.startsWith (" "))
                ours = line.startsWith ("ONDREL ZEVEV:");
            if (ours && line.isNotEmpty())
                lines.add (line);
        }
        return lines.joinIntoString ("\n");
    }

    // Polls the app's wiring until it satisfies the condition, the app ends or a minute passes.
    bool waitForWiring (const std::function<bool (const juce::String&)>& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! condition (appWiring()) && app.isRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (50);
        return condition (appWiring());
    }

    // C4 for the first half of every half second, or, with `twoShortNotes`, at frames 0 and 12000 of
    // every 24000 for 3000 frames each.
    bool startSequencer (bool twoShortNotes = false)
    {
        const juce::StringArray oneNote { "0", "60", "12000" };
        const juce::StringArray twoNotes { "0", "60", "3000", juce::String (noteDistance), "60", "3000" };
        juce::StringArray command { "jack_midiseq", "zevev-seq", "24000" };
        command.addArray (twoShortNotes ? twoNotes : oneNote);
        return sequencer.start (server.jackCommand (command), outputs.getChildFile (testName ("-jack_midiseq.log")));
    }

    // A dry sound whose notes end in silence: the shortest attack, release and grains, dense, with no
    // spray, reverb or drive; the sound starts in the note's first frames.
    juce::File writeDrySound() const
    {
        GrainProcessor processor;
        for (const auto& [id, value] : { std::pair (Params::ids::attack, 0.01f), std::pair (Params::ids::release, 0.01f),
                                         std::pair (Params::ids::size, 0.02f), std::pair (Params::ids::density, 80.0f),
                                         std::pair (Params::ids::spray, 0.0f), std::pair (Params::ids::space, 0.0f),
                                         std::pair (Params::ids::drive, 0.0f), std::pair (Params::ids::volume, 0.0f) })
        {
            auto* parameter = processor.apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        const auto file = outputs.getChildFile (testName ("-dry.zevev"));
        EXPECT_EQ (SoundFile::save (processor, file), "");
        return file;
    }

    // Wires the sequencer to the app's MIDI input once its port is there (it prints nothing when ready).
    ::testing::AssertionResult wireSequencer()
    {
        for (int tries = 0; tries < 1200 && sequencer.isRunning(); ++tries)
        {
            if (server.runJackTool ({ "jack_connect", "zevev-seq:out", "ONDREL ZEVEV:midi_in" }))
            {
                // PipeWire's jack_connect returns once the server has made the link.
                const auto wiring = appWiring();
                if (wiring.contains ("ONDREL ZEVEV:midi_in\n   zevev-seq:out"))
                    return ::testing::AssertionSuccess();
                return ::testing::AssertionFailure() << "jack_connect succeeded, but the link is not listed:\n" << wiring;
            }
            juce::Thread::sleep (50);
        }
        return ::testing::AssertionFailure() << "the sequencer was not wired:\n" << server.ports();
    }

    // Records the app's outputs for the given seconds with jack_rec.
    juce::AudioBuffer<float> recordApp (const juce::String& name, int seconds)
    {
        const auto file = outputs.getChildFile (testName ("-" + name + ".wav"));
        file.deleteFile();
        const auto recording = test_support::runToEnd (server.jackCommand ({ "jack_rec", "-f", file.getFullPathName(), "-d",
                                                                             juce::String (seconds), "-b", "32",
                                                                             "ONDREL ZEVEV:out_1", "ONDREL ZEVEV:out_2" }));
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        if (! recording.succeeded() || reader == nullptr)
        {
            ADD_FAILURE() << "jack_rec (package jackd2) did not record: " << recording.output;
            return {};
        }
        juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    static float peakOf (const juce::AudioBuffer<float>& audio) { return audio.getMagnitude (0, audio.getNumSamples()); }

    const juce::File outputs { ZEVEV_TEST_OUTPUT_DIR };
    test_support::PrivatePipeWire server { outputs, testName() };
    OwnedProcess app, sequencer;
    juce::File log;
};

// The frames at which sound starts after at least 2000 frames below -80 dBFS, in the first channel.
std::vector<int> soundStarts (const juce::AudioBuffer<float>& audio)
{
    std::vector<int> starts;
    const auto* samples = audio.getReadPointer (0);
    int quietFor = 0;
    for (int frame = 0; frame < audio.getNumSamples(); ++frame)
    {
        if (std::abs (samples[frame]) > 1.0e-4f)
        {
            if (quietFor >= 2000)
                starts.push_back (frame);
            quietFor = 0;
        }
        else
        {
            ++quietFor;
        }
    }
    return starts;
}

// With nothing saved the app plays into the sink, wired to its playback ports, silent until a
// sequencer is wired to its MIDI input. Another client forces the quantum to 64 frames, then to 1024,
// while the app plays: the app says each new block size and plays on.
TEST_F (PipeWire, TheAppPlaysIntoTheSinkAndFollowsTheQuantum)
{
    startApp();
    ASSERT_TRUE (appSays (readyLine));

    const auto wiring = appWiring();
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_1\n   nullsink:playback_FL")) << wiring;
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_2\n   nullsink:playback_FR")) << wiring;
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:midi_in")) << wiring;

    const auto before = recordApp ("before", 1);
    ASSERT_EQ (before.getNumChannels(), 2);
    EXPECT_EQ (peakOf (before), 0.0f);

    ASSERT_TRUE (startSequencer());
    ASSERT_TRUE (wireSequencer());
    const auto played = recordApp ("notes", 2);
    ASSERT_EQ (played.getNumChannels(), 2);
    const auto peak = peakOf (played);
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, 1.0f);

    for (const auto quantum : { 64, 1024 })
        ASSERT_TRUE (forceQuantum (quantum));
    const auto playedAfter = recordApp ("after-quantum", 2);
    ASSERT_EQ (playedAfter.getNumChannels(), 2);
    EXPECT_GT (peakOf (playedAfter), 0.01f);

    std::cout << "ports:\n" << server.ports() << "peak " << peak << ", after the quantum changes " << peakOf (playedAfter)
              << "\napp said:\n"
              << log.loadFileAsString();
}

// Notes reach the instrument at their frames, not at the start of PipeWire's block: with a dry sound
// the sequencer's notes, 12000 frames apart, start 12000 frames apart in the recording at a quantum
// of 1024 frames. A note played at its block's start would make every distance 11264 or 12288 (12000
// is no multiple of 1024), and blocks missing from the recording change a distance by whole blocks
// or, where a note starts, by part of one: so an exact 12000 is found only when notes play at their
// frames. This busy machine without realtime scheduling misses cycles now and then (one block in
// about 40 runs), so the test asks for an exact 12000 among the distances, not for all of them.
TEST_F (PipeWire, EachNoteStartsAtItsFrame)
{
    startApp ({ writeDrySound().getFullPathName() });
    ASSERT_TRUE (appSays (readyLine));
    ASSERT_TRUE (startSequencer (true));
    ASSERT_TRUE (wireSequencer());

    // PipeWire's quantum is 1024 unless forced: a smaller one first, so that the app says it changed.
    for (const auto quantum : { 64, 1024 })
        ASSERT_TRUE (forceQuantum (quantum));
    const auto played = recordApp ("notes", 2);
    ASSERT_EQ (played.getNumChannels(), 2);
    const auto starts = soundStarts (played);
    ASSERT_GE (starts.size(), 3u) << "peak " << peakOf (played);
    juce::StringArray distances;
    for (size_t index = 1; index < starts.size(); ++index)
        distances.add (juce::String (starts[index] - starts[index - 1]));
    EXPECT_TRUE (distances.contains (juce::String (noteDistance)))
        << "note starts " << distances.joinIntoString (", ") << " frames apart";
    std::cout << "notes start " << distances.joinIntoString (", ") << " frames apart\n";
}

// PipeWire stops (SIGSTOP) for three seconds while the app plays the sequencer's notes: afterwards
// every connection is as it was, nothing was reported lost, and the notes play.
TEST_F (PipeWire, APausedServerCutsNoConnection)
{
    startApp();
    ASSERT_TRUE (appSays (readyLine));
    ASSERT_TRUE (startSequencer());
    ASSERT_TRUE (wireSequencer());
    const auto before = appWiring();

    // The pause is what the test is about, not a wait for anything.
    ASSERT_EQ (::kill (server.pipewire.pid, SIGSTOP), 0);
    juce::Thread::sleep (3000);
    ASSERT_EQ (::kill (server.pipewire.pid, SIGCONT), 0);

    const auto played = recordApp ("after", 2);
    ASSERT_EQ (played.getNumChannels(), 2);
    EXPECT_GT (peakOf (played), 0.01f);
    EXPECT_EQ (appWiring(), before);
    EXPECT_FALSE (log.loadFileAsString().contains ("gone")) << log.loadFileAsString();
    EXPECT_TRUE (app.isRunning());

    std::cout << "wiring before and after the pause:\n" << before << "\npeak after: " << peakOf (played) << "\n";
}

// PipeWire is stopped and started again (its sink made anew): the app says its device went and came
// back, and its ports are connected as the user had wired them (outputs crossed, the sequencer on the
// MIDI input, the sequencer started again once the app is back).
TEST_F (PipeWire, ConnectionsComeBackWhenTheServerDoes)
{
    startApp();
    ASSERT_TRUE (appSays (readyLine));
    ASSERT_TRUE (startSequencer());
    ASSERT_TRUE (wireSequencer());
    ASSERT_TRUE (server.runJackTool ({ "jack_disconnect", "ONDREL ZEVEV:out_1", "nullsink:playback_FL" }));
    ASSERT_TRUE (server.runJackTool ({ "jack_disconnect", "ONDREL ZEVEV:out_2", "nullsink:playback_FR" }));
    ASSERT_TRUE (server.runJackTool ({ "jack_connect", "ONDREL ZEVEV:out_1", "nullsink:playback_FR" }));
    ASSERT_TRUE (server.runJackTool ({ "jack_connect", "ONDREL ZEVEV:out_2", "nullsink:playback_FL" }));
    const auto wired = appWiring();
    ASSERT_TRUE (wired.contains ("ONDREL ZEVEV:out_1\n   nullsink:playback_FR")) << wired;

    // The new block size reaches the app after the connections did: once it says so, it knows them.
    ASSERT_TRUE (forceQuantum (256));

    server.stopSoundServer();
    ASSERT_TRUE (appSays ("Audio device gone (JACK: nullsink), reconnecting when it is back"));
    ASSERT_TRUE (app.isRunning()) << "the app ended with PipeWire";
    sequencer.stop();
    ASSERT_TRUE (server.startSoundServer());
    ASSERT_TRUE (appSays ("Audio device back (JACK: nullsink)"));
    ASSERT_TRUE (startSequencer());

    EXPECT_TRUE (waitForWiring ([&] (const juce::String& wiring) { return wiring == wired; }))
        << "before:\n" << wired << "\nafter:\n" << appWiring() << "\napp said:\n" << log.loadFileAsString();
    std::cout << "wiring before PipeWire went and after it came back:\n" << wired << "\n";
}
} // namespace
