#include "JobPlan.h"

#include "Messages.h"
#include "PluginSetup.h"

#include <set>
#include <sys/stat.h>

namespace
{
// Whether two names lead to the same file, through symbolic and hard links alike.
bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    }, second {};
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether a target can be written, before any time is spent on it. The files the run reads are
// never written over, --force or not.
juce::Result checkWritable (const juce::File& target, const RenderOptions& options)
{
    const bool force = options.force;
    for (const auto& input : { options.midiFile, options.state })
        if (input != juce::File() && sameFile (target, input))
            return juce::Result::fail ("cannot write " + describe (target) + " because it is the file being read ("
                                       + describe (input) + "); name another output.");

    const auto folder = target.getParentDirectory();
    const auto cannot = [&target] (const juce::String& why)
    { return juce::Result::fail ("cannot write " + describe (target) + " because " + why + "."); };

    if (target.isDirectory())
        return cannot ("it is a directory");
    if (target.exists() && ! force)
        return juce::Result::fail (describe (target) + " already exists; use --force to replace it.");
    if (! folder.isDirectory())
        return cannot ("the folder " + describe (folder) + " does not exist");
    if (! folder.hasWriteAccess())
        return cannot ("the folder " + describe (folder) + " is not writable");
    return juce::Result::ok();
}

// The one way into the plan: a job whose targets can all be written.
juce::String addJob (Job job, const RenderOptions& options, std::vector<Job>& jobs)
{
    for (const auto& target : { job.output, job.spectrogram })
        if (target != juce::File())
            if (const auto check = checkWritable (target, options); check.failed())
                return check.getErrorMessage();

    jobs.push_back (std::move (job));
    return {};
}
} // namespace

juce::String planFromCommandLine (const RenderOptions& options, std::vector<Job>& jobs)
{
    if (options.rendersEveryPreset())
        return {};

    Job job;
    job.output = options.output;
    job.toStandardOutput = options.writesToStandardOutput;
    job.spectrogram = options.spectrogram;
    job.presetIndex = options.presetIndex;
    if (options.presetIndex >= 0)
        job.presetName = factoryPresetNames()[options.presetIndex];
    return addJob (std::move (job), options, jobs);
}

// FILE.wav becomes FILE-cloud-pad.wav, one per factory preset.
juce::String planPresets (const RenderOptions& options, std::vector<Job>& jobs)
{
    if (! options.rendersEveryPreset())
        return {};

    const auto presets = factoryPresetNames();
    std::set<juce::String> names;
    const auto withPreset = [] (const juce::File& file, const juce::String& name)
    { return file.getSiblingFile (file.getFileNameWithoutExtension() + "-" + name + file.getFileExtension()); };

    for (int index = 0; index < presets.size(); ++index)
    {
        auto name = presetFileName (presets[index]);
        if (! names.insert (name).second)
            name << "-" << index; // two presets whose names differ only in punctuation
        Job job;
        job.presetIndex = index;
        job.presetName = presets[index];
        job.output = withPreset (options.output, name);
        if (options.spectrogram != juce::File())
            job.spectrogram = withPreset (options.spectrogram, name);
        if (const auto error = addJob (std::move (job), options, jobs); error.isNotEmpty())
            return error;
    }
    return {};
}
