#include "PendingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
// Writes through a descriptor it does not own, in large pieces. Any failed write sticks, so the
// caller learns of a full disk from the final flush even if an earlier write was not checked.
class DescriptorStream : public juce::OutputStream
{
public:
    DescriptorStream (int fd, bool& failedFlag) : descriptor (fd), failed (failedFlag) { buffer.reserve (bufferBytes); }
    ~DescriptorStream() override { flush(); }

    void flush() override
    {
        const char* data = buffer.data();
        auto remaining = buffer.size();
        while (remaining > 0 && ! failed)
        {
            const auto written = ::write (descriptor, data, remaining);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                failed = true;
                break;
            }
            data += written;
            remaining -= static_cast<size_t> (written);
            filePosition += written;
        }
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        if (failed || ::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return false;
        filePosition = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return filePosition + static_cast<juce::int64> (buffer.size()); }

    bool write (const void* data, size_t numBytes) override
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
        return ! failed;
    }

private:
    static constexpr size_t bufferBytes = 1 << 16;
    int descriptor;
    std::vector<char> buffer;
    juce::int64 filePosition = 0;
    bool& failed;
};
} // namespace

PendingFile::PendingFile (const juce::File& targetFile) : target (targetFile)
{
    // O_EXCL with O_CREAT also refuses a symbolic link at the name, so nothing else is ever written.
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt)
    {
        temporary = target.getSiblingFile ("." + target.getFileName() + "."
                                           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
        descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }

    if (descriptor < 0)
    {
        error = std::strerror (errno);
        temporary = juce::File();
    }
}

PendingFile::~PendingFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
    if (! published && temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::OutputStream> PendingFile::createStream()
{
    return std::make_unique<DescriptorStream> (descriptor, failedWrite);
}

PendingFile::Outcome PendingFile::publish (bool replace, juce::String& reason)
{
    const auto from = temporary.getFullPathName().toStdString();
    const auto to = target.getFullPathName().toStdString();

    // The descriptor is closed whether or not the data reached the disk; the first error is the one told.
    const bool synced = ::fsync (descriptor) == 0;
    const int syncError = errno;
    const bool closed = ::close (descriptor) == 0;
    descriptor = -1;

    if (! synced || ! closed)
    {
        reason = std::strerror (synced ? errno : syncError);
        return Outcome::failed;
    }

    if (replace)
    {
        if (std::rename (from.c_str(), to.c_str()) == 0)
            return published = true, Outcome::published;
        reason = std::strerror (errno);
        return Outcome::failed;
    }

    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return published = true, Outcome::published;

    // File systems without the no-replace rename still refuse to link over an existing name.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
    {
        if (::link (from.c_str(), to.c_str()) == 0)
        {
            ::unlink (from.c_str());
            return published = true, Outcome::published;
        }
    }

    if (errno == EEXIST)
        return Outcome::targetExists;
    reason = std::strerror (errno);
    return Outcome::failed;
}
