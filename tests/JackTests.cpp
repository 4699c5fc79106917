// The standalone app as a JACK user runs it, on a JACK server of the test's own (its dummy driver, no
// sound card): the app's client offers two audio outputs and a MIDI input, plays the notes a sequencer
// sends to that input, joins a server that starts after it (saying nothing of libjack's on the way),
// says when its server goes and joins it again when it is back, with the connections its ports had.
// From an empty home, with the server running, started later or not at all, the first start plays
// (or says why not) and the second start plays through JACK. Every quitting signal keeps the sound; a
// second copy says it saves nothing; a paused server cuts no connection; a new block size reaches the
// app. And the app's JACK device in process, with its server gone between its ports' registration and
// its first block, and while it plays. Every test that starts the app waits for a line the app prints.
#include "PluginProcessor.h"
#include "standalone/JackDeviceType.h"
#include "standalone/SoundFile.h"
#include "support/JackServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace
{
using test_support::jackPortsOf;
using test_support::OwnedProcess;

const juce::File standaloneApp { ZEVEV_STANDALONE_APP };
const juce::String readyLine = "Audio device ready (JACK: system)";
const juce::String noServerLine = "No audio device open: no JACK server is running";
const juce::String settingsPath = ".config/ONDREL ZEVEV.settings";

// The ports of a server with their types, as `jack_lsp -t` lists them.
juce::String jackPortsWithTypes (const juce::String& server)
{
    juce::ChildProcess listing;
    if (! listing.start (juce::StringArray { "jack_lsp", "-s", server, "-t" }))
        return {};
    return listing.readAllProcessOutput();
}

// Waits for a program that ends by itself; false if it is still running after a minute.
bool waitUntilEnded (OwnedProcess& program)
{
    for (int polls = 0; polls < 1200 && program.isRunning(); ++polls)
        juce::Thread::sleep (50);
    return ! program.isRunning();
}

class Jack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();
        ASSERT_TRUE (outputs.createDirectory());
        // Every run starts from an empty home.
        home().deleteRecursively();
    }

    // A name of this test's own for its files among the test outputs.
    static juce::String testName (const juce::String& what)
    {
        return "jack-" + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()).replaceCharacter ('/', '-') + what;
    }

    juce::File home() const { return outputs.getChildFile (testName ("-home")); }
    juce::File settingsFile() const { return home().getChildFile (settingsPath); }

    // Starts the app with JACK ("system") as its saved audio settings, in a home of its own; what it
    // prints goes to the log.
    void startApp()
    {
        ASSERT_TRUE (home().getChildFile (".config").createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                     "<PROPERTIES>\n"
                                                     "  <VALUE name=\"audioSetup\">\n"
                                                     "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                                     "audioInputDeviceName=\"system\"/>\n"
                                                     "  </VALUE>\n"
                                                     "</PROPERTIES>\n"));
        startAppAgain();
    }

    // Starts the app in the test's home as it is (empty, as a new user's, until a start has written
    // into it), with the arguments given; each start has a log of its own.
    void startAppAgain (const juce::StringArray& arguments = {}, OwnedProcess* copy = nullptr)
    {
        ASSERT_TRUE (home().createDirectory());
        log = outputs.getChildFile (testName ("-" + juce::String (++starts) + ".log"));
        juce::StringArray command { "env", "HOME=" + home().getFullPathName(), "JACK_DEFAULT_SERVER=" + jack.name,
                                    standaloneApp.getFullPathName() };
        command.addArray (arguments);
        ASSERT_TRUE ((copy != nullptr ? *copy : app).start (command, log)) << "the app did not start";
    }

    // Sends the signal and waits for the app to end; true when it ended by itself with status 0.
    ::testing::AssertionResult quitApp (int signal, OwnedProcess* copy = nullptr)
    {
        auto& process = copy != nullptr ? *copy : app;
        if (! process.isRunning())
            return ::testing::AssertionFailure() << "the app had ended before the signal";
        ::kill (process.pid, signal);
        if (! waitUntilEnded (process))
            return ::testing::AssertionFailure() << "the app is still running after signal " << signal;
        if (! WIFEXITED (*process.waitStatus) || WEXITSTATUS (*process.waitStatus) != 0)
            return ::testing::AssertionFailure() << "the app ended with " << test_support::describeWaitStatus (process.waitStatus);
        return ::testing::AssertionSuccess();
    }

    // The settings file's entry for the key, as XML ("<VALUE name=...>"), or empty.
    juce::String savedEntry (const juce::String& key) const
    {
        if (auto xml = juce::parseXML (settingsFile()))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == key)
                    return value->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        return {};
    }

    // The sound the settings file keeps, as the processor's state bytes.
    juce::MemoryBlock savedSound() const
    {
        juce::MemoryBlock saved;
        if (auto xml = juce::parseXML (settingsFile()))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "filterState")
                    saved.fromBase64Encoding (value->getStringAttribute ("val"));
        return saved;
    }

    // A sound other than the one the app starts with, in a .zevev file.
    juce::File writeSound (juce::MemoryBlock& state)
    {
        GrainProcessor processor;
        processor.setCurrentProgram (2);
        processor.getParameters()[0]->setValueNotifyingHost (0.3f);
        processor.getStateInformation (state);
        const auto file = outputs.getChildFile (testName ("-sound.zevev"));
        EXPECT_EQ (SoundFile::save (processor, file), "");
        return file;
    }

    // Starts the server, then the app with a sound other than its first one (kept in `sound`) named on
    // its command line, and waits until the app plays.
    ::testing::AssertionResult startServerAndAppWithSound()
    {
        if (auto started = jack.start(); ! started)
            return started;
        startAppAgain ({ writeSound (sound).getFullPathName() });
        if (HasFatalFailure())
            return ::testing::AssertionFailure() << "the app did not start";
        return appSays (readyLine);
    }

    // Wires the sequencer's output to the app's MIDI input once both are there (the sequencer prints
    // nothing when it is ready: it is wired as soon as JACK lets it be).
    ::testing::AssertionResult wireSequencer (OwnedProcess& sequencer)
    {
        for (int tries = 0; tries < 1200 && sequencer.isRunning(); ++tries)
        {
            juce::ChildProcess connect;
            if (connect.start (juce::StringArray { "jack_connect", "-s", jack.name, "zevev-seq:out", "ONDREL ZEVEV:midi_in" })
                && connect.waitForProcessToFinish (10000) && connect.getExitCode() == 0)
                return ::testing::AssertionSuccess();
            juce::Thread::sleep (50);
        }
        return ::testing::AssertionFailure() << "the sequencer was not wired:\n" << jackPortsOf (jack.name);
    }

    bool startSequencer (OwnedProcess& sequencer)
    {
        return sequencer.start (
            juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + jack.name, "jack_midiseq", "zevev-seq", "24000", "0", "60", "12000" },
            outputs.getChildFile (testName ("-jack_midiseq.log")));
    }

    // Runs a JACK tool on the test's server; true when it ended with 0.
    bool runJackTool (const juce::StringArray& command)
    {
        juce::StringArray withServer { "env", "JACK_DEFAULT_SERVER=" + jack.name };
        withServer.addArray (command);
        juce::ChildProcess tool;
        return tool.start (withServer) && tool.waitForProcessToFinish (20000) && tool.getExitCode() == 0;
    }

    // The app's ports and their connections, as jack_lsp -c lists them.
    juce::String appWiring()
    {
        juce::StringArray lines;
        bool ours = false;
        for (const auto& line : juce::StringArray::fromLines (jackPortsOf (jack.name, true)))
        {
            if (! line.startsWith (" "))
                ours = line.startsWith ("ONDREL ZEVEV:");
            if (ours && line.isNotEmpty())
                lines.add (line);
        }
        return lines.joinIntoString ("\n");
    }

    ::testing::AssertionResult appSays (const juce::String& line)
    {
        if (test_support::waitForOutput (log, line, app))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the app did not say \"" << line << "\"" << (app.isRunning() ? "" : " and ended") << ":\n"
               << log.loadFileAsString();
    }

    void expectOutputsWiredToThePlayback()
    {
        const auto wiring = jackPortsOf (jack.name, true);
        EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_1\n   system:playback_1")) << wiring;
        EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_2\n   system:playback_2")) << wiring;
    }

    // Records the app's outputs for the given seconds with jack_rec.
    juce::AudioBuffer<float> recordApp (const juce::String& name, int seconds)
    {
        const auto file = outputs.getChildFile (testName ("-" + name + ".wav"));
        OwnedProcess recorder;
        const auto started = recorder.start (juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + jack.name, "jack_rec", "-f",
                                                                 file.getFullPathName(), "-d", juce::String (seconds), "-b", "32",
                                                                 "ONDREL ZEVEV:out_1", "ONDREL ZEVEV:out_2" },
                                             outputs.getChildFile (testName ("-" + name + "-jack_rec.log")));
        if (! started || ! waitUntilEnded (recorder))
        {
            ADD_FAILURE() << "jack_rec (package jackd2) did not record";
            return {};
        }

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr)
        {
            ADD_FAILURE() << "no recording in " << file.getFullPathName();
            return {};
        }
        juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    const juce::File outputs { ZEVEV_TEST_OUTPUT_DIR };
    test_support::DummyJackServer jack;
    OwnedProcess app;
    juce::File log;
    int starts = 0;
    juce::MemoryBlock sound;
};

