#include "JobPlan.h"

#include "Messages.h"
#include "PluginSetup.h"

#include <set>

namespace
{
// Whether a target can be written, before any time is spent on it.
juce::Result checkWritable (const juce::File& target, bool force)
{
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
juce::String addJob (Job job, bool force, std::vector<Job>& jobs)
{
    for (const auto& target : { job.output, job.spectrogram })
        if (target != juce::File())
            if (const auto check = checkWritable (target, force); check.failed())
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
    job.spectrogram = options.spectrogram;
    return addJob (std::move (job), options.force, jobs);
}

// FILE.wav becomes FILE-cloud-pad.wav, one per factory preset.
juce::String planPresets (juce::AudioPluginInstance& instance, const RenderOptions& options, std::vector<Job>& jobs)
{
    if (! options.rendersEveryPreset())
    {
        juce::String error;
        if (options.preset.isNotEmpty())
        {
            auto& job = jobs.front();
            job.presetIndex = findPreset (instance, options.preset, error);
            job.presetName = instance.getProgramName (job.presetIndex);
        }
        return error;
    }

    if (instance.getNumPrograms() == 0)
        return "the plug-in has no factory presets to render.";

    std::set<juce::String> names;
    const auto withPreset = [] (const juce::File& file, const juce::String& name)
    { return file.getSiblingFile (file.getFileNameWithoutExtension() + "-" + name + file.getFileExtension()); };

    for (int index = 0; index < instance.getNumPrograms(); ++index)
    {
        auto name = presetFileName (instance.getProgramName (index));
        if (! names.insert (name).second)
            name << "-" << index; // two presets whose names differ only in punctuation
        Job job;
        job.presetIndex = index;
        job.presetName = instance.getProgramName (index);
        job.output = withPreset (options.output, name);
        if (options.spectrogram != juce::File())
            job.spectrogram = withPreset (options.spectrogram, name);
        if (const auto error = addJob (std::move (job), options.force, jobs); error.isNotEmpty())
            return error;
    }
    return {};
}
