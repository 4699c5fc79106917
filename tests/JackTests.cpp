// The standalone app as a JACK user runs it: against a running JACK server (its dummy driver, no
// sound card), the app joins it and offers its outputs to the graph, says so when the server goes
// away and joins it again by itself when the server is back.
#include "support/JackServer.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
using test_support::jackPortsOf;
using test_support::OwnedProcess;
using test_support::waitForJackPorts;

const juce::File standaloneApp { ZEVEV_STANDALONE_APP };

bool hasAppOutputs (const juce::String& ports)
{
    return ports.contains ("ONDREL ZEVEV:out_1") && ports.contains ("ONDREL ZEVEV:out_2");
}

// The app keeps its audio settings in ~/.config; this home makes JACK its audio system. The app's
// output goes to log when one is given.
::testing::AssertionResult startApp (OwnedProcess& app, const juce::String& server, const juce::File& log = {})
{
    const auto home = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("jack-home");
    const auto written =
        home.getChildFile (".config").createDirectory()
        && home.getChildFile (".config/ONDREL ZEVEV.settings")
               .replaceWithText (
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<PROPERTIES>\n"
                   "  <VALUE name=\"audioSetup\">\n"
                   "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>\n"
                   "  </VALUE>\n"
                   "</PROPERTIES>\n");
    if (! written)
        return ::testing::AssertionFailure() << "could not write the app's settings into " << home.getFullPathName();

    if (! app.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), "JACK_DEFAULT_SERVER=" + server,
                                         standaloneApp.getFullPathName() },
                     log))
        return ::testing::AssertionFailure() << "the app did not start";
    return ::testing::AssertionSuccess();
}

// Polls the file until it contains the text, the process stops or a minute passes.
bool waitForText (const juce::File& file, const juce::String& text, OwnedProcess& mustStayUp)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline && mustStayUp.isRunning())
    {
        if (file.loadFileAsString().contains (text))
            return true;
        juce::Thread::sleep (50);
    }
    return file.loadFileAsString().contains (text);
}

TEST (Jack, StandaloneAppRegistersItsOutputsWithARunningServer)
{
    ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();

    test_support::DummyJackServer jack;
    ASSERT_TRUE (jack.start());

    OwnedProcess app;
    ASSERT_TRUE (startApp (app, jack.name));
    EXPECT_TRUE (waitForJackPorts (jack.name, hasAppOutputs, app)) << jackPortsOf (jack.name);
}

// The server goes away under the running app and comes back under the same name: the app stays up,
// says the device is gone, and joins the new server with its outputs wired to the system's playback
// ports as before, all without being touched.
TEST (Jack, StandaloneAppReconnectsWhenTheServerComesBack)
{
    ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();

    test_support::DummyJackServer jack;
    ASSERT_TRUE (jack.start());

    const auto log = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("jack-reconnect-" + jack.name + ".log");
    OwnedProcess app;
    ASSERT_TRUE (startApp (app, jack.name, log));
    ASSERT_TRUE (waitForJackPorts (jack.name, hasAppOutputs, app)) << jackPortsOf (jack.name);

    const auto stoppedAt = juce::Time::getMillisecondCounter();
    jack.process.stop();
    ASSERT_FALSE (jack.process.isRunning());
    EXPECT_TRUE (waitForText (log, "Audio device gone (JACK: system)", app)) << log.loadFileAsString();
    const auto noticedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (app.isRunning()) << "the app ended with its server";

    ASSERT_TRUE (jack.start());
    const auto serverBackAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitForJackPorts (jack.name, hasAppOutputs, app)) << jackPortsOf (jack.name);
    const auto reconnectedAt = juce::Time::getMillisecondCounter();

    const auto wiring = jackPortsOf (jack.name, true);
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_1\n   system:playback_1")) << wiring;
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_2\n   system:playback_2")) << wiring;
    EXPECT_TRUE (waitForText (log, "Audio device back (JACK: system)", app)) << log.loadFileAsString();
    EXPECT_TRUE (app.isRunning());

    std::cout << "server stop to 'gone': " << (noticedAt - stoppedAt)
              << " ms; server up to app's ports back: " << (reconnectedAt - serverBackAt) << " ms\n";
}
} // namespace