TEST_F (Jack, TheAppOffersTwoAudioOutputsAndAMidiInputInOneClient)
{
    ASSERT_TRUE (jack.start());
    startApp();
    ASSERT_TRUE (appSays (readyLine));

    const auto ports = jackPortsWithTypes (jack.name);
    EXPECT_TRUE (ports.contains ("ONDREL ZEVEV:out_1\n\t32 bit float mono audio\n")) << ports;
    EXPECT_TRUE (ports.contains ("ONDREL ZEVEV:out_2\n\t32 bit float mono audio\n")) << ports;
    EXPECT_TRUE (ports.contains ("ONDREL ZEVEV:midi_in\n\t8 bit raw midi\n")) << ports;
    // An instrument records nothing: no audio inputs.
    EXPECT_FALSE (ports.contains ("ONDREL ZEVEV:in_")) << ports;
    expectOutputsWiredToThePlayback();

    std::cout << "jack_lsp -t:\n" << ports;
}

// jack_midiseq loops a note (C4, half of each half second) into the app's MIDI port while jack_rec
// records the app: silence before the sequencer is wired, the note after.
TEST_F (Jack, TheAppPlaysTheNotesASequencerSendsToItsMidiPort)
{
    ASSERT_TRUE (jack.start());
    startApp();
    ASSERT_TRUE (appSays (readyLine));

    const auto before = recordApp ("before", 1);
    ASSERT_EQ (before.getNumChannels(), 2);
    EXPECT_EQ (before.getMagnitude (0, before.getNumSamples()), 0.0f);

    OwnedProcess sequencer;
    ASSERT_TRUE (startSequencer (sequencer));
    ASSERT_TRUE (wireSequencer (sequencer));

    const auto played = recordApp ("notes", 2);
    ASSERT_EQ (played.getNumChannels(), 2);
    const auto peak = played.getMagnitude (0, played.getNumSamples());
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, 1.0f);
    EXPECT_EQ (played.getNumSamples(), 2 * 48000);

    std::cout << "recording: " << played.getNumSamples() << " samples at 48 kHz, peak " << peak << " ("
              << juce::Decibels::gainToDecibels (peak) << " dBFS)\n";
}

