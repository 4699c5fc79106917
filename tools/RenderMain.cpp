// ondrel-render: plays MIDI through a VST3 or LV2 instrument, exactly as a host would, and writes a
// WAV file (and optionally a spectrogram) as it renders. See helpText() for the command line. This
// file holds the flow of one run; each step lives in a unit of its own.
#include "Interruption.h"
#include "JobPlan.h"
#include "Performance.h"
#include "PluginSetup.h"
#include "Publishing.h"
#include "RenderLoop.h"
#include "RenderOptions.h"
#include "SpectrogramFile.h"
#include "Summary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

// Every failure is one sentence on standard error, and an exit status.
int fail (const juce::String& sentence, int exitStatus = exitFailure)
{
    std::fprintf (stderr, "ondrel-render: %s\n", sentence.toRawUTF8());
    return exitStatus;
}

int failInterrupted() { return fail ("interrupted; nothing was written.", exitInterrupted); }

int run (const RenderOptions& options)
{
    std::vector<Job> jobs;
    if (const auto problem = planFromCommandLine (options, jobs); problem.isNotEmpty())
        return fail (problem);

    Performance performance;
    if (options.midiFile == juce::File())
        performance = demoPhrase();
    else if (const auto loaded = loadMidiFile (options.midiFile, options.maxLengthSeconds, performance); loaded.failed())
        return fail (loaded.getErrorMessage());

    juce::String error;
    auto plugin = loadPlugin (options, error);
    if (plugin.instance == nullptr)
        return fail (error);
    reachStage ("loaded");

    if (const auto problem = planPresets (*plugin.instance, options, jobs); problem.isNotEmpty())
        return fail (problem);

    const auto pluginName = plugin.instance->getName();
    for (size_t index = 0; index < jobs.size(); ++index)
    {
        if (interruptRequested())
            return failInterrupted();

        // Each preset starts in a fresh instance, as a project would load it: no tail of the last one.
        if (index > 0)
        {
            plugin = loadPlugin (options, error);
            if (plugin.instance == nullptr)
                return fail (error);
        }

        if (const auto problem = runJob (plugin, performance, options, jobs[index], index == 0); problem.isNotEmpty())
            return fail (problem);
    }
    plugin = {};

    if (interruptRequested())
        return failInterrupted();

    for (auto& job : jobs)
        if (job.picture != nullptr)
        {
            reachStage ("drawing");
            if (const auto problem = drawPicture (job, pluginName, performance); problem.isNotEmpty())
                return fail (problem);
            if (interruptRequested())
                return failInterrupted();
        }

    reachStage ("publishing");
    if (interruptRequested())
        return failInterrupted();
    if (const auto problem = publishAll (jobs, options.force); problem.isNotEmpty())
        return fail (problem);

    for (const auto& job : jobs)
        std::puts (summaryLine (job, options).toRawUTF8());
    return 0;
}

int showHelp (const RenderOptions& options)
{
    std::fputs (helpText().toRawUTF8(), stdout);
    std::fputs ("\n", stdout);

    juce::String error;
    const auto plugin = loadPlugin (options, error);
    if (plugin.instance != nullptr)
        std::fputs (describePlugin (*plugin.instance).toRawUTF8(), stdout);
    else
        std::printf ("Parameters and presets: none shown, because %s\n", error.toRawUTF8());

    std::printf ("\nExamples:\n"
                 "  ondrel-render -o demo.wav\n"
                 "  ondrel-render --preset \"Slow Dust\" --set space=0.8 -o dust.wav --spectrogram dust.png\n"
                 "  ondrel-render -p 1 --set density=40 --set volume=-6 --bits 32 -r 96000 -o song.wav song.mid\n"
                 "  ondrel-render --preset all -o demo.wav --spectrogram demo.png\n"
                 "\nPlug-in described: %s\n",
                 (options.plugin.uri.isNotEmpty() ? options.plugin.uri : options.plugin.bundle.getFullPathName()).toRawUTF8());
    return 0;
}
} // namespace

// Run from its build tree, the tool plays that tree's bundle; installed from a package
// (bin/ondrel-render), the VST3 bundle installed with it (lib/vst3/).
static juce::File defaultPlugin()
{
    const juce::File built { ZEVEV_DEFAULT_VST3_BUNDLE };

    if (built.exists())
        return built;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile ("lib/vst3")
        .getChildFile (built.getFileName());
}

int main (int argc, char* argv[])
{
    catchInterrupts();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseCommandLine (arguments, juce::File::getCurrentWorkingDirectory(), defaultPlugin());

    switch (parsed.action)
    {
        case ParsedCommandLine::Action::fail:
            return fail (parsed.error, exitUsage);

        case ParsedCommandLine::Action::showVersion:
            std::printf ("ondrel-render %s\n", JucePlugin_VersionString);
            return 0;

        case ParsedCommandLine::Action::showHelp:
        case ParsedCommandLine::Action::render:
            break;
    }

    // Plug-in hosting needs a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceRunning;

    if (parsed.action == ParsedCommandLine::Action::showHelp)
        return showHelp (parsed.options);

    return run (parsed.options);
}
