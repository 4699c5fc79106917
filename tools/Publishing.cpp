#include "Publishing.h"

#include "Messages.h"

#include <csignal>

namespace
{
// Holds SIGINT, SIGTERM and SIGHUP back while files are moved into place, so that either all of them arrive
// or none; a signal held back is delivered afterwards, when the work is complete.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigemptyset (&held);
        sigaddset (&held, SIGINT);
        sigaddset (&held, SIGTERM);
        sigaddset (&held, SIGHUP);
        sigprocmask (SIG_BLOCK, &held, nullptr);
    }
    ~SignalsHeld() { sigprocmask (SIG_UNBLOCK, &held, nullptr); }

private:
    sigset_t held;
};
} // namespace

juce::String publishAll (std::vector<Job>& jobs, bool force)
{
    SignalsHeld held;
    std::vector<juce::File> published;

    for (auto& job : jobs)
        for (auto* pending : { job.audioFile.get(), job.pictureFile.get() })
        {
            if (pending == nullptr)
                continue;

            const auto& target = pending == job.audioFile.get() ? job.output : job.spectrogram;
            juce::String reason;
            const auto outcome = pending->publish (force, reason);
            if (outcome == PendingFile::Outcome::published)
            {
                published.push_back (target);
                continue;
            }

            if (! force)
                for (const auto& file : published)
                    file.deleteFile();

            if (outcome == PendingFile::Outcome::targetExists)
                return describe (target)
                       + " appeared while rendering and was left as it is; nothing was written (use --force to replace it).";
            return "cannot move the finished file to " + describe (target) + " (" + reason + "); nothing was written.";
        }
    return {};
}