// No server when the app starts: it says so in its one line, with nothing of libjack's, and joins
// the server when it starts, wired as saved.
TEST_F (Jack, TheAppJoinsAServerThatStartsAfterIt)
{
    startApp();
    const juce::String waitingLine = "Audio device not there (JACK: system: no JACK server is running), joining it when it is";
    ASSERT_TRUE (appSays (waitingLine));
    EXPECT_EQ (log.loadFileAsString(), waitingLine + "\n");

    ASSERT_TRUE (jack.start());
    const auto serverUpAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (appSays (readyLine));
    const auto joinedAt = juce::Time::getMillisecondCounter();

    expectOutputsWiredToThePlayback();
    EXPECT_TRUE (jackPortsOf (jack.name).contains ("ONDREL ZEVEV:midi_in"));
    EXPECT_TRUE (app.isRunning());

    std::cout << "server up to app's ports: " << (joinedAt - serverUpAt) << " ms\n";
}

// The server goes away under the running app and comes back under the same name: the app stays up,
// says the device is gone, and joins the new server with its outputs wired as before.
TEST_F (Jack, TheAppSaysWhenTheServerGoesAndJoinsItAgainWhenItIsBack)
{
    ASSERT_TRUE (jack.start());
    startApp();
    ASSERT_TRUE (appSays (readyLine));

    const auto stoppedAt = juce::Time::getMillisecondCounter();
    jack.process.stop();
    ASSERT_FALSE (jack.process.isRunning());
    ASSERT_TRUE (appSays ("Audio device gone (JACK: system), reconnecting when it is back"));
    const auto noticedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (app.isRunning()) << "the app ended with its server";

    ASSERT_TRUE (jack.start());
    const auto serverBackAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (appSays ("Audio device back (JACK: system)"));
    const auto reconnectedAt = juce::Time::getMillisecondCounter();

    expectOutputsWiredToThePlayback();
    EXPECT_TRUE (app.isRunning());

    std::cout << "server stop to 'gone': " << (noticedAt - stoppedAt)
              << " ms; server up to 'back': " << (reconnectedAt - serverBackAt) << " ms\n";
}

