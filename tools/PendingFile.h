#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A file that appears under its name only when complete. It is written beside its target under a
// fresh hidden name, created exclusively (a file or link already there is never opened), and moved
// into place by publish(). Until then, and on every path that does not publish, it deletes itself.
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    // Empty when the temporary file was created; otherwise the reason, for a message.
    const juce::String& openError() const { return error; }

    // A stream writing into the temporary file, for as long as this object lives; the caller (or a
    // writer it hands the stream to) owns the stream object.
    std::unique_ptr<juce::OutputStream> createStream();

    enum class Outcome
    {
        published,
        targetExists,
        failed
    };

    // Moves the finished file to its target. Without `replace` the move fails when something has
    // appeared at the target in the meantime, atomically: no check-then-rename window. On failure
    // `reason` says why.
    Outcome publish (bool replace, juce::String& reason);

    // Whether any write through a stream has failed (a full disk, say), including the last flush,
    // and why.
    bool writeFailed() const { return writeErrorNumber != 0; }
    juce::String writeError() const;

    const juce::File& temporaryFile() const { return temporary; }

private:
    juce::File target, temporary;
    int descriptor = -1;
    bool published = false;
    int writeErrorNumber = 0; // errno of the first failed write
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};
