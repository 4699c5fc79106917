#include "DescriptorStream.h"

#include "Interruption.h"

#include <cerrno>
#include <unistd.h>

DescriptorStream::DescriptorStream (int fd, int& errorNumber) : descriptor (fd), error (errorNumber)
{
    buffer.reserve (bufferBytes);
}

DescriptorStream::~DescriptorStream() { flush(); }

void DescriptorStream::flush()
{
    const char* data = buffer.data();
    auto remaining = buffer.size();
    while (remaining > 0 && error == 0)
    {
        // A signal to stop ends a write blocked on a pipe that nobody reads (it returns EINTR, or
        // the part it wrote); the rest is never written, as nothing of an interrupted run is kept.
        if (interruptRequested())
        {
            error = EINTR;
            break;
        }
        const auto written = ::write (descriptor, data, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            error = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        remaining -= static_cast<size_t> (written);
        filePosition += written;
    }
    buffer.clear();
}

bool DescriptorStream::setPosition (juce::int64 newPosition)
{
    flush();
    if (error != 0 || ::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) < 0)
        return false;
    filePosition = newPosition;
    return true;
}

juce::int64 DescriptorStream::getPosition() { return filePosition + static_cast<juce::int64> (buffer.size()); }

bool DescriptorStream::write (const void* data, size_t numBytes)
{
    if (buffer.size() + numBytes > bufferBytes)
        flush();
    if (numBytes >= bufferBytes)
    {
        buffer.assign (static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
        flush();
    }
    else
        buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
    return error == 0;
}
