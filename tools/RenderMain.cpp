// ondrel-render: plays MIDI through a VST3 instrument, exactly as a host would, and writes a WAV file
// (and optionally a spectrogram). See helpText() for the command line.
#include "Messages.h"
#include "Performance.h"
#include "PluginSetup.h"
#include "RenderOptions.h"
#include "Spectrogram.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <csignal>
#include <limits>
#include <cstdio>
#include <memory>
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

juce::int64 secondsToSamples (double seconds, double sampleRate)
{
    return static_cast<juce::int64> (std::llround (seconds * sampleRate));
}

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

struct Rendered
{
    juce::AudioBuffer<float> audio;
    double secondsTaken = 0.0;
    bool interrupted = false;
};

Rendered render (juce::AudioPluginInstance& instance, const Performance& performance, const RenderOptions& options)
{
    const double sampleRate = options.sampleRate;
    const auto endSample = secondsToSamples (performance.endSeconds, sampleRate);
    const auto tail = options.tailSeconds.value_or (render_limits::maxTailSeconds);
    const auto maxLength = endSample + secondsToSamples (tail, sampleRate);
    const auto quietNeeded = secondsToSamples (render_limits::silenceSeconds, sampleRate);
    const auto threshold = juce::Decibels::decibelsToGain (static_cast<float> (render_limits::silenceThresholdDb));

    Rendered result;
    result.audio.setSize (options.numChannels, static_cast<int> (maxLength));
    result.audio.clear();

    const int bufferChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (bufferChannels, options.blockSize);
    juce::MidiBuffer midi;
    RenderPlayHead playHead (sampleRate);
    instance.setPlayHead (&playHead);

    ProgressBar progress;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    juce::int64 length = maxLength;
    juce::int64 quietFrom = 0; // the sample after the last one at or above the threshold
    int nextEvent = 0;

    for (juce::int64 position = 0; position < maxLength; position += options.blockSize)
    {
        const int count = static_cast<int> (juce::jmin<juce::int64> (options.blockSize, maxLength - position));

        midi.clear();
        for (; nextEvent < performance.events.getNumEvents(); ++nextEvent)
        {
            const auto& message = performance.events.getEventPointer (nextEvent)->message;
            const auto sample = secondsToSamples (message.getTimeStamp(), sampleRate);
            if (sample >= position + count)
                break;
            midi.addEvent (message, static_cast<int> (juce::jmax<juce::int64> (0, sample - position)));
        }

        block.setSize (bufferChannels, count, false, false, true);
        block.clear();
        playHead.samplePosition = position;
        instance.processBlock (block, midi);

        for (int channel = 0; channel < options.numChannels; ++channel)
        {
            result.audio.copyFrom (channel, static_cast<int> (position), block, channel, 0, count);

            const float* samples = block.getReadPointer (channel);
            for (int i = 0; i < count; ++i)
                if (! (std::abs (samples[i]) < threshold)) // NaN counts as loud, so it is never cut off
                    quietFrom = juce::jmax (quietFrom, position + i + 1);
        }

        if (! options.tailSeconds)
        {
            const auto silenceStart = juce::jmax (endSample, quietFrom);
            if (position + count >= silenceStart + quietNeeded)
            {
                length = silenceStart + quietNeeded;
                break;
            }
        }

        progress.update (static_cast<double> (position + count) / static_cast<double> (maxLength));

        if (interruptRequested)
        {
            result.interrupted = true;
            break;
        }
    }

    progress.finish();
    instance.setPlayHead (nullptr);
    result.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    result.audio.setSize (options.numChannels, static_cast<int> (length), true);
    return result;
}

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (channel, i)))
                return false;
    return true;
}

//==============================================================================
// Files are written beside their targets under temporary names and only renamed into place once
// everything is complete; the temporaries delete themselves on every other path.
juce::Result writeWav (juce::TemporaryFile& file, const juce::AudioBuffer<float>& audio, const RenderOptions& options)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file.getFile());
    if (! stream->openedOk())
        return juce::Result::fail ("cannot write " + describe (options.output) + " (" + stream->getStatus().getErrorMessage() + ").");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.sampleRate,
                                                                          static_cast<unsigned int> (audio.getNumChannels()),
                                                                          options.bitsPerSample, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot encode " + describe (options.output) + " as a WAV file.");
    stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();

    if (! written)
        return juce::Result::fail ("cannot write all of " + describe (options.output) + "; the disk may be full.");
    return juce::Result::ok();
}

juce::Result writePng (juce::TemporaryFile& file, const juce::Image& image, const RenderOptions& options)
{
    juce::FileOutputStream stream (file.getFile());
    juce::PNGImageFormat png;

    bool written = stream.openedOk() && png.writeImageToStream (image, stream);
    stream.flush();
    written = written && stream.getStatus().wasOk();

    return written ? juce::Result::ok() : juce::Result::fail ("cannot write " + describe (options.spectrogram) + ".");
}

