/*
 * Writes output to a hidden temporary file beside its target and moves it into place only on
 * publish. The constructor creates that file exclusively, createStream hands out DescriptorStreams
 * that record the first write error, and publish syncs, closes and renames. The destructor closes
 * the descriptor and unlinks the temporary unless it was published. Streams must be flushed or
 * destroyed before publish, since publish closes the descriptor they write to.
 */
#include "PendingFile.h"

#include "DescriptorStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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
        // Cleared so the destructor never unlinks a name this object did not create.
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

juce::String PendingFile::writeError() const
{
    return writeFailed() ? juce::String (std::strerror (writeErrorNumber)) : juce::String();
}

std::unique_ptr<juce::OutputStream> PendingFile::createStream()
{
    return std::make_unique<DescriptorStream> (descriptor, writeErrorNumber);
}

PendingFile::Outcome PendingFile::publish (bool replace, juce::String& reason)
{
    const auto from = temporary.getFullPathName().toStdString();
    const auto to = target.getFullPathName().toStdString();

    // The descriptor is closed whether or not the data reached the disk; the first error is the one told.
    const bool synced = ::fsync (descriptor) == 0;
    // Saved at once, as close may overwrite errno.
    const int syncError = errno;
    const bool closed = ::close (descriptor) == 0;
    descriptor = -1;

    if (! synced || ! closed)
    {
        // Fsync's error when it failed, otherwise close's.
        reason = std::strerror (synced ? errno : syncError);
        return Outcome::failed;
    }

    if (replace)
    {
        // A plain rename replaces an existing target in one step.
        if (std::rename (from.c_str(), to.c_str()) == 0)
            return published = true, Outcome::published;
        reason = std::strerror (errno);
        return Outcome::failed;
    }

    // RENAME_NOREPLACE makes the rename fail with EEXIST when something is at the target.
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return published = true, Outcome::published;

    // File systems without the no-replace rename still refuse to link over an existing name.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
    {
        // On success the temporary name is removed, leaving only the target name on the file.
        if (::link (from.c_str(), to.c_str()) == 0)
        {
            ::unlink (from.c_str());
            return published = true, Outcome::published;
        }
    }

    // EEXIST from either renameat2 or link is reported as targetExists, and reason is left
    // untouched.
    if (errno == EEXIST)
        return Outcome::targetExists;
    reason = std::strerror (errno);
    return Outcome::failed;
}
