#include "RenderLoop.h"

#include "Interruption.h"
#include "Messages.h"
#include "SilenceTail.h"
#include "StreamingWavWriter.h"
#include "DescriptorStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace
{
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

// A write to the job's audio file failed, during the render or at its last flush.
// Why the audio could not all be written, or nothing while all is well.
juce::String audioWriteError (const Job& job)
{
    if (job.toStandardOutput)
        return job.standardOutputError != 0 ? juce::String (std::strerror (job.standardOutputError)) : juce::String();
    return job.audioFile->writeError();
}

juce::String incompleteWrite (const Job& job)
{
    const auto reason = audioWriteError (job);
    if (job.toStandardOutput)
        return "cannot write all of the audio to standard output ("
               + (reason.isEmpty() ? juce::String ("unknown reason") : reason) + ").";
    return "cannot write all of " + describe (job.output) + " ("
           + (reason.isEmpty() ? juce::String ("the disk may be full") : reason) + ").";
}

// "1.234 s", where in the render a problem arose.
juce::String timeOf (juce::int64 position, double sampleRate)
{
    return juce::String (static_cast<double> (position) / sampleRate, 3) + " s";
}

// Takes the first `keep` samples of a rendered block into the job: checks them, measures their peak,
// writes them and adds them to the picture. Returns an error sentence, or nothing.
juce::String takeBlock (const juce::AudioBuffer<float>& block, int keep, juce::int64 position, const RenderOptions& options,
                        juce::AudioFormatWriter& writer, Job& job)
{
    if (! allFinite (block, options.numChannels, keep))
        return "the plug-in produced invalid (infinite or NaN) samples at " + timeOf (position, options.sampleRate)
               + "; nothing was written.";

    for (int channel = 0; channel < options.numChannels; ++channel)
        job.peak = juce::jmax (job.peak, block.getMagnitude (channel, 0, keep));

    if (! writer.writeFromAudioSampleBuffer (block, 0, keep) || audioWriteError (job).isNotEmpty())
        return incompleteWrite (job);
    if (job.picture != nullptr)
        job.picture->add (block, options.numChannels, keep);
    return {};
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

    std::optional<SilenceTail> silence;
    if (! options.tailSeconds)
        silence.emplace (endSample, EventSchedule::secondsToSamples (render_limits::silenceSeconds, sampleRate),
                         juce::Decibels::decibelsToGain (static_cast<float> (render_limits::silenceThresholdDb)));

    const int bufferChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (bufferChannels, options.blockSize);
    juce::MidiBuffer midi;
    RenderPlayHead playHead (sampleRate);
    instance.setPlayHead (&playHead);
    EventSchedule schedule (performance.events, sampleRate, options.blockSize, plugin.maxEventsPerBlock);

    ProgressBar progress;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    juce::String error;

    for (juce::int64 position = 0; position < maxLength && ! interruptRequested();)
    {
        const auto scheduled = schedule.next (position, maxLength, midi);
        if (scheduled.tooManyAtOneSample)
        {
            error = "more than " + juce::String (plugin.maxEventsPerBlock) + " MIDI messages fall on one sample at "
                    + timeOf (position, sampleRate) + ", more than the plug-in format passes at once; nothing was written.";
            break;
        }

        block.setSize (bufferChannels, scheduled.length, false, false, true);
        block.clear();
        playHead.samplePosition = position;
        instance.processBlock (block, midi);

        const int keep = silence ? silence->samplesToKeep (block, options.numChannels, position) : scheduled.length;
        if (error = takeBlock (block, keep, position, options, writer, job); error.isNotEmpty())
            break;

        if (position == 0)
            reachStage ("rendering");

        position += keep;
        job.length = position;
        progress.update (static_cast<double> (position) / static_cast<double> (maxLength));

        if (silence && silence->isComplete())
            break;
    }

    progress.finish();
    instance.setPlayHead (nullptr);
    job.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    return error;
}

// The WAV writer for the job's audio: a temporary file beside the target, or standard output.
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (const RenderOptions& options, Job& job, juce::String& error)
{
    const auto channels = static_cast<unsigned int> (options.numChannels);
    const auto bits = static_cast<unsigned int> (options.bitsPerSample);

    if (job.toStandardOutput)
        return std::make_unique<StreamingWavWriter> (new DescriptorStream (STDOUT_FILENO, job.standardOutputError),
                                                     options.sampleRate, channels, bits);

    job.audioFile = std::make_unique<PendingFile> (job.output);
    if (job.audioFile->openError().isNotEmpty())
    {
        error = cannotWrite (job.output, job.audioFile->openError());
        return nullptr;
    }

    auto stream = job.audioFile->createStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), options.sampleRate, channels, static_cast<int> (bits), {}, 0));
    if (writer == nullptr)
        error = "cannot encode " + describe (job.output) + " as a WAV file.";
    else
        stream.release(); // the writer owns it now
    return writer;
}
} // namespace

juce::String runJob (LoadedPlugin& plugin, const Performance& performance, const RenderOptions& options, const SavedSound& sound,
                     Job& job, bool withNotices)
{
    auto& instance = *plugin.instance;

    // The saved sound, then the preset, then the single settings on top; all before prepareToPlay,
    // so the plug-in starts at its final settings instead of gliding to them.
    if (! sound.state.isEmpty())
        if (const auto restored = restoreState (instance, sound.state); restored.failed())
            return restored.getErrorMessage();

    if (job.presetIndex >= 0)
    {
        selectPreset (instance, presetIndexIn (instance, job.presetName, job.presetIndex));
        job.presetName = instance.getProgramName (instance.getCurrentProgram());
    }

    for (const auto& setting : options.settings)
        if (const auto applied = applySetting (instance, setting, withNotices); applied.failed())
            return applied.getErrorMessage();

    juce::String error;
    auto writer = createAudioWriter (options, job, error);
    if (writer == nullptr)
        return error;

    if (job.spectrogram != juce::File())
        job.picture =
            std::make_unique<spectrogram::Accumulator> (options.sampleRate, options.spectrogramWidth, options.spectrogramHeight);

    instance.setNonRealtime (true);
    instance.prepareToPlay (options.sampleRate, options.blockSize);
    error = renderInto (plugin, performance, options, *writer, job);
    instance.releaseResources();

    writer.reset(); // completes the header (in a file) and flushes
    if (error.isEmpty() && audioWriteError (job).isNotEmpty())
        return incompleteWrite (job);
    return error;
}
