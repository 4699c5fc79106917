#include "JobPlan.h"

#include "Messages.h"
#include "PluginSetup.h"

#include <set>

juce::Result checkWritable (const juce::File& target, bool force)
{
    const auto folder = target.getParentDirectory();

    if (target.isDirectory())
        return juce::Result::fail ("cannot write " + describe (target) + " because it is a directory.");
    if (target.exists() && ! force)
        return juce::Result::fail (describe (target) + " already exists; use --force to replace it.");
    if (! folder.isDirectory())
        return juce::Result::fail ("cannot write " + describe (target) + " because the folder " + describe (folder)
                                   + " does not exist.");
    if (! folder.hasWriteAccess())
        return juce::Result::fail ("cannot write " + describe (target) + " because the folder " + describe (folder)
                                   + " is not writable.");
    return juce::Result::ok();
}

// FILE.wav becomes FILE-cloud-pad.wav, one per factory preset.
std::vector<Job> planJobs (juce::AudioPluginInstance& instance, const RenderOptions& options, juce::String& error)
{
    std::vector<Job> jobs;

    if (! options.rendersEveryPreset())
    {
        Job job;
        job.output = options.output;
        job.spectrogram = options.spectrogram;
        if (options.preset.isNotEmpty())
        {
            job.presetIndex = findPreset (instance, options.preset, error);
            job.presetName = instance.getProgramName (job.presetIndex);
        }
        jobs.push_back (std::move (job));
        return jobs;
    }

    if (instance.getNumPrograms() == 0)
    {
        error = "the plug-in has no factory presets to render.";
        return {};
    }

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
        jobs.push_back (std::move (job));
    }
    return jobs;
}
