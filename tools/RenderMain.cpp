// ondrel-render: plays MIDI through a VST3 instrument, exactly as a host would, and writes a WAV file
// (and optionally a spectrogram) as it renders. See helpText() for the command line.
#include "Messages.h"
#include "PendingFile.h"
#include "Performance.h"
#include "PluginSetup.h"
#include "RenderOptions.h"
#include "Spectrogram.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <unistd.h>

namespace
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

std::atomic<bool> interruptRequested { false };

extern "C" void requestInterrupt (int) { interruptRequested = true; }

// Every failure is one sentence on standard error, and an exit status.
int fail (const juce::String& sentence, int exitStatus = exitFailure)
{
    std::fprintf (stderr, "ondrel-render: %s\n", sentence.toRawUTF8());
    return exitStatus;
}

int failInterrupted() { return fail ("interrupted; nothing was written.", exitInterrupted); }

// ONDREL_RENDER_PAUSE_AT=STAGE stops the tool (SIGSTOP) when it reaches that stage, for a test or a
// debugger to act at exactly that moment (send an interrupt, create a file) and then let it go on.
void reachStage (const char* stage)
{
    static const auto wanted = juce::SystemStats::getEnvironmentVariable ("ONDREL_RENDER_PAUSE_AT", {});
    if (wanted == stage)
        std::raise (SIGSTOP);
}

// Holds SIGINT and SIGTERM back while files are moved into place, so that either all of them arrive
// or none; a signal held back is delivered afterwards, when the work is complete.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigemptyset (&held);
        sigaddset (&held, SIGINT);
        sigaddset (&held, SIGTERM);
        sigprocmask (SIG_BLOCK, &held, nullptr);
    }
    ~SignalsHeld() { sigprocmask (SIG_UNBLOCK, &held, nullptr); }

private:
    sigset_t held;
};

//==============================================================================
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

//==============================================================================
// A transport that is always playing, so plug-ins that follow the host's clock see time moving.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    explicit RenderPlayHead (double rate) : sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds (static_cast<double> (samplePosition) / sampleRate);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 samplePosition = 0;

private:
    double sampleRate;
};

// Shown only on a terminal and only once a render has taken a second, so quick renders and logs
// stay clean.
class ProgressBar
{
public:
    void update (double fraction)
    {
        if (! enabled || (! drawn && juce::Time::getMillisecondCounterHiRes() - startMs < 1000.0))
            return;

        const int percent = juce::jlimit (0, 100, static_cast<int> (fraction * 100.0));
        if (drawn && percent == lastPercent)
            return;

        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf (stderr, "\rrendering [%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", width - filled).toRawUTF8(), percent);
        std::fflush (stderr);
        drawn = true;
        lastPercent = percent;
    }

    void finish()
    {
        if (! drawn)
            return;
        update (1.0);
        std::fputc ('\n', stderr);
    }

private:
    const bool enabled = isatty (STDERR_FILENO) != 0;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    bool drawn = false;
    int lastPercent = -1;
};

//==============================================================================
// One file to render: the whole render, or one preset of --preset all.
struct Job
{
    int presetIndex = -1; // -1: the plug-in's defaults
    juce::String presetName;
    juce::File output, spectrogram;

    std::unique_ptr<PendingFile> audioFile, pictureFile;
    std::unique_ptr<spectrogram::Accumulator> picture;

    juce::int64 length = 0;
    float peak = 0.0f;
    double secondsTaken = 0.0;
};

bool allFinite (const juce::AudioBuffer<float>& audio, int numChannels, int numSamples)
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* samples = audio.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }
    return true;
}

