// The standalone app as a JACK user runs it: against a running JACK server (its dummy driver, no
// sound card), the app joins it and offers its outputs to the graph, says so when the server goes
// away and joins it again by itself when the server is back.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::File standaloneApp { ZEVEV_STANDALONE_APP };

// A process that is asked to stop (SIGTERM) when the test lets go of it, whatever the test's outcome,
// and waited for. A JACK server stopped this way gives back its slot in JACK's shared registry;
// one that is killed outright keeps it, and after a few such runs no new server can start.
struct OwnedProcess
{
    pid_t pid = -1;

    // The process's standard error goes to errorLog when one is given.
    bool start (const juce::StringArray& arguments, const juce::File& errorLog = {})
    {
        std::vector<std::string> words;
        for (const auto& argument : arguments)
            words.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const auto errorPath = errorLog == juce::File() ? std::string ("/dev/null") : errorLog.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto result = posix_spawnp (&pid, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&quiet);

        if (result != 0)
            pid = -1;
        return pid > 0;
    }

    bool isRunning()
    {
        int status = 0;
        if (pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    ~OwnedProcess() { stop(); }

    void stop()
    {
        if (! isRunning())
            return;

        ::kill (pid, SIGTERM);
        for (int polls = 0; polls < 200 && isRunning(); ++polls)
            juce::Thread::sleep (50);

        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
};

// The server's ports, each followed by the ports it is connected to (indented) when withConnections.
juce::String portsOf (const juce::String& server, bool withConnections = false)
{
    juce::StringArray command { "jack_lsp", "-s", server };
    if (withConnections)
        command.add ("-c");

    juce::ChildProcess listing;
    if (! listing.start (command))
        return {};
    const auto output = listing.readAllProcessOutput();
    return listing.getExitCode() == 0 ? output : juce::String();
}

// Polls the server's port list until it satisfies the condition or the deadline passes.
bool waitForPorts (const juce::String& server, std::function<bool (const juce::String&)> condition, OwnedProcess& mustStayUp)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline && mustStayUp.isRunning())
    {
        if (condition (portsOf (server)))
            return true;
        juce::Thread::sleep (50);
    }
    return condition (portsOf (server));
}

// A server name of this run's own, so parallel runs and a user's own server never meet.
juce::String newServerName()
{
    return "zevev-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt() & 0x7fffffff);
}

bool hasSystemPorts (const juce::String& ports) { return ports.contains ("system:playback_1"); }

bool hasAppOutputs (const juce::String& ports)
{
    return ports.contains ("ONDREL ZEVEV:out_1") && ports.contains ("ONDREL ZEVEV:out_2");
}

::testing::AssertionResult startServer (OwnedProcess& jack, const juce::String& server)
{
    if (! jack.start (
            juce::StringArray { "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "512" }))
        return ::testing::AssertionFailure() << "jackd (package jackd2) did not start";
    if (! waitForPorts (server, hasSystemPorts, jack))
        return ::testing::AssertionFailure() << "the JACK server " << server << " did not come up";
    return ::testing::AssertionSuccess();
}

// The app keeps its audio settings in ~/.config; this home makes JACK its audio system.
::testing::AssertionResult startApp (OwnedProcess& app, const juce::String& server, const juce::File& errorLog = {})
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
                     errorLog))
        return ::testing::AssertionFailure() << "the app did not start";
    return ::testing::AssertionSuccess();
}

// Polls the file until it contains the text or the deadline passes.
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

    const auto server = newServerName();
    OwnedProcess jack;
    ASSERT_TRUE (startServer (jack, server));

    OwnedProcess app;
    ASSERT_TRUE (startApp (app, server));
    EXPECT_TRUE (waitForPorts (server, hasAppOutputs, app)) << portsOf (server);
}

// The server goes away under the running app and comes back under the same name: the app stays up,
// says the device is gone, and joins the new server with its outputs wired to the system's playback
// ports as before, all without being touched.
TEST (Jack, StandaloneAppReconnectsWhenTheServerComesBack)
{
    ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();

    const auto server = newServerName();
    OwnedProcess jack;
    ASSERT_TRUE (startServer (jack, server));

    const auto errorLog = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("jack-reconnect-" + server + ".log");
    OwnedProcess app;
    ASSERT_TRUE (startApp (app, server, errorLog));
    ASSERT_TRUE (waitForPorts (server, hasAppOutputs, app)) << portsOf (server);

    const auto stoppedAt = juce::Time::getMillisecondCounter();
    jack.stop();
    ASSERT_FALSE (jack.isRunning());
    EXPECT_TRUE (waitForText (errorLog, "Audio device gone (JACK: system)", app)) << errorLog.loadFileAsString();
    const auto noticedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (app.isRunning()) << "the app ended with its server";

    ASSERT_TRUE (startServer (jack, server));
    const auto serverBackAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitForPorts (server, hasAppOutputs, app)) << portsOf (server);
    const auto reconnectedAt = juce::Time::getMillisecondCounter();

    const auto wiring = portsOf (server, true);
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_1\n   system:playback_1")) << wiring;
    EXPECT_TRUE (wiring.contains ("ONDREL ZEVEV:out_2\n   system:playback_2")) << wiring;
    EXPECT_TRUE (waitForText (errorLog, "Audio device back (JACK: system)", app)) << errorLog.loadFileAsString();
    EXPECT_TRUE (app.isRunning());

    std::cout << "server stop to 'gone': " << (noticedAt - stoppedAt)
              << " ms; server up to app's ports back: " << (reconnectedAt - serverBackAt) << " ms\n";
}
} // namespace