// --- From an empty home -----------------------------------------------------------------------------

enum class ServerAtFirstStart
{
    running,
    startedLater,
    none,
};

struct JackFirstStart : Jack, ::testing::WithParamInterface<ServerAtFirstStart>
{
};

// A new user's first start: with a server running it plays through JACK; with none it says so on its
// line (this machine has no sound card for ALSA to play into) and joins a server that starts later.
// What it played through is what it saves, and nothing else: the second start, with the server up,
// plays through JACK, wired to the playback ports.
TEST_P (JackFirstStart, PlaysAndTheSecondStartPlaysThroughJackToo)
{
    if (GetParam() == ServerAtFirstStart::running)
        ASSERT_TRUE (jack.start());
    startAppAgain();

    if (GetParam() != ServerAtFirstStart::running)
    {
        ASSERT_TRUE (appSays (noServerLine));
        if (GetParam() == ServerAtFirstStart::startedLater)
            ASSERT_TRUE (jack.start());
    }
    if (GetParam() != ServerAtFirstStart::none)
    {
        ASSERT_TRUE (appSays (readyLine));
        expectOutputsWiredToThePlayback();
    }
    ASSERT_TRUE (quitApp (SIGTERM));

    const auto saved = savedEntry ("audioSetup");
    if (GetParam() == ServerAtFirstStart::none)
    {
        // Nothing played, so nothing is kept as the user's choice.
        EXPECT_EQ (saved, "");
        ASSERT_TRUE (jack.start());
    }
    else
    {
        EXPECT_TRUE (saved.contains ("deviceType=\"JACK\" audioOutputDeviceName=\"system\"")) << saved;
    }

    startAppAgain();
    ASSERT_TRUE (appSays (readyLine));
    expectOutputsWiredToThePlayback();
    ASSERT_TRUE (quitApp (SIGTERM));
    std::cout << "second start: " << log.loadFileAsString() << "saved: " << savedEntry ("audioSetup") << "\n";
}

INSTANTIATE_TEST_SUITE_P (Jack, JackFirstStart,
                          ::testing::Values (ServerAtFirstStart::running, ServerAtFirstStart::startedLater,
                                             ServerAtFirstStart::none),
                          [] (const auto& testCase)
                          {
                              switch (testCase.param)
                              {
                                  case ServerAtFirstStart::running:
                                      return "ServerRunning";
                                  case ServerAtFirstStart::startedLater:
                                      return "ServerStartedLater";
                                  case ServerAtFirstStart::none:
                                      return "NoServer";
                              }
                              return "";
                          });

// --- Quitting -----------------------------------------------------------------------------------------

struct JackQuit : Jack, ::testing::WithParamInterface<int>
{
};

