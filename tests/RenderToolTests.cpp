// ondrel-render as its users meet it: the real binary run as a child process, its exit status, its
// messages and the files it leaves on disk.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

#ifdef ZEVEV_RENDER_TOOL

namespace
{
const juce::File tool { ZEVEV_RENDER_TOOL };
constexpr double demoEndSeconds = 6.0; // the built-in phrase's last note-off
constexpr int rate = 48000;
const float silence = juce::Decibels::decibelsToGain (-90.0f);

struct Run
{
    int exitCode = -1;
    juce::String output; // standard output and standard error together
};

Run runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};

    Run run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}

Run runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { tool.getFullPathName() };
    command.addArray (arguments);
    return runCommand (command);
}

struct Wav
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

std::optional<Wav> readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return std::nullopt;

    Wav wav;
    wav.sampleRate = reader->sampleRate;
    wav.bitsPerSample = reader->bitsPerSample;
    wav.isFloat = reader->usesFloatingPointData;
    wav.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&wav.audio, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    return wav;
}

bool loud (const juce::AudioBuffer<float>& audio, int sample)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        if (! (std::abs (audio.getSample (channel, sample)) < silence))
            return true;
    return false;
}

// The first sample at or after `from` that is above -90 dBFS, or -1.
int firstLoudSample (const juce::AudioBuffer<float>& audio, int from)
{
    for (int sample = from; sample < audio.getNumSamples(); ++sample)
        if (loud (audio, sample))
            return sample;
    return -1;
}

juce::String fileContents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString();
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ondrel-render-test", "");
        ASSERT_TRUE (directory.createDirectory().wasOk());
    }

    void TearDown() override { directory.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    // Renders into the temporary directory; fails the test if the tool does.
    std::optional<Wav> render (const juce::String& name, juce::StringArray arguments)
    {
        arguments.addArray ({ "-o", path (name) });
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readWav (file (name));
    }

    juce::StringArray filesLeft (const juce::File& folder) const
    {
        juce::StringArray names; // hidden ones included: that is where temporary files would hide
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());
        return names;
    }

    juce::File directory;
};

void writeMidiFile (const juce::File& target, const juce::MidiFile& midi)
{
    target.deleteFile();
    juce::FileOutputStream stream (target);
    ASSERT_TRUE (midi.writeTo (stream));
}
} // namespace

TEST_F (RenderTool, DemoIsAudibleFiniteAndAsLongAsThePhrasePlusTheTail)
{
    const auto run = runTool ({ "-o", path ("demo.wav"), "--tail", "1.5", "--bits", "32" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("7.50 s")) << run.output;
    EXPECT_TRUE (run.output.contains ("peak")) << run.output;
    EXPECT_TRUE (run.output.contains ("real time")) << run.output;

    const auto wav = readWav (file ("demo.wav"));
    ASSERT_TRUE (wav.has_value());
    ASSERT_EQ (wav->audio.getNumChannels(), 2);
    EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> ((demoEndSeconds + 1.5) * rate));

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < wav->audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (wav->audio.getSample (channel, i))) << channel << " " << i;
        EXPECT_GT (wav->audio.getRMSLevel (channel, 0, static_cast<int> (demoEndSeconds * rate)), 0.001f) << channel;
    }
}

TEST_F (RenderTool, TwoRendersOfTheSameInputAreIdenticalFiles)
{
    const juce::StringArray options { "--preset", "Rough Swarm", "--set", "space=0.6" };
    ASSERT_TRUE (render ("first.wav", options).has_value());
    ASSERT_TRUE (render ("second.wav", options).has_value());

    juce::MemoryBlock first, second;
    ASSERT_TRUE (file ("first.wav").loadFileAsData (first));
    ASSERT_TRUE (file ("second.wav").loadFileAsData (second));
    EXPECT_GT (first.getSize(), 100000u);
    EXPECT_TRUE (first == second);
}

TEST_F (RenderTool, AutomaticTailStopsATenthOfASecondAfterTheOutputFallsBelowMinus90dBFS)
{
    const auto wav = render ("tail.wav", { "--bits", "32", "--set", "space=0", "--set", "release=0.05" });
    ASSERT_TRUE (wav.has_value());

    const int length = wav->audio.getNumSamples();
    const int quietWindow = rate / 10;
    const int endOfPhrase = static_cast<int> (demoEndSeconds * rate);
    ASSERT_GT (length, endOfPhrase + quietWindow);
    EXPECT_LT (length, endOfPhrase + 10 * rate);

    EXPECT_EQ (firstLoudSample (wav->audio, length - quietWindow), -1);
    EXPECT_TRUE (loud (wav->audio, length - quietWindow - 1));
}