// Plays the performance block by block, writing each block as it comes; memory stays the same
// whatever the length. Returns an error sentence, or nothing (also when interrupted).
juce::String renderInto (LoadedPlugin& plugin, const Performance& performance, const RenderOptions& options,
                         juce::AudioFormatWriter& writer, Job& job)
{
    auto& instance = *plugin.instance;
    const double sampleRate = options.sampleRate;
    const auto endSample = EventSchedule::secondsToSamples (performance.endSeconds, sampleRate);
    const auto tail = options.tailSeconds.value_or (render_limits::maxTailSeconds);
    const auto maxLength = endSample + EventSchedule::secondsToSamples (tail, sampleRate);
    const auto quietNeeded = EventSchedule::secondsToSamples (render_limits::silenceSeconds, sampleRate);
    const auto threshold = juce::Decibels::decibelsToGain (static_cast<float> (render_limits::silenceThresholdDb));

    const int bufferChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (bufferChannels, options.blockSize);
    juce::MidiBuffer midi;
    RenderPlayHead playHead (sampleRate);
    instance.setPlayHead (&playHead);
    EventSchedule schedule (performance.events, sampleRate, options.blockSize, plugin.maxEventsPerBlock);

    ProgressBar progress;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    juce::int64 quietFrom = 0; // the sample after the last one at or above the threshold
    juce::String error;

    for (juce::int64 position = 0; position < maxLength && ! interruptRequested;)
    {
        const auto scheduled = schedule.next (position, maxLength, midi);
        if (scheduled.tooManyAtOneSample)
        {
            error = "more than " + juce::String (plugin.maxEventsPerBlock) + " MIDI messages fall on one sample at "
                    + juce::String (static_cast<double> (position) / sampleRate, 3)
                    + " s, more than the plug-in format passes at once; nothing was written.";
            break;
        }

        const int count = scheduled.length;
        block.setSize (bufferChannels, count, false, false, true);
        block.clear();
        playHead.samplePosition = position;
        instance.processBlock (block, midi);

        for (int channel = 0; channel < options.numChannels; ++channel)
        {
            const float* samples = block.getReadPointer (channel);
            for (int i = 0; i < count; ++i)
                if (! (std::abs (samples[i]) < threshold)) // NaN counts as loud, so it is never cut off
                    quietFrom = juce::jmax (quietFrom, position + i + 1);
        }

        // The automatic tail may end inside this block; only the part before the end is kept.
        int keep = count;
        bool finished = false;
        if (! options.tailSeconds)
        {
            const auto silenceStart = juce::jmax (endSample, quietFrom);
            if (position + count >= silenceStart + quietNeeded)
            {
                keep = static_cast<int> (silenceStart + quietNeeded - position);
                finished = true;
            }
        }

        if (! allFinite (block, options.numChannels, keep))
        {
            error = "the plug-in produced invalid (infinite or NaN) samples at "
                    + juce::String (static_cast<double> (position) / sampleRate, 3) + " s; nothing was written.";
            break;
        }

        for (int channel = 0; channel < options.numChannels; ++channel)
            job.peak = juce::jmax (job.peak, block.getMagnitude (channel, 0, keep));

        if (! writer.writeFromAudioSampleBuffer (block, 0, keep) || job.audioFile->writeFailed())
        {
            error = "cannot write all of " + describe (job.output) + "; the disk may be full.";
            break;
        }
        if (job.picture != nullptr)
            job.picture->add (block, options.numChannels, keep);

        if (position == 0)
            reachStage ("rendering");

        position += keep;
        job.length = position;
        progress.update (static_cast<double> (position) / static_cast<double> (maxLength));

        if (finished)
            break;
    }

    progress.finish();
    instance.setPlayHead (nullptr);
    job.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    return error;
}

// Starts the instrument for one job, renders it into its temporary file and closes that.
juce::String runJob (LoadedPlugin& plugin, const Performance& performance, const RenderOptions& options, Job& job,
                     bool withNotices)
{
    auto& instance = *plugin.instance;

    // Preset first, then the single settings on top of it; all before prepareToPlay, so the
    // plug-in starts at its final settings instead of gliding to them.
    if (job.presetIndex >= 0)
    {
        selectPreset (instance, presetIndexIn (instance, job.presetName, job.presetIndex));
        job.presetName = instance.getProgramName (instance.getCurrentProgram());
    }

    for (const auto& setting : options.settings)
        if (const auto applied = applySetting (instance, setting, withNotices); applied.failed())
            return applied.getErrorMessage();

    job.audioFile = std::make_unique<PendingFile> (job.output);
    if (job.audioFile->openError().isNotEmpty())
        return "cannot write " + describe (job.output) + " (" + job.audioFile->openError() + ").";

    auto stream = job.audioFile->createStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), options.sampleRate, static_cast<unsigned int> (options.numChannels), options.bitsPerSample, {}, 0));
    if (writer == nullptr)
        return "cannot encode " + describe (job.output) + " as a WAV file.";
    stream.release(); // the writer owns it now

    if (job.spectrogram != juce::File())
        job.picture =
            std::make_unique<spectrogram::Accumulator> (options.sampleRate, options.spectrogramWidth, options.spectrogramHeight);

    instance.setNonRealtime (true);
    instance.prepareToPlay (options.sampleRate, options.blockSize);
    const auto error = renderInto (plugin, performance, options, *writer, job);
    instance.releaseResources();

    writer.reset(); // completes the header and flushes
    if (error.isEmpty() && job.audioFile->writeFailed())
        return "cannot write all of " + describe (job.output) + "; the disk may be full.";
    return error;
}

