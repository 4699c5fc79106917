#pragma once

// A program the test starts and owns: it is asked to stop (SIGTERM) when the test lets go of it,
// whatever the test's outcome, and always waited for, so no run leaves a process behind.
#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
struct OwnedProcess
{
    pid_t pid = -1;
    std::optional<int> waitStatus; // as waitpid reports it, once the process has ended

    // Starts arguments[0] (searched in PATH) with the rest as its arguments. Its standard output and
    // error go to `output` (replaced) when given, else nowhere.
    bool start (const juce::StringArray& arguments, const juce::File& output = {})
    {
        std::vector<std::string> words;
        for (const auto& argument : arguments)
            words.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        const auto target = output == juce::File() ? std::string ("/dev/null") : output.getFullPathName().toStdString();
        posix_spawn_file_actions_t redirect;
        posix_spawn_file_actions_init (&redirect);
        posix_spawn_file_actions_addopen (&redirect, STDOUT_FILENO, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&redirect, STDOUT_FILENO, STDERR_FILENO);
        waitStatus.reset();
        const auto result = posix_spawnp (&pid, argv[0], &redirect, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&redirect);

        if (result != 0)
            pid = -1;
        return pid > 0;
    }

    bool isRunning()
    {
        int status = 0;
        if (pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            waitStatus = status;
        }
        return pid > 0;
    }

    // Sends SIGTERM and waits up to ten seconds for the process to end, then kills it outright. A JACK
    // server stopped with SIGTERM gives back its slot in JACK's shared registry; one that is killed
    // keeps it, and after a few such runs no new server can start. Returns the wait status.
    std::optional<int> stop()
    {
        if (! isRunning())
            return waitStatus;

        ::kill (pid, SIGTERM);
        for (int polls = 0; polls < 200 && isRunning(); ++polls)
            juce::Thread::sleep (50);

        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            waitpid (pid, &status, 0);
            pid = -1;
            waitStatus = status;
        }
        return waitStatus;
    }

    ~OwnedProcess() { stop(); }
};

// Polls the file a program writes its output to until it contains the text (the line the program
// prints when it is ready, or has done something), the program ends or the time passes.
inline bool waitForOutput (const juce::File& output, const juce::String& text, OwnedProcess& program,
                           juce::uint32 milliseconds = 60000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + milliseconds;
    while (juce::Time::getMillisecondCounter() < deadline && program.isRunning())
    {
        if (output.loadFileAsString().contains (text))
            return true;
        juce::Thread::sleep (20);
    }
    return output.loadFileAsString().contains (text);
}

// How a process that was sent SIGTERM ended, for a failure message.
inline juce::String describeWaitStatus (std::optional<int> status)
{
    if (! status.has_value())
        return "still running";
    if (WIFEXITED (*status))
        return "exit status " + juce::String (WEXITSTATUS (*status));
    if (WIFSIGNALED (*status))
        return "killed by signal " + juce::String (WTERMSIG (*status));
    return "wait status " + juce::String (*status);
}
} // namespace test_support