TEST_F (RenderTool, AutomaticTailEndsTenSecondsAfterTheLastNoteOffAtTheLatest)
{
    // Longest release and the most reverb: still sounding ten seconds after the note-off.
    const auto wav = render ("long.wav", { "--bits", "32", "--set", "release=8", "--set", "space=1", "--set", "volume=6" });
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> ((demoEndSeconds + 10.0) * rate));
}

TEST_F (RenderTool, MidiFileNotesSoundAtTheirTimesAcrossTracksAndTempoChanges)
{
    // Three tracks: tempo map (120 bpm, then 60 bpm from beat 2), and one note in each of the
    // other two. Beat 1 is at 0.5 s; beat 3 is at 2.0 s (1.5 s if the tempo change were ignored).
    constexpr int ticksPerBeat = 960;
    juce::MidiMessageSequence tempo, first, second;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000).withTimeStamp (0));
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000).withTimeStamp (2 * ticksPerBeat));
    first.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f).withTimeStamp (1 * ticksPerBeat));
    first.addEvent (juce::MidiMessage::noteOff (1, 60).withTimeStamp (1.5 * ticksPerBeat));
    second.addEvent (juce::MidiMessage::noteOn (2, 67, 0.8f).withTimeStamp (3 * ticksPerBeat));
    second.addEvent (juce::MidiMessage::noteOff (2, 67).withTimeStamp (3.5 * ticksPerBeat));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerBeat);
    midi.addTrack (tempo);
    midi.addTrack (first);
    midi.addTrack (second);
    writeMidiFile (file ("two-notes.mid"), midi);

    const auto wav = render ("notes.wav", { "--bits", "32", "--tail", "0.5", "--set", "attack=0.01", "--set", "release=0.01",
                                            "--set", "space=0", "--set", "density=80", path ("two-notes.mid") });
    ASSERT_TRUE (wav.has_value());

    // The last note-off is at beat 3.5, 2.5 s; then the half-second tail.
    EXPECT_EQ (wav->audio.getNumSamples(), 3 * rate);

    const int tolerance = rate / 50; // a grain may start up to 1/density after the note-on
    const int firstOnset = firstLoudSample (wav->audio, 0);
    EXPECT_GE (firstOnset, rate / 2);
    EXPECT_LE (firstOnset, rate / 2 + tolerance);

    const int secondOnset = firstLoudSample (wav->audio, rate);
    EXPECT_GE (secondOnset, 2 * rate);
    EXPECT_LE (secondOnset, 2 * rate + tolerance);
}