// The app opens a sound named on its command line (the sound it keeps from now on), and ends cleanly
// on the signal, with the sound in its settings: the next start (no file named) keeps it too.
TEST_P (JackQuit, EndsCleanlyOnTheSignalWithItsSoundSaved)
{
    ASSERT_TRUE (startServerAndAppWithSound());
    ASSERT_TRUE (quitApp (GetParam()));
    EXPECT_EQ (savedSound(), sound) << "after signal " << GetParam();

    startAppAgain();
    ASSERT_TRUE (appSays (readyLine));
    ASSERT_TRUE (quitApp (GetParam()));
    EXPECT_EQ (savedSound(), sound) << "after the second start";
}

INSTANTIATE_TEST_SUITE_P (Jack, JackQuit, ::testing::Values (SIGINT, SIGTERM, SIGHUP),
                          [] (const auto& testCase)
                          {
                              return testCase.param == SIGINT ? "SIGINT" : testCase.param == SIGTERM ? "SIGTERM" : "SIGHUP";
                          });

// A change of sound reaches the settings file while the app runs, so even a kill keeps it.
TEST_F (Jack, ASoundIsSavedWhileTheAppRunsSoAKillKeepsIt)
{
    ASSERT_TRUE (startServerAndAppWithSound());
    for (int polls = 0; polls < 1200 && savedSound() != sound && app.isRunning(); ++polls)
        juce::Thread::sleep (50);
    ASSERT_EQ (savedSound(), sound);
    ASSERT_TRUE (app.isRunning());
    ::kill (app.pid, SIGKILL);
    ASSERT_TRUE (waitUntilEnded (app));

    startAppAgain();
    ASSERT_TRUE (appSays (readyLine));
    ASSERT_TRUE (quitApp (SIGTERM));
    EXPECT_EQ (savedSound(), sound);
}

// A damaged file named on the command line: one line, and the app starts with its last sound.
TEST_F (Jack, ADamagedSoundFileIsRefusedWithOneLineAndTheLastSoundStays)
{
    ASSERT_TRUE (startServerAndAppWithSound());
    ASSERT_TRUE (quitApp (SIGTERM));

    const auto damaged = outputs.getChildFile (testName ("-damaged.zevev"));
    ASSERT_TRUE (damaged.replaceWithText ("not a sound\n"));
    startAppAgain ({ damaged.getFullPathName() });
    ASSERT_TRUE (appSays (readyLine));
    const auto said = log.loadFileAsString();
    EXPECT_TRUE (said.startsWith (damaged.getFileName() + " is not a sound saved by ONDREL ZEVEV; nothing was changed\n"))
        << said;
    ASSERT_TRUE (quitApp (SIGTERM));
    EXPECT_EQ (savedSound(), sound);
}

// A second copy in the same home plays (its JACK client renamed by the server) and says that it saves
// nothing; quitting it leaves the first copy's sound in the settings.
TEST_F (Jack, ASecondCopySaysItSavesNothing)
{
    ASSERT_TRUE (startServerAndAppWithSound());
    for (int polls = 0; polls < 1200 && savedSound() != sound; ++polls)
        juce::Thread::sleep (50);
    ASSERT_EQ (savedSound(), sound);
    const auto firstLog = log;

    OwnedProcess second;
    startAppAgain ({}, &second);
    ASSERT_TRUE (test_support::waitForOutput (
        log, "Another copy of the app is running: this copy saves neither its sound nor its settings", second))
        << log.loadFileAsString();
    ASSERT_TRUE (test_support::waitForJackPorts (
        jack.name, [] (const juce::String& ports) { return ports.contains ("ONDREL ZEVEV-01:out_1"); }, second));
    ASSERT_TRUE (quitApp (SIGTERM, &second));
    EXPECT_EQ (savedSound(), sound);
    EXPECT_FALSE (firstLog.loadFileAsString().contains ("Another copy"));
    ASSERT_TRUE (quitApp (SIGTERM));
    EXPECT_EQ (savedSound(), sound);
}

// --- Hiccups and losses ---------------------------------------------------------------------------------