// "take.wav: 7.41 s, peak -6.8 dBFS, rendered 95.2x real time (48000 Hz, stereo, 24-bit)"
juce::String summaryLine (const Rendered& rendered, const RenderOptions& options, bool withSpectrogram)
{
    const auto& audio = rendered.audio;
    const double seconds = audio.getNumSamples() / options.sampleRate;
    const float peak = audio.getNumSamples() > 0 ? audio.getMagnitude (0, audio.getNumSamples()) : 0.0f;

    juce::String line = describe (options.output).unquoted();
    if (withSpectrogram)
        line << " and " << describe (options.spectrogram).unquoted();

    line << ": " << juce::String (seconds, 2) << " s, peak "
         << (peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak), 1) : juce::String ("-inf")) << " dBFS";
    if (peak > 1.0f && options.bitsPerSample == 24)
        line << " (clipped in the 24-bit file)";

    line << ", rendered "
         << juce::String (seconds / juce::jmax (rendered.secondsTaken, 1.0e-6), 1) << "x real time (" << juce::roundToInt (options.sampleRate) << " Hz, "
         << (options.numChannels == 1 ? "mono" : "stereo") << ", "
         << (options.bitsPerSample == 32 ? "32-bit float" : "24-bit") << ")";
    return line;
}

int run (const RenderOptions& options)
{
    for (const auto& target : { options.output, options.spectrogram })
        if (target != juce::File())
            if (const auto check = checkWritable (target, options.force); check.failed())
                return fail (check.getErrorMessage());

    Performance performance;
    if (options.midiFile == juce::File())
        performance = demoPhrase();
    else if (const auto loaded = loadMidiFile (options.midiFile, performance); loaded.failed())
        return fail (loaded.getErrorMessage());

    // The render is held in memory, in one buffer indexed by int.
    const double longestTail = options.tailSeconds.value_or (render_limits::maxTailSeconds);
    if ((performance.endSeconds + longestTail) * options.sampleRate >= std::numeric_limits<int>::max())
        return fail (describe (options.midiFile) + " is too long to render in one piece at this sample rate.");

    juce::String error;
    auto instance = loadPlugin (options, error);
    if (instance == nullptr)
        return fail (error);

    // Preset first, then the single settings on top of it; all before prepareToPlay, so the
    // plug-in starts at its final settings instead of gliding to them.
    juce::String presetName;
    if (options.preset.isNotEmpty())
    {
        if (const auto chosen = choosePreset (*instance, options.preset); chosen.failed())
            return fail (chosen.getErrorMessage());
        presetName = instance->getProgramName (instance->getCurrentProgram());
    }

    for (const auto& setting : options.settings)
        if (const auto applied = applySetting (*instance, setting); applied.failed())
            return fail (applied.getErrorMessage());

    instance->setNonRealtime (true);
    instance->prepareToPlay (options.sampleRate, options.blockSize);

    std::signal (SIGINT, requestInterrupt);
    std::signal (SIGTERM, requestInterrupt);
    const auto rendered = render (*instance, performance, options);
    instance->releaseResources();

    if (rendered.interrupted)
        return fail ("interrupted; nothing was written.", exitInterrupted);
    if (! allFinite (rendered.audio))
        return fail ("the plug-in produced invalid (infinite or NaN) samples; nothing was written.");

    juce::TemporaryFile wavFile (options.output, juce::TemporaryFile::useHiddenFile);
    if (const auto written = writeWav (wavFile, rendered.audio, options); written.failed())
        return fail (written.getErrorMessage());

    std::unique_ptr<juce::TemporaryFile> pngFile;
    if (options.spectrogram != juce::File())
    {
        const juce::String separator { juce::CharPointer_UTF8 ("  \xc2\xb7  ") };
        const auto title = instance->getName() + (presetName.isEmpty() ? juce::String() : separator + presetName)
                         + separator + performance.description;
        const auto image = spectrogram::draw (rendered.audio, options.sampleRate, options.spectrogramWidth,
                                              options.spectrogramHeight, title);
        pngFile = std::make_unique<juce::TemporaryFile> (options.spectrogram, juce::TemporaryFile::useHiddenFile);
        if (const auto written = writePng (*pngFile, image, options); written.failed())
            return fail (written.getErrorMessage());
    }

    if (! wavFile.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished audio to " + describe (options.output) + ".");
    if (pngFile != nullptr && ! pngFile->overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished spectrogram to " + describe (options.spectrogram) + ".");

    std::puts (summaryLine (rendered, options, pngFile != nullptr).toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const juce::File defaultPlugin { ZEVEV_DEFAULT_VST3_BUNDLE };
    const auto parsed = parseCommandLine (arguments, juce::File::getCurrentWorkingDirectory(), defaultPlugin);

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

    // VST3 hosting needs a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceRunning;

    if (parsed.action == ParsedCommandLine::Action::showHelp)
    {
        std::fputs (helpText (defaultPlugin).toRawUTF8(), stdout);
        return 0;
    }

    return run (parsed.options);
}
