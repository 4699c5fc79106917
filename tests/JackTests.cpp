// The standalone app as a JACK user runs it, on a JACK server of the test's own (its dummy driver, no
// sound card): the app's client offers two audio outputs and a MIDI input, plays the notes a sequencer
// sends to that input, joins a server that starts after it (saying nothing of libjack's on the way),
// says when its server goes and joins it again when it is back. And the app's JACK device in process,
// with its server gone between its ports' registration and its first block, and while it plays.
// Every test that starts the app waits for the line the app prints when its device plays.
#include "standalone/JackDeviceType.h"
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
    }

    // A name of this test's own for its files among the test outputs.
    static juce::String testName (const juce::String& what)
    {
        return "jack-" + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + what;
    }

    // Starts the app with JACK ("system") as its saved audio settings, in a home of its own; what it
    // prints goes to the log.
    void startApp()
    {
        const auto home = outputs.getChildFile (testName ("-home"));
        ASSERT_TRUE (home.getChildFile (".config").createDirectory());
        ASSERT_TRUE (home.getChildFile (".config/ONDREL ZEVEV.settings")
                         .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<PROPERTIES>\n"
                                           "  <VALUE name=\"audioSetup\">\n"
                                           "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                           "audioInputDeviceName=\"system\"/>\n"
                                           "  </VALUE>\n"
                                           "</PROPERTIES>\n"));

        log = outputs.getChildFile (testName (".log"));
        ASSERT_TRUE (app.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), "JACK_DEFAULT_SERVER=" + jack.name,
                                                    standaloneApp.getFullPathName() },
                                log))
            << "the app did not start";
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
    ASSERT_TRUE (sequencer.start (
        juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + jack.name, "jack_midiseq", "zevev-seq", "24000", "0", "60", "12000" },
        outputs.getChildFile (testName ("-jack_midiseq.log"))));

    // The sequencer prints nothing when it is ready: it is wired as soon as JACK lets it be.
    bool wired = false;
    for (int tries = 0; tries < 1200 && ! wired && sequencer.isRunning(); ++tries)
    {
        juce::ChildProcess connect;
        wired = connect.start (juce::StringArray { "jack_connect", "-s", jack.name, "zevev-seq:out", "ONDREL ZEVEV:midi_in" })
                && connect.waitForProcessToFinish (10000) && connect.getExitCode() == 0;
        if (! wired)
            juce::Thread::sleep (50);
    }
    ASSERT_TRUE (wired) << jackPortsOf (jack.name);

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
