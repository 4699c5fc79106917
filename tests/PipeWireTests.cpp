// The standalone app on PipeWire, as a desktop musician runs it (`pw-jack ondrel-zevev`), on a private
// PipeWire whose only sound card is a null sink: from an empty home it plays into the sink (PipeWire
// has no "system" client), plays the notes a sequencer sends to its MIDI port, follows
// the quantum another client forces while it plays; a paused PipeWire cuts none of its connections,
// and after PipeWire is stopped and started again its connections come back. Every step waits for a
// line the app prints or for the ports PipeWire lists.
#include "support/PipeWireServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace
{
using test_support::OwnedProcess;

const juce::File standaloneApp { ZEVEV_STANDALONE_APP };
const juce::String readyLine = "Audio device ready (JACK: nullsink)";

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

    // Starts the app through pw-jack in an empty home of its own.
    void startApp()
    {
        const auto home = outputs.getChildFile (testName ("-home"));
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());
        log = outputs.getChildFile (testName (".log"));
        ASSERT_TRUE (app.start (server.jackCommand ({ standaloneApp.getFullPathName() }, home.getFullPathName()), log))
            << "the app did not start";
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

    bool startSequencer()
    {
        // C4 for the first half of every half second.
        return sequencer.start (server.jackCommand ({ "jack_midiseq", "zevev-seq", "24000", "0", "60", "12000" }),
                                outputs.getChildFile (testName ("-jack_midiseq.log")));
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

    for (const auto* quantum : { "64", "1024" })
    {
        const auto from = logLength();
        ASSERT_TRUE (test_support::runToEnd (server.command ({ "pw-metadata", "-n", "settings", "0", "clock.force-quantum", quantum }))
                         .succeeded());
        const auto line = juce::String ("JACK block size ") + quantum + " frames at 48000 Hz";
        ASSERT_TRUE (appSays (line, from));
    }
    const auto playedAfter = recordApp ("after-quantum", 2);
    ASSERT_EQ (playedAfter.getNumChannels(), 2);
    EXPECT_GT (peakOf (playedAfter), 0.01f);

    std::cout << "ports:\n" << server.ports() << "peak " << peak << ", after the quantum changes " << peakOf (playedAfter)
              << "\napp said:\n"
              << log.loadFileAsString();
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
    const auto from = logLength();
    ASSERT_TRUE (test_support::runToEnd (server.command ({ "pw-metadata", "-n", "settings", "0", "clock.force-quantum", "256" }))
                     .succeeded());
    ASSERT_TRUE (appSays ("JACK block size 256 frames at 48000 Hz", from));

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
