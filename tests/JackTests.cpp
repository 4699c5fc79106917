// The standalone app as a JACK user runs it: against a running JACK server (its dummy driver, no
// sound card), the app joins it and offers its outputs to the graph.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
const juce::File standaloneApp { ZEVEV_STANDALONE_APP };

// A process that is stopped when the test lets go of it, whatever the test's outcome.
struct OwnedProcess
{
    juce::ChildProcess process;

    bool start (const juce::StringArray& arguments) { return process.start (arguments, 0); }

    ~OwnedProcess()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish (10000);
    }
};

juce::String portsOf (const juce::String& server)
{
    juce::ChildProcess listing;
    if (! listing.start (juce::StringArray { "jack_lsp", "-s", server }))
        return {};
    const auto output = listing.readAllProcessOutput();
    return listing.getExitCode() == 0 ? output : juce::String();
}

// Polls the server's port list until it satisfies the condition or the deadline passes.
bool waitForPorts (const juce::String& server, std::function<bool (const juce::String&)> condition, OwnedProcess& mustStayUp)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline && mustStayUp.process.isRunning())
    {
        if (condition (portsOf (server)))
            return true;
        juce::Thread::sleep (50);
    }
    return condition (portsOf (server));
}

TEST (Jack, StandaloneAppRegistersItsOutputsWithARunningServer)
{
    ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();

    // A server name of this run's own, so parallel runs and a user's own server never meet.
    const auto server = "zevev-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt() & 0x7fffffff);

    OwnedProcess jack;
    ASSERT_TRUE (jack.start (juce::StringArray { "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "512" }))
        << "jackd (package jackd2) did not start";
    ASSERT_TRUE (waitForPorts (server, [] (const juce::String& ports) { return ports.contains ("system:playback_1"); }, jack))
        << "the JACK server " << server << " did not come up";

    // The app keeps its audio settings in ~/.config; this home makes JACK its audio system.
    const auto home = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("jack-home");
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    ASSERT_TRUE (home.getChildFile (".config/ONDREL ZEVEV.settings").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PROPERTIES>\n"
        "  <VALUE name=\"audioSetup\">\n"
        "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>\n"
        "  </VALUE>\n"
        "</PROPERTIES>\n"));

    OwnedProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), "JACK_DEFAULT_SERVER=" + server,
                              standaloneApp.getFullPathName() }));

    const auto hasOutputs = [] (const juce::String& ports)
    {
        return ports.contains ("ONDREL ZEVEV:out_1") && ports.contains ("ONDREL ZEVEV:out_2");
    };
    EXPECT_TRUE (waitForPorts (server, hasOutputs, app)) << portsOf (server);
}
} // namespace
