// The standalone app as a JACK user runs it: against a running JACK server (its dummy driver, no
// sound card), the app joins it and offers its outputs to the graph.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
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

    bool start (const juce::StringArray& arguments)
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
        posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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

    ~OwnedProcess()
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
    while (juce::Time::getMillisecondCounter() < deadline && mustStayUp.isRunning())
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
    ASSERT_TRUE (
        jack.start (juce::StringArray { "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "512" }))
        << "jackd (package jackd2) did not start";
    ASSERT_TRUE (waitForPorts (
        server, [] (const juce::String& ports) { return ports.contains ("system:playback_1"); }, jack))
        << "the JACK server " << server << " did not come up";

    // The app keeps its audio settings in ~/.config; this home makes JACK its audio system.
    const auto home = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("jack-home");
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    ASSERT_TRUE (
        home.getChildFile (".config/ONDREL ZEVEV.settings")
            .replaceWithText (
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
    { return ports.contains ("ONDREL ZEVEV:out_1") && ports.contains ("ONDREL ZEVEV:out_2"); };
    EXPECT_TRUE (waitForPorts (server, hasOutputs, app)) << portsOf (server);
}
} // namespace