// The server stops (SIGSTOP) for three seconds while a sequencer plays into the app and a recorder
// records it: afterwards every connection is as it was, nothing was reported lost, and the notes play.
TEST_F (Jack, APausedServerCutsNoConnection)
{
    ASSERT_TRUE (jack.start());
    startApp();
    ASSERT_TRUE (appSays (readyLine));

    OwnedProcess sequencer;
    ASSERT_TRUE (startSequencer (sequencer));
    ASSERT_TRUE (wireSequencer (sequencer));
    OwnedProcess recorder;
    ASSERT_TRUE (recorder.start (juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + jack.name, "jack_rec", "-f",
                                                     outputs.getChildFile (testName ("-through.wav")).getFullPathName(), "-d",
                                                     "600", "ONDREL ZEVEV:out_1", "ONDREL ZEVEV:out_2" },
                                 outputs.getChildFile (testName ("-through-jack_rec.log"))));
    ASSERT_TRUE (test_support::waitForJackPorts (
        jack.name,
        [&] (const juce::String&) { return appWiring().contains ("jackrec:input2") && appWiring().contains ("zevev-seq:out"); },
        recorder));
    const auto before = appWiring();

    // The pause is what the test is about, not a wait for anything.
    ASSERT_EQ (::kill (jack.process.pid, SIGSTOP), 0);
    juce::Thread::sleep (3000);
    ASSERT_EQ (::kill (jack.process.pid, SIGCONT), 0);

    // A recording made after the pause: the server has run for its whole length.
    const auto played = recordApp ("after", 2);
    ASSERT_EQ (played.getNumChannels(), 2);
    const auto peak = played.getMagnitude (0, played.getNumSamples());
    EXPECT_GT (peak, 0.01f);

    EXPECT_EQ (appWiring(), before);
    EXPECT_TRUE (before.contains ("ONDREL ZEVEV:midi_in\n   zevev-seq:out")) << before;
    EXPECT_FALSE (log.loadFileAsString().contains ("gone")) << log.loadFileAsString();
    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (recorder.isRunning());

    std::cout << "wiring before and after the pause:\n" << before << "\npeak after: " << peak << "\n";
}

// The server goes and comes back: the app's ports are connected as the user had wired them (outputs
// crossed, a sequencer on the MIDI input), also to the sequencer started again after the app rejoined.
TEST_F (Jack, ConnectionsComeBackWhenTheServerDoes)
{
    ASSERT_TRUE (jack.start());
    startApp();
    ASSERT_TRUE (appSays (readyLine));

    OwnedProcess sequencer;
    ASSERT_TRUE (startSequencer (sequencer));
    ASSERT_TRUE (wireSequencer (sequencer));
    ASSERT_TRUE (runJackTool ({ "jack_disconnect", "ONDREL ZEVEV:out_1", "system:playback_1" }));
    ASSERT_TRUE (runJackTool ({ "jack_disconnect", "ONDREL ZEVEV:out_2", "system:playback_2" }));
    ASSERT_TRUE (runJackTool ({ "jack_connect", "ONDREL ZEVEV:out_1", "system:playback_2" }));
    ASSERT_TRUE (runJackTool ({ "jack_connect", "ONDREL ZEVEV:out_2", "system:playback_1" }));
    const auto wired = appWiring();

    // The new block size reaches the app after the connections did: once it says so, it knows them.
    ASSERT_TRUE (runJackTool ({ "jack_bufsize", "1024" }));
    ASSERT_TRUE (appSays ("JACK block size 1024 frames at 48000 Hz"));

    // The server takes the sequencer's client with it; the sequencer is started again once the app
    // is back, so its port appears after the app has restored what it could.
    jack.process.stop();
    ASSERT_TRUE (appSays ("Audio device gone (JACK: system), reconnecting when it is back"));
    sequencer.stop();
    ASSERT_TRUE (jack.start());
    ASSERT_TRUE (appSays ("Audio device back (JACK: system)"));
    ASSERT_TRUE (startSequencer (sequencer));

    ASSERT_TRUE (test_support::waitForJackPorts (
        jack.name, [&] (const juce::String&) { return appWiring() == wired; }, app))
        << "before:\n" << wired << "\nafter:\n" << appWiring();
    std::cout << "wiring before the server went and after it came back:\n" << wired << "\n";
}