TEST_F (RenderTool, BadInputFailsWithOneSentenceAndLeavesNoFile)
{
    const auto fixtures = directory.getChildFile ("fixtures");
    ASSERT_TRUE (fixtures.createDirectory().wasOk());
    ASSERT_TRUE (fixtures.getChildFile ("garbage.mid").replaceWithText ("not MIDI at all"));
    ASSERT_TRUE (fixtures.getChildFile ("fake.vst3").replaceWithText ("not a plug-in"));
    ASSERT_TRUE (fixtures.getChildFile ("folder.mid").createDirectory().wasOk());
    {
        juce::MidiMessageSequence tempoOnly;
        tempoOnly.addEvent (juce::MidiMessage::tempoMetaEvent (500000));
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (tempoOnly);
        writeMidiFile (fixtures.getChildFile ("silent.mid"), midi);
    }

    const auto fixture = [&] (const char* name) { return fixtures.getChildFile (name).getFullPathName(); };

    struct Case
    {
        juce::StringArray arguments; // the output file is added to each
        const char* message;
    };

    const Case cases[] = {
        { { "--plugin", "/no/such/plugin.vst3" }, "does not exist" },
        { { "--plugin", fixture ("fake.vst3") }, "is not a VST3 plug-in" },
        { { fixture ("missing.mid") }, "does not exist" },
        { { fixture ("folder.mid") }, "cannot read the MIDI file" },
        { { fixture ("garbage.mid") }, "is not a standard MIDI file" },
        { { fixture ("silent.mid") }, "contains no notes" },
        { { "--preset", "Loud Noise" }, "unknown preset \"Loud Noise\"" },
        { { "--preset", "4" }, "unknown preset \"4\"" },
        { { "--set", "wobble=3" }, "unknown parameter \"wobble\"" },
        { { "--set", "density=lots" }, "\"lots\" given for density is not a number" },
        { { "--set", "density=nan" }, "is not a number" },
        { { "--set", "density" }, "--set needs ID=VALUE" },
        { { "--sample-rate", "fast" }, "is not a number" },
        { { "--sample-rate", "1000" }, "sample rate 1000 Hz is not supported" },
        { { "--sample-rate", "44100.5" }, "is not supported" },
        { { "--block-size", "0" }, "block size 0 is not supported" },
        { { "--block-size", "100000" }, "block size 100000 is not supported" },
        { { "--channels", "6" }, "channel count 6 is not supported" },
        { { "--bits", "16" }, "bit depth 16 is not supported" },
        { { "--tail", "-1" }, "tail length -1 s is not supported" },
        { { "--spectrogram-size", "big" }, "--spectrogram-size needs WIDTHxHEIGHT" },
        { { "--frobnicate" }, "unknown option \"--frobnicate\"" },
        { { "a.mid", "b.mid" }, "only one MIDI file" },
        { { "--preset" }, "--preset needs a value" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto outputFolder = directory.getChildFile ("out");
        ASSERT_TRUE (outputFolder.createDirectory().wasOk());

        // The output option goes first so that a case may end with an option lacking its value.
        juce::StringArray arguments { "-o", outputFolder.getChildFile ("out.wav").getFullPathName(), "--spectrogram",
                                      outputFolder.getChildFile ("out.png").getFullPathName() };
        arguments.addArray (testCase.arguments);
        const auto run = runTool (arguments);

        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;
        EXPECT_TRUE (run.output.startsWith ("ondrel-render: ")) << run.output;
        EXPECT_FALSE (run.output.trimEnd().containsChar ('\n')) << run.output;
        EXPECT_TRUE (filesLeft (outputFolder).isEmpty()) << filesLeft (outputFolder).joinIntoString (", ");

        outputFolder.deleteRecursively();
    }
}

TEST_F (RenderTool, UnwritableOutputFailsBeforeRendering)
{
    ASSERT_TRUE (file ("a-folder").createDirectory().wasOk());

    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        { { "-o", "/no/such/folder/out.wav" }, "the folder \"/no/such/folder\" does not exist" },
        { { "-o", path ("a-folder") }, "because it is a directory" },
        { { "-o", path ("out.wav"), "--spectrogram", "/no/such/folder/out.png" }, "does not exist" },
        { { "-o", path ("same"), "--spectrogram", path ("same") }, "cannot both be written" },
        { {}, "no output file was given" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto run = runTool (testCase.arguments);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;
        EXPECT_FALSE (run.output.trimEnd().containsChar ('\n')) << run.output;
    }

    EXPECT_EQ (filesLeft (directory), juce::StringArray { "a-folder" });
}

TEST_F (RenderTool, ExistingFilesAreReplacedOnlyWithForce)
{
    ASSERT_TRUE (file ("take.wav").replaceWithText ("keep me"));
    ASSERT_TRUE (file ("picture.png").replaceWithText ("keep me too"));

    const auto refusedWav = runTool ({ "-o", path ("take.wav"), "--tail", "0" });
    EXPECT_NE (refusedWav.exitCode, 0);
    EXPECT_TRUE (refusedWav.output.contains ("already exists; use --force")) << refusedWav.output;
    EXPECT_EQ (fileContents (file ("take.wav")), "keep me");

    // An existing spectrogram stops the whole render, so the audio is not written either.
    const auto refusedPng = runTool ({ "-o", path ("new.wav"), "--spectrogram", path ("picture.png"), "--tail", "0" });
    EXPECT_NE (refusedPng.exitCode, 0);
    EXPECT_TRUE (refusedPng.output.contains ("already exists")) << refusedPng.output;
    EXPECT_FALSE (file ("new.wav").exists());
    EXPECT_EQ (fileContents (file ("picture.png")), "keep me too");

    const auto forced = runTool ({ "--force", "-o", path ("take.wav"), "--spectrogram", path ("picture.png"), "--tail", "0" });
    ASSERT_EQ (forced.exitCode, 0) << forced.output;
    const auto wav = readWav (file ("take.wav"));
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> (demoEndSeconds * rate));
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file ("picture.png")).isValid());

    // Nothing else: the temporary files were renamed into place.
    auto left = filesLeft (directory);
    left.sort (false);
    EXPECT_EQ (left, (juce::StringArray { "picture.png", "take.wav" }));
}

