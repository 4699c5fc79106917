/*
 * Makes sure descriptors 0, 1 and 2 are open, pointing any closed one at /dev/null, and notes
 * whether standard output was closed or is a terminal. standardOutputProblem turns those facts
 * into the reason -o - cannot be used, or nothing.
 */
#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

StandardStreams openStandardStreams()
{
    StandardStreams streams;
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    {
        // Only EBADF means closed; an open descriptor, or any other fcntl failure, is left alone.
        if (::fcntl (descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;

        if (descriptor == STDOUT_FILENO)
            streams.outputWasClosed = true;

        // open() takes the lowest free number, which is this one: the lower ones are open by now.
        const int opened = ::open ("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Any other number is moved onto the wanted one; a failed open leaves it closed.
        if (opened >= 0 && opened != descriptor)
        {
            ::dup2 (opened, descriptor);
            ::close (opened);
        }
    }
    streams.outputIsTerminal = ! streams.outputWasClosed && ::isatty (STDOUT_FILENO) != 0;
    return streams;
}

juce::String standardOutputProblem (const StandardStreams& streams)
{
    const juce::String instead = "; name a FILE.wav, or send it to a player (ondrel-render -o - | aplay).";
    if (streams.outputWasClosed)
        return "-o - writes the WAV to standard output, but standard output is closed" + instead;
    if (streams.outputIsTerminal)
        return "-o - writes the WAV to standard output, which is a terminal, not a file or a pipe" + instead;
    return {};
}
