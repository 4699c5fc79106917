// How the tests read a program's exit status: once it has ended, not when its output has. The
// framework's own reading, asked between the two, says 0; a jack_connect that found no port counted
// as done that way, and the sequencer of a PipeWire test was never wired.
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

namespace
{
const juce::File outputs { ZEVEV_TEST_OUTPUT_DIR };

// A shell that closes its output at once, runs `waitFor`, and ends with status 3.
juce::StringArray closesItsOutputThenEndsWith3 (const juce::String& waitFor)
{
    return { "sh", "-c", "exec >&- 2>&-; " + waitFor + "; exit 3" };
}

TEST (ProgramRun, ReadsTheStatusOfAProgramThatClosesItsOutputBeforeItEnds)
{
    const auto run = test_support::runToEnd (closesItsOutputThenEndsWith3 ("sleep 0.5"));
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_FALSE (run.succeeded());
}

// What the helper works around: JUCE 7.0.5's getExitCode() on a program that has closed its output
// but not ended reads 0; once the program is waited for, it reads the real status. Should the
// framework mend the first reading, the test says so.
TEST (ProgramRun, TheFrameworksReadingBeforeTheEndIsZero)
{
    const auto gate = outputs.getChildFile ("program-run-gate");
    gate.deleteFile();
    ASSERT_TRUE (outputs.createDirectory());

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (
        closesItsOutputThenEndsWith3 ("while [ ! -e '" + gate.getFullPathName() + "' ]; do sleep 0.01; done")));
    EXPECT_EQ (program.readAllProcessOutput(), "");
    EXPECT_EQ (program.getExitCode(), 0u) << "the program cannot have ended: it waits for the gate";

    ASSERT_TRUE (gate.create());
    ASSERT_TRUE (program.waitForProcessToFinish (60000));
    EXPECT_EQ (program.getExitCode(), 3u);
    gate.deleteFile();
}
} // namespace