// --- The device in process ------------------------------------------------------------------------

struct CountingCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        blocks.fetch_add (1);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
};

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    int changes = 0;
};

// A device playing into a client that has no ports on the server (PipeWire's sink before PipeWire has
// made it) is not there: it says so, registers no ports and does not open, so the keeper tries it
// again. A client to record from without ports is no obstacle: an instrument needs no inputs.
TEST_F (Jack, ADeviceForAClientWithoutPortsIsNotThere)
{
    ASSERT_TRUE (jack.start());
    ASSERT_EQ (setenv ("JACK_DEFAULT_SERVER", jack.name.toRawUTF8(), 1), 0);

    JackMidiBlock midi;
    JackDeviceType type (midi);
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("nullsink", {}));
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getLastError(), "nullsink has no audio ports on the JACK server");
    EXPECT_FALSE (jackPortsOf (jack.name).contains ("ONDREL ZEVEV:"));
    EXPECT_NE (device->open ({}, 3, 48000.0, 512), "");
    EXPECT_FALSE (device->isOpen());
    device.reset();

    std::unique_ptr<juce::AudioIODevice> playing (type.createDevice ("system", "nullsink"));
    ASSERT_NE (playing, nullptr);
    EXPECT_EQ (playing->getLastError(), "");
    EXPECT_EQ (playing->open ({}, 3, 48000.0, 512), "");
    EXPECT_TRUE (playing->isOpen());
}

// The window the framework's own device left open: the ports are registered, then the server goes
// before the client is activated. The device must not count as open.
TEST_F (Jack, ADeviceWhoseServerGoesBeforeItsFirstBlockDoesNotOpen)
{
    ASSERT_TRUE (jack.start());
    ASSERT_EQ (setenv ("JACK_DEFAULT_SERVER", jack.name.toRawUTF8(), 1), 0);

    JackMidiBlock midi;
    JackDeviceType type (midi);
    type.scanForDevices();
    EXPECT_TRUE (type.getDeviceNames (false).contains ("system"));

    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("system", {}));
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getLastError(), "");
    EXPECT_EQ (device->getOutputChannelNames(), juce::StringArray ({ "playback_1", "playback_2" }));
    ASSERT_TRUE (jackPortsOf (jack.name).contains ("ONDREL ZEVEV:midi_in"));

    jack.process.stop();

    EXPECT_NE (device->open ({}, 3, 48000.0, 512), "");
    EXPECT_FALSE (device->isOpen());
    EXPECT_FALSE (device->isPlaying());
}

// A playing device whose server goes: it stops counting as open at once, its type tells the manager
// (on the message thread), and closing it afterwards returns.
TEST_F (Jack, ADeviceWhoseServerGoesWhilePlayingStopsAndSaysSo)
{
    ASSERT_TRUE (jack.start());
    ASSERT_EQ (setenv ("JACK_DEFAULT_SERVER", jack.name.toRawUTF8(), 1), 0);

    JackMidiBlock midi;
    ChangeCounter typeChanges;
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<JackDeviceType> (midi));
    manager.addChangeListener (&typeChanges);
    juce::XmlElement choice ("DEVICESETUP");
    choice.setAttribute ("deviceType", "JACK");
    choice.setAttribute ("audioOutputDeviceName", "system");
    ASSERT_EQ (manager.initialise (0, 2, &choice, false), "");

    CountingCallback callback;
    manager.addAudioCallback (&callback);
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    for (int polls = 0; polls < 1200 && callback.blocks.load() == 0; ++polls)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_GT (callback.blocks.load(), 0);
    ASSERT_TRUE (device->isOpen());

    const auto changesBefore = typeChanges.changes;
    jack.process.stop();
    for (int polls = 0; polls < 1200 && (device->isOpen() || typeChanges.changes == changesBefore); ++polls)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (device->isOpen());
    EXPECT_FALSE (device->isPlaying());
    EXPECT_GT (typeChanges.changes, changesBefore);

    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
}
} // namespace
