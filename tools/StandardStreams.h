#pragma once

#include <juce_core/juce_core.h>

// Standard input, output and error as the tool finds them at start. A descriptor the caller left
// closed is opened on /dev/null before anything else opens a file: otherwise the next file, pipe or
// socket opened (the framework's own message socket, say) would take its number, and the tool would
// write its WAV or its messages into it.
struct StandardStreams
{
    bool outputWasClosed = false;
    bool outputIsTerminal = false;
};

StandardStreams openStandardStreams();

// Why `-o -` cannot write to standard output as found, in one sentence; empty when it can.
juce::String standardOutputProblem (const StandardStreams& streams);
