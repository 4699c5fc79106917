// ondrel-render: plays MIDI through a VST3 or LV2 instrument, exactly as a host would, and writes a
// WAV file (and optionally a spectrogram) as it renders. See helpText() for the command line. This
// file holds the flow of one run; each step lives in a unit of its own.
#include "InstrumentGuide.h"
#include "Interruption.h"
#include "JobPlan.h"
#include "Performance.h"
#include "PluginSetup.h"
#include "Publishing.h"
#include "RenderLoop.h"
#include "RenderOptions.h"
#include "SavedSound.h"
#include "SpectrogramFile.h"
#include "StandardStreams.h"
#include "Summary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Every failure is one sentence on standard error, and an exit status.
int fail (const juce::String& sentence, int exitStatus = exitFailure)
{
    std::fprintf (stderr, "ondrel-render: %s\n", sentence.toRawUTF8());
    return exitStatus;
}

// Ended by a signal: as a shell reports a process the signal ended, 128 + its number.
int failInterrupted()
{
    return fail (juce::String ("interrupted by ") + interruptSignalName() + "; nothing was written.", 128 + interruptSignal());
}

// A step that failed because a signal cut it short (a write it interrupted) ends as interrupted.
int failOrInterrupted (const juce::String& sentence) { return interruptRequested() ? failInterrupted() : fail (sentence); }

int run (const RenderOptions& options)
{
    std::vector<Job> jobs;
    if (const auto problem = planFromCommandLine (options, jobs); problem.isNotEmpty())
        return fail (problem);
    if (const auto problem = planPresets (options, jobs); problem.isNotEmpty())
        return fail (problem);

    SavedSound sound;
    if (options.state != juce::File())
        if (const auto problem = readSavedSound (options.state, sound); problem.isNotEmpty())
            return fail (problem);

    // The instrument's reverb needs two channels; a mono render plays it dry, which is by design.
    if (options.numChannels == 1)
        std::fputs ("ondrel-render: mono output (-c 1) has no reverb: the instrument's space plays in stereo only.\n", stderr);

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

        if (const auto problem = runJob (plugin, performance, options, sound, jobs[index], index == 0); problem.isNotEmpty())
            return failOrInterrupted (problem);
    }
    plugin = {};

    if (interruptRequested())
        return failInterrupted();

    for (auto& job : jobs)
        if (job.picture != nullptr)
        {
            reachStage ("drawing");
            if (const auto problem = drawPicture (job, pluginName, performance); problem.isNotEmpty())
                return failOrInterrupted (problem);
            if (interruptRequested())
                return failInterrupted();
        }

    reachStage ("publishing");
    if (interruptRequested())
        return failInterrupted();
    if (const auto problem = publishAll (jobs, options.force); problem.isNotEmpty())
        return fail (problem);

    // With the audio on standard output, every word goes to standard error.
    for (const auto& job : jobs)
        std::fprintf (options.writesToStandardOutput ? stderr : stdout, "%s\n", summaryLine (job, options).toRawUTF8());
    return 0;
}

int showHelp (const RenderOptions& options)
{
    std::fputs (helpText().toRawUTF8(), stdout);
    std::fputs ("\n", stdout);
    std::fputs (instrumentGuide().toRawUTF8(), stdout);

    const auto& plugin = options.plugin;
    const auto named = plugin.uri.isNotEmpty() ? "<" + plugin.uri + ">" : plugin.bundle.getFullPathName();
    std::printf ("\nExamples:\n"
                 "  ondrel-render -o demo.wav\n"
                 "  ondrel-render --preset \"Slow Dust\" --set space=80%% -o dust.wav --spectrogram dust.png\n"
                 "  ondrel-render -p 1 --set density=40 --set volume=-6dB --bits 32 -r 96000 -o song.wav song.mid\n"
                 "  ondrel-render --state pad.zevev --set size=120ms -o pad.wav song.mid\n"
                 "  ondrel-render --preset all -o demo.wav --spectrogram demo.png\n"
                 "  ondrel-render song.mid -o - | aplay\n"
                 "\nPlug-in played: %s%s\n",
                 named.toRawUTF8(),
                 plugin.uri.isNotEmpty() || plugin.bundle.exists() ? "" : " (not found: name one with --plugin)");
    return 0;
}
} // namespace

// The plug-in played when --plugin names none: the one a developer names in ONDREL_RENDER_PLUGIN,
// else the VST3 bundle installed beside the tool (bin/ondrel-render, lib/vst3/), then the user's and
// the system's VST3 folders. No build-tree path is compiled in.
static juce::File defaultPlugin()
{
    if (const auto* named = std::getenv ("ONDREL_RENDER_PLUGIN"); named != nullptr && *named != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (named));

    const juce::String bundleName { "ONDREL ZEVEV.vst3" };
    const auto besideTool =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getSiblingFile ("lib/vst3");
    const juce::File folders[] = { besideTool, juce::File ("~/.vst3"), juce::File ("/usr/lib/vst3"),
                                   juce::File ("/usr/local/lib/vst3") };

    for (const auto& folder : folders)
        if (folder.getChildFile (bundleName).exists())
            return folder.getChildFile (bundleName);
    return besideTool.getChildFile (bundleName);
}

int main (int argc, char* argv[])
{
    catchInterrupts();
    const auto standardStreams = openStandardStreams();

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

    // Before any work: a closed output would swallow the render, a terminal would show it as noise.
    if (parsed.action == ParsedCommandLine::Action::render && parsed.options.writesToStandardOutput)
        if (const auto problem = standardOutputProblem (standardStreams); problem.isNotEmpty())
            return fail (problem, exitUsage);

    // Plug-in hosting needs a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceRunning;

    if (parsed.action == ParsedCommandLine::Action::showHelp)
        return showHelp (parsed.options);

    return run (parsed.options);
}
