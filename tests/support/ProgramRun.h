#pragma once

// Runs a program to its end: what it printed (standard output and error together) and how it ended.
//
// The end of a program's output is not its end: it closes its output as it exits, a moment before
// the kernel reports it ended. JUCE's ChildProcess::getExitCode() asked in that moment reads 0 (its
// waitpid with WNOHANG finds nothing, leaves the status at 0, and WIFEXITED(0) reads as "exited with
// status 0"), so a program that failed would count as one that succeeded. The run is therefore
// waited for (which reaps it and records its real status) before its status is read.
#include <juce_core/juce_core.h>

namespace test_support
{
struct ProgramRun
{
    int exitCode = -1; // -1 when the program did not start or did not end within the time given
    juce::String output;

    bool succeeded() const noexcept { return exitCode == 0; }
};

inline ProgramRun runToEnd (const juce::StringArray& command, int milliseconds = 60000)
{
    juce::ChildProcess process;
    ProgramRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        run.output = "could not start " + command[0];
        return run;
    }
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (milliseconds))
        run.exitCode = static_cast<int> (process.getExitCode());
    else
        process.kill();
    return run;
}
} // namespace test_support