TEST_F (RenderTool, SpectrogramIsAPngOfTheRequestedSize)
{
    const struct
    {
        juce::StringArray sizeArguments;
        int width, height;
    } cases[] = {
        { {}, 1024, 512 },
        { { "--spectrogram-size", "640x320" }, 640, 320 },
        { { "--spectrogram-size=400x1000" }, 400, 1000 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.width);
        const auto image = file ("s" + juce::String (testCase.width) + ".png");
        juce::StringArray arguments { "--tail", "0.5", "--spectrogram", image.getFullPathName() };
        arguments.addArray (testCase.sizeArguments);
        ASSERT_TRUE (render ("s" + juce::String (testCase.width) + ".wav", arguments).has_value());

        juce::FileInputStream stream (image);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.canUnderstand (stream));
        stream.setPosition (0);
        const auto decoded = png.decodeImage (stream);
        ASSERT_TRUE (decoded.isValid());
        EXPECT_EQ (decoded.getWidth(), testCase.width);
        EXPECT_EQ (decoded.getHeight(), testCase.height);

        // Not an empty frame: a plot of real sound has many shades.
        std::set<juce::uint32> shades;
        for (int y = 0; y < decoded.getHeight(); y += 3)
            for (int x = 0; x < decoded.getWidth(); x += 3)
                shades.insert (decoded.getPixelAt (x, y).getARGB());
        EXPECT_GT (shades.size(), 200u);
    }
}

TEST_F (RenderTool, FileFormatFollowsTheOptions)
{
    const struct
    {
        juce::StringArray arguments;
        int channels;
        double sampleRate;
        unsigned int bits;
        bool isFloat;
    } cases[] = {
        { {}, 2, 48000.0, 24, false },
        { { "--channels", "1", "--sample-rate", "44100" }, 1, 44100.0, 24, false },
        { { "-c", "2", "-r", "96000", "--bits", "32", "-b", "100" }, 2, 96000.0, 32, true },
        { { "--bits=32", "--block-size=16", "-r22050" }, 2, 22050.0, 32, true },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        auto arguments = testCase.arguments;
        arguments.addArray ({ "--tail", "0.5", "--force" });
        const auto wav = render ("format.wav", arguments);
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (wav->audio.getNumChannels(), testCase.channels);
        EXPECT_EQ (wav->sampleRate, testCase.sampleRate);
        EXPECT_EQ (wav->bitsPerSample, testCase.bits);
        EXPECT_EQ (wav->isFloat, testCase.isFloat);
        EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> ((demoEndSeconds + 0.5) * testCase.sampleRate));
        EXPECT_GT (wav->audio.getRMSLevel (0, 0, wav->audio.getNumSamples()), 0.001f);
    }
}

TEST_F (RenderTool, PresetsAreFoundByIndexOrByNameInAnySpelling)
{
    const auto renderPreset = [&] (const juce::String& name, const juce::StringArray& preset)
    {
        auto arguments = preset;
        arguments.addArray ({ "--tail", "0" });
        EXPECT_TRUE (render (name, arguments).has_value());
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        return data;
    };

    const auto defaults = renderPreset ("defaults.wav", {});

    const struct
    {
        const char* index;
        juce::StringArray spellings;
    } presets[] = {
        { "0", { "Cloud Pad", "cloud-pad", "CLOUDPAD" } },
        { "1", { "Shimmer", "shimmer" } },
        { "2", { "rough swarm" } },
        { "3", { "slow_dust" } },
    };

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.index);
        const auto byIndex = renderPreset ("index.wav", { "--force", "--preset", preset.index });

        // Every preset changes the sound, including the one a fresh instance claims to be on.
        EXPECT_FALSE (byIndex == defaults);

        for (const auto& spelling : preset.spellings)
            EXPECT_TRUE (renderPreset ("name.wav", { "--force", "-p", spelling }) == byIndex) << spelling;
    }
}

