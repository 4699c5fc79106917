#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Writes through a file descriptor it does not own, in large pieces. The first failed write sticks
// (its errno goes into the number the caller hands in, 0 while all is well), so the caller learns
// of a full disk or a closed pipe from the final flush even if an earlier write was not checked.
// Seeking works where the descriptor can seek; on a pipe it fails.
class DescriptorStream : public juce::OutputStream
{
public:
    DescriptorStream (int fd, int& errorNumber);
    ~DescriptorStream() override;

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

private:
    static constexpr size_t bufferBytes = 1 << 16;
    int descriptor;
    std::vector<char> buffer;
    juce::int64 filePosition = 0;
    int& error;
};