juce::String drawPicture (Job& job, const juce::String& pluginName, const Performance& performance)
{
    const juce::String separator { juce::CharPointer_UTF8 ("  \xc2\xb7  ") };
    const auto title = pluginName + (job.presetName.isEmpty() ? juce::String() : separator + job.presetName) + separator
                       + performance.description;
    const auto image = job.picture->draw (title);
    job.picture.reset();

    job.pictureFile = std::make_unique<PendingFile> (job.spectrogram);
    if (job.pictureFile->openError().isNotEmpty())
        return "cannot write " + describe (job.spectrogram) + " (" + job.pictureFile->openError() + ").";

    {
        auto stream = job.pictureFile->createStream();
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, *stream))
            return "cannot write " + describe (job.spectrogram) + ".";
    }
    return job.pictureFile->writeFailed() ? "cannot write " + describe (job.spectrogram) + "." : juce::String();
}

// "take.wav: 7.41 s, peak -6.8 dBFS, rendered 95.2x real time (48000 Hz, stereo, 24-bit)"
juce::String summaryLine (const Job& job, const RenderOptions& options)
{
    const double seconds = static_cast<double> (job.length) / options.sampleRate;

    juce::String line = describe (job.output).unquoted();
    if (job.spectrogram != juce::File())
        line << " and " << describe (job.spectrogram).unquoted();

    line << ": " << juce::String (seconds, 2) << " s, peak "
         << (job.peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (job.peak), 1) : juce::String ("-inf")) << " dBFS";
    if (job.peak > 1.0f && options.bitsPerSample == 24)
        line << " (clipped in the 24-bit file)";

    line << ", rendered " << juce::String (seconds / juce::jmax (job.secondsTaken, 1.0e-6), 1) << "x real time ("
         << juce::roundToInt (options.sampleRate) << " Hz, " << (options.numChannels == 1 ? "mono" : "stereo") << ", "
         << (options.bitsPerSample == 32 ? "32-bit float" : "24-bit") << ")";
    return line;
}

// Moves every finished file into place, or none: when one cannot be, those already moved are
// removed again (unless they replaced a file, with --force, which cannot be undone).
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

int run (const RenderOptions& options)
{
    if (! options.rendersEveryPreset())
        for (const auto& target : { options.output, options.spectrogram })
            if (target != juce::File())
                if (const auto check = checkWritable (target, options.force); check.failed())
                    return fail (check.getErrorMessage());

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

    auto jobs = planJobs (*plugin.instance, options, error);
    if (error.isNotEmpty())
        return fail (error);

    for (const auto& job : jobs)
        for (const auto& target : { job.output, job.spectrogram })
            if (target != juce::File())
                if (const auto check = checkWritable (target, options.force); check.failed())
                    return fail (check.getErrorMessage());

    const auto pluginName = plugin.instance->getName();
    for (size_t index = 0; index < jobs.size(); ++index)
    {
        if (interruptRequested)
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

    if (interruptRequested)
        return failInterrupted();

    for (auto& job : jobs)
        if (job.picture != nullptr)
        {
            reachStage ("drawing");
            if (const auto problem = drawPicture (job, pluginName, performance); problem.isNotEmpty())
                return fail (problem);
            if (interruptRequested)
                return failInterrupted();
        }

    reachStage ("publishing");
    if (interruptRequested)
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
                 options.plugin.getFullPathName().toRawUTF8());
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
    // From the first moment, so that an interrupt at any stage ends the same way: exit 130, no file.
    std::signal (SIGINT, requestInterrupt);
    std::signal (SIGTERM, requestInterrupt);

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