TEST_F (RenderTool, SettingsApplyAfterThePresetInTheParametersOwnUnits)
{
    // Slow Dust's own attack is 1.5 s; a setting on top makes the first tenth of a second loud.
    const auto slow = render ("slow.wav", { "--bits", "32", "--tail", "0", "-p", "Slow Dust" });
    const auto fast = render ("fast.wav", { "--bits", "32", "--tail", "0", "-p", "Slow Dust", "--set", "attack=0.01" });
    ASSERT_TRUE (slow.has_value() && fast.has_value());
    const int tenth = rate / 10;
    EXPECT_GT (fast->audio.getRMSLevel (0, 0, tenth), 5.0f * slow->audio.getRMSLevel (0, 0, tenth));

    // Volume is in dB and comes after everything else: 60 dB is a factor of 1000.
    const auto full = render ("full.wav", { "--bits", "32", "--tail", "0", "--set", "volume=0" });
    const auto quiet = render ("quiet.wav", { "--bits", "32", "--tail", "0", "--set", "volume=-60" });
    ASSERT_TRUE (full.has_value() && quiet.has_value());
    const int length = full->audio.getNumSamples();
    EXPECT_NEAR (quiet->audio.getMagnitude (0, length) / full->audio.getMagnitude (0, length), 0.001f, 0.00001f);
}

TEST_F (RenderTool, OutOfRangeValuesAreClampedWithANotice)
{
    const auto clamped = runTool ({ "-o", path ("clamped.wav"), "--tail", "0", "--set", "volume=20", "--set", "spray=-1" });
    ASSERT_EQ (clamped.exitCode, 0) << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("volume=20 is outside the parameter's range; clamped to 6.0 dB.")) << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("spray=-1 is outside the parameter's range; clamped to 0 %.")) << clamped.output;

    // Values exactly at the ends are taken as they are, without a notice, and sound the same.
    const auto atEnds = runTool ({ "-o", path ("ends.wav"), "--tail", "0", "--set", "volume=6", "--set", "spray=0" });
    ASSERT_EQ (atEnds.exitCode, 0) << atEnds.output;
    EXPECT_FALSE (atEnds.output.contains ("clamped")) << atEnds.output;

    juce::MemoryBlock a, b;
    file ("clamped.wav").loadFileAsData (a);
    file ("ends.wav").loadFileAsData (b);
    EXPECT_TRUE (a == b);
}

TEST_F (RenderTool, HelpDescribesEveryOptionParameterAndPreset)
{
    for (const auto* flag : { "--help", "-h" })
    {
        const auto run = runTool ({ "-o", path ("never.wav"), flag });
        EXPECT_EQ (run.exitCode, 0);

        for (const auto* text : { "--output", "--force", "--preset", "--set", "--plugin", "--sample-rate", "--block-size",
                                  "--channels", "--bits", "--tail", "--spectrogram", "--spectrogram-size", "--version",
                                  "-90 dBFS", "100 ms", "10 s", "Exit status", "density", "size", "spray", "texture",
                                  "attack", "release", "space", "drive", "volume", "\"Cloud Pad\"", "\"Shimmer\"",
                                  "\"Rough Swarm\"", "\"Slow Dust\"" })
            EXPECT_TRUE (run.output.contains (text)) << text;
    }

    EXPECT_FALSE (file ("never.wav").exists());
}

TEST_F (RenderTool, DoubleDashEndsTheOptionsSoAFileNameMayStartWithADash)
{
    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f).withTimeStamp (0));
    notes.addEvent (juce::MidiMessage::noteOff (1, 64).withTimeStamp (480));
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (notes);
    writeMidiFile (file ("-take.mid"), midi);

    // Only a relative name can start with a dash, so run in the temporary directory.
    const auto inDirectory = [&] (const juce::String& arguments)
    {
        return runCommand ({ "/bin/sh", "-c", "cd '" + directory.getFullPathName() + "' && exec '" + tool.getFullPathName()
                                                  + "' " + arguments });
    };

    const auto withoutDash = inDirectory ("-o out.wav --tail 0 -take.mid");
    EXPECT_NE (withoutDash.exitCode, 0);
    EXPECT_TRUE (withoutDash.output.contains ("unknown option")) << withoutDash.output;
    EXPECT_FALSE (file ("out.wav").exists());

    // An option's value is taken as it is, dash or not.
    const auto withDash = inDirectory ("-o -out.wav --tail 0 -- -take.mid");
    ASSERT_EQ (withDash.exitCode, 0) << withDash.output;
    const auto wav = readWav (file ("-out.wav"));
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), rate / 2); // one beat at the default 120 bpm
}

#else

TEST (RenderTool, NeedsTheTool)
{
    GTEST_SKIP() << "ondrel-render is not part of this build";
}

#endif
