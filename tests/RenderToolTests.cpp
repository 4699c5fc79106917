// ondrel-render as its users meet it: the real binary run as a child process, its exit status, its
// messages and the files it leaves on disk.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "PluginProcessor.h"
#include "support/TestHelpers.h"
#include "support/TypedTextCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifdef ZEVEV_RENDER_TOOL

namespace
{
const juce::File tool { ZEVEV_RENDER_TOOL };
constexpr double demoEndSeconds = 6.0; // the built-in phrase's last note-off
// The plug-in in this tree's LV2 bundle, which the tests' home holds.
const juce::String lv2Uri = "https://ondrel.audio/plugins/zevev";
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

// The tool's command line and environment as posix_spawn takes them: the tool and `arguments`, and
// `environment` ("NAME=value") ahead of this process's own. The strings live as long as the object.
class ToolCommand
{
public:
    ToolCommand (const juce::StringArray& arguments, const juce::StringArray& environment)
    {
        words.push_back (tool.getFullPathName().toStdString());
        for (const auto& argument : arguments)
            words.push_back (argument.toStdString());
        for (auto& word : words)
            argumentPointers.push_back (word.data());
        argumentPointers.push_back (nullptr);

        for (const auto& variable : environment)
            variables.push_back (variable.toStdString());
        for (auto& variable : variables)
            environmentPointers.push_back (variable.data());
        for (char** variable = environ; *variable != nullptr; ++variable)
            environmentPointers.push_back (*variable);
        environmentPointers.push_back (nullptr);
    }

    const char* program() const { return words.front().c_str(); }
    char* const* argv() { return argumentPointers.data(); }
    char* const* envp() { return environmentPointers.data(); }

    // The tool starts as from a terminal, whatever this process ignores (a run under nohup): the
    // signals that stop it at their defaults.
    static posix_spawnattr_t withDefaultSignals()
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults;
        sigemptyset (&defaults);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&defaults, signal);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
        return attributes;
    }

private:
    std::vector<std::string> words, variables;
    std::vector<char*> argumentPointers, environmentPointers;
};

// The tool run with its standard output and standard error kept apart in files, with `environment`
// ("NAME=value") added to this process's own.
struct SeparateRun
{
    int exitCode = -1;
    juce::MemoryBlock standardOutput;
    juce::String standardError;
};

SeparateRun runSeparately (const juce::StringArray& arguments, const juce::File& folder,
                           const juce::StringArray& environment = {})
{
    ToolCommand command (arguments, environment);

    const auto out = folder.getChildFile ("run.stdout"), err = folder.getChildFile ("run.stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    SeparateRun run;
    if (posix_spawn (&pid, command.program(), &actions, nullptr, command.argv(), command.envp()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);

    out.loadFileAsData (run.standardOutput);
    run.standardError = err.loadFileAsString();
    out.deleteFile();
    err.deleteFile();
    return run;
}

struct Wav
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

std::optional<Wav> readWav (juce::InputStream* stream)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, true));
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

std::optional<Wav> readWav (const juce::File& file) { return readWav (new juce::FileInputStream (file)); }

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

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

juce::String fileContents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString();
}

class RenderTool : public ::testing::Test
{
protected:
    // The tool has no build tree compiled in: it plays this tree's VST3 bundle when told so.
    static void SetUpTestSuite() { ::setenv ("ONDREL_RENDER_PLUGIN", ZEVEV_VST3_BUNDLE, 1); }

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

    // The tool fails with one sentence, a non-zero exit status, and nothing in the output folder.
    void expectRefused (const juce::StringArray& caseArguments, const char* message, int exitStatus)
    {
        SCOPED_TRACE (caseArguments.joinIntoString (" "));
        const auto outputFolder = directory.getChildFile ("out");
        ASSERT_TRUE (outputFolder.createDirectory().wasOk());

        // The output option goes first so that a case may end with an option lacking its value.
        juce::StringArray arguments { "-o", outputFolder.getChildFile ("out.wav").getFullPathName(), "--spectrogram",
                                      outputFolder.getChildFile ("out.png").getFullPathName() };
        arguments.addArray (caseArguments);
        const auto run = runTool (arguments);

        EXPECT_EQ (run.exitCode, exitStatus) << run.output;
        EXPECT_TRUE (run.output.contains (message)) << run.output;
        EXPECT_TRUE (run.output.startsWith ("ondrel-render: ")) << run.output;
        EXPECT_FALSE (run.output.trimEnd().containsChar ('\n')) << run.output;
        EXPECT_TRUE (filesLeft (outputFolder).isEmpty()) << filesLeft (outputFolder).joinIntoString (", ");

        outputFolder.deleteRecursively();
    }

    juce::File directory;
};

// Standard MIDI file bytes, written out by hand so that damaged ones can be made too.
using Bytes = std::vector<juce::uint8>;

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes bigEndian (juce::uint32 value, int bytes)
{
    Bytes result;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        result.push_back (static_cast<juce::uint8> (value >> shift));
    return result;
}

Bytes chunk (const char* tag, const Bytes& body, std::optional<juce::uint32> declaredSize = {})
{
    return Bytes (tag, tag + 4) + bigEndian (declaredSize.value_or (static_cast<juce::uint32> (body.size())), 4) + body;
}

Bytes header (int division, int format = 0, int tracks = 1, juce::uint32 length = 6)
{
    return chunk ("MThd",
                  bigEndian (static_cast<juce::uint32> (format), 2) + bigEndian (static_cast<juce::uint32> (tracks), 2)
                      + bigEndian (static_cast<juce::uint32> (division), 2) + Bytes (length - 6, 0),
                  length);
}

const Bytes endOfTrack { 0x00, 0xff, 0x2f, 0x00 };

// Middle C from time 0 for 480 ticks (a delta of 480 is 0x83 0x60).
Bytes oneNoteTrack() { return chunk ("MTrk", Bytes { 0x00, 0x90, 0x3c, 0x64, 0x83, 0x60, 0x80, 0x3c, 0x00 } + endOfTrack); }

// A note on one of 16 channels and 128 keys at time 0, off 48 ticks (50 ms) later.
Bytes shortNoteTrack (int index)
{
    const auto channel = static_cast<juce::uint8> (index % 16), key = static_cast<juce::uint8> ((index / 16) % 128);
    return chunk ("MTrk", Bytes { 0x00, static_cast<juce::uint8> (0x90 | channel), key, 0x64, 0x30,
                                  static_cast<juce::uint8> (0x80 | channel), key, 0x00 }
                              + endOfTrack);
}

Bytes manyTracksAtOnce (int tracks)
{
    auto bytes = header (480, 1, tracks);
    for (int track = 0; track < tracks; ++track)
        bytes = bytes + shortNoteTrack (track);
    return bytes;
}

void writeBytes (const juce::File& target, const Bytes& bytes)
{
    ASSERT_TRUE (target.replaceWithData (bytes.data(), bytes.size()));
}

// The tool started with ONDREL_RENDER_PAUSE_AT, stopped at that stage until resumed: a test acts
// at exactly that moment, as a user or another program would.
class PausedTool
{
public:
    PausedTool (const char* stage, const juce::StringArray& arguments, const juce::File& log, juce::StringArray environment = {})
    {
        environment.add (juce::String ("ONDREL_RENDER_PAUSE_AT=") + stage);
        ToolCommand command (arguments, environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        auto attributes = ToolCommand::withDefaultSignals();
        started = posix_spawn (&pid, command.program(), &actions, &attributes, command.argv(), command.envp()) == 0;
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        int status = 0;
        paused = started && waitpid (pid, &status, WUNTRACED) == pid && WIFSTOPPED (status);
    }

    bool isPaused() const { return paused; }
    void send (int signal) const { kill (pid, signal); }

    // Lets it go on and returns its exit status (128 + the signal if one ended it).
    int resumeAndWait()
    {
        kill (pid, SIGCONT);
        int status = 0;
        while (waitpid (pid, &status, 0) == pid && ! WIFEXITED (status) && ! WIFSIGNALED (status))
            kill (pid, SIGCONT);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

private:
    pid_t pid = -1;
    bool started = false, paused = false;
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
    const juce::StringArray options { "--preset", "Rough Swarm", "--set", "space=60%" };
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
    const auto wav = render ("long.wav", { "--bits", "32", "--set", "release=8", "--set", "space=100%", "--set", "volume=6" });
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

    // A wrong command line exits 2, whichever option is wrong; a file that fails exits 1.
    constexpr int usage = 2, failure = 1;
    struct Case
    {
        juce::StringArray arguments; // the output file is added to each
        const char* message;
        int exitStatus;
    };

    const Case cases[] = {
        { { "--plugin", "/no/such/plugin.vst3" }, "does not exist", failure },
        { { "--plugin", fixture ("fake.vst3") }, "is not a VST3 plug-in", failure },
        // A value with a URI scheme names a plug-in by its URI; anything else is a path, colons and all.
        { { "--plugin", "urn:ondrel:no-such-plugin" }, "no LV2 plug-in <urn:ondrel:no-such-plugin> is installed.", failure },
        { { "--plugin", "./" + lv2Uri }, "does not exist", failure },
        { { "--plugin", fixture ("fake.vst3") + ":/x.lv2" }, "does not exist", failure },
        { { fixture ("missing.mid") }, "does not exist", failure },
        { { fixture ("folder.mid") }, "cannot read the MIDI file", failure },
        { { fixture ("garbage.mid") }, "is not a standard MIDI file", failure },
        { { fixture ("silent.mid") }, "contains no notes", failure },
        { { "--state", fixture ("missing.zevev") }, "does not exist", failure },
        { { "--state", fixture ("garbage.mid") }, "is not a sound saved from ONDREL ZEVEV", failure },
        { { "--preset", "Loud Noise" }, "unknown preset \"Loud Noise\"; the presets are 0 \"Cloud Pad\", 1 \"Shimmer\"", usage },
        { { "--preset", "4" }, "unknown preset \"4\"", usage },
        { { "--preset", "shimer" }, "unknown preset \"shimer\"; did you mean \"Shimmer\"?", usage },
        { { "-p", "slow dusk" }, "did you mean \"Slow Dust\"?", usage },
        { { "--set", "wobble=3" }, "unknown parameter \"wobble\"; the parameters are density, size, spray", usage },
        { { "--set", "sprya=30" }, "unknown parameter \"sprya\"; did you mean \"spray\"?", usage },
        { { "--set", "volum=-6" }, "did you mean \"volume\"?", usage },
        { { "--set", "density=lots" }, "\"lots\" given for density is not a number in /s; write it as \"density=25/s\"", usage },
        { { "--set", "size=90 Hz" }, "\"90 Hz\" given for size is not a number in ms or s; write it as \"size=90ms\"", usage },
        { { "--set", "volume=-6 %" }, "is not a number in dB; write it as \"volume=-9dB\"", usage },
        { { "--set", "space=80 ms" }, "is not a number in %", usage },
        { { "--set", "density=nan" }, "is not a number", usage },
        { { "--set", "density" }, "--set needs ID=VALUE", usage },
        { { "--sample-rate", "fast" }, "is not a number", usage },
        { { "--sample-rate", "1000" }, "sample rate 1000 Hz is not supported", usage },
        { { "--sample-rate", "44100.5" }, "is not supported", usage },
        { { "--block-size", "0" }, "block size 0 is not supported", usage },
        { { "--block-size", "100000" }, "block size 100000 is not supported", usage },
        { { "--channels", "6" }, "channel count 6 is not supported", usage },
        { { "--bits", "16" }, "bit depth 16 is not supported", usage },
        { { "--tail", "-1" }, "tail length -1 s is not supported", usage },
        { { "--spectrogram-size", "big" }, "--spectrogram-size needs WIDTHxHEIGHT", usage },
        { { "--frobnicate" }, "unknown option \"--frobnicate\"", usage },
        { { "a.mid", "b.mid" }, "only one MIDI file", usage },
        { { "--preset" }, "--preset needs a value", usage },
        { { "--state=" }, "--state needs a file name", usage },
        { { "--bits=", "24" }, "--bits value \"\" is not a number", usage },
        { { "--force=yes" }, "--force takes no value", usage },
        { { "--force=" }, "--force takes no value", usage },
        // Numbers are checked in range before anything can wrap them around.
        { { "--preset", "4294967296" }, "unknown preset \"4294967296\"", usage },
        { { "--preset", "-1" }, "unknown preset \"-1\"", usage },
        { { "--channels", "4294967298" }, "channel count 4294967298 is not supported", usage },
        { { "--block-size", "1e10" }, "block size 1e10 is not supported", usage },
        { { "--max-length", "0" }, "length limit 0 s is not supported", usage },
        { { "--max-length", "1e300" }, "length limit 1e300 s is not supported", usage },
        { { "--tail", "inf" }, "is neither a number of seconds", usage },
    };

    for (const auto& testCase : cases)
        expectRefused (testCase.arguments, testCase.message, testCase.exitStatus);
}

TEST_F (RenderTool, DamagedOrHostileMidiFilesAreRefusedWithOneSentence)
{
    const auto smpte = [] (int framesPerSecond, int ticksPerFrame) { return ((256 - framesPerSecond) << 8) | ticksPerFrame; };
    const auto track = oneNoteTrack();

    const struct
    {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        { "division-zero", header (0) + track, "time division is 0 ticks per quarter note" },
        { "smpte-zero-ticks", header (smpte (25, 0)) + track, "0 ticks per frame" },
        { "smpte-23-fps", header (smpte (23, 40)) + track, "23 frames per second" },
        { "smpte-128-fps", header (0x8000 | 40) + track, "128 frames per second" },
        { "header-too-long", header (480, 0, 1, 8) + track, "header is 8 bytes long" },
        { "format-3", header (480, 3) + track, "format number is 3" },
        { "no-tracks", header (480, 1, 0), "declares 0 tracks" },
        { "missing-track", header (480, 1, 2) + track, "ends before track 2 of 2" },
        { "truncated", header (480) + Bytes (track.begin(), track.end() - 5), "track 1 declares 13 bytes but only 8 follow" },
        { "huge-chunk", header (480) + chunk ("MTrk", Bytes (track.begin() + 8, track.end()), 0xfffffff0u),
          "declares 4294967280 bytes" },
        { "trailing-bytes", header (480) + track + Bytes { 1, 2, 3 }, "3 bytes after its last track" },
        { "damaged-tempo", header (480) + chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x01, 0x07 } + endOfTrack),
          "tempo change in track 1 is damaged (it is not 3 bytes long)" },
        // A tempo of 0 microseconds per quarter note would hold every later message at one moment.
        { "tempo-zero",
          header (480) + chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x03, 0x00, 0x00, 0x00 } + Bytes (track.begin() + 8, track.end())),
          "tempo change in track 1 is damaged (a quarter note of 0 microseconds, which stops time)" },
        // One tick per quarter note and the longest delta the format allows: 1,553 days.
        { "far-future",
          header (1) + chunk ("MTrk", Bytes { 0x00, 0x90, 0x3c, 0x64, 0xff, 0xff, 0xff, 0x7f, 0x80, 0x3c, 0x00 } + endOfTrack),
          "plays until 134217727.5 s, beyond the limit of 14400 s; raise it with --max-length" },
        { "oversized", Bytes (9 * 1024 * 1024, 0), "larger than any MIDI file this tool reads (8 MB)" },
    };

    for (const auto& testCase : cases)
    {
        const auto midi = file (juce::String (testCase.name) + ".mid");
        writeBytes (midi, testCase.bytes);
        expectRefused ({ midi.getFullPathName() }, testCase.message, 1);
    }

    // The same limit, set on the command line.
    writeBytes (file ("one-note.mid"), header (480) + track);
    expectRefused ({ "--max-length", "0.25", path ("one-note.mid") }, "plays until 0.5 s, beyond the limit of 0.25 s", 1);
}

// In format 2 each track is a sequence of its own: its tempo changes time it alone, and it starts
// where the track before it ends.
TEST_F (RenderTool, MidiFormat2PlaysEachTrackAsItsOwnSequenceOneAfterAnother)
{
    // Track 1: a note of 480 ticks at the default 120 bpm, 0.5 s. Track 2: 240 bpm, then the same
    // note, 0.25 s. Merged under one tempo map both would play at once for 0.25 s.
    const auto slowerTrack = oneNoteTrack();
    const auto fasterTrack = chunk ("MTrk", Bytes { 0x00, 0xff, 0x51, 0x03, 0x03, 0xd0, 0x90 } + Bytes (slowerTrack.begin() + 8,
                                                                                                   slowerTrack.end()));
    writeBytes (file ("format2.mid"), header (480, 2, 2) + slowerTrack + fasterTrack);
    const auto wav = render ("format2.wav", { "--bits", "32", "--tail", "0.5", "--set", "attack=10ms", "--set", "release=10ms",
                                              "--set", "space=0", "--set", "density=80", path ("format2.mid") });
    ASSERT_TRUE (wav.has_value());

    // The second note ends at 0.75 s; then the half-second tail.
    EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> (1.25 * rate));

    // Sound until 0.75 s (the first note over its whole half second), then only the release.
    const auto loudIn = [&wav] (double from, double to)
    {
        const auto first = firstLoudSample (wav->audio, static_cast<int> (from * rate));
        return first >= 0 && first < static_cast<int> (to * rate);
    };
    EXPECT_TRUE (loudIn (0.40, 0.45));
    EXPECT_TRUE (loudIn (0.65, 0.70));
    EXPECT_FALSE (loudIn (0.80, 1.25));
}

TEST_F (RenderTool, EveryFrameRateAndDivisionTimesTheNoteExactly)
{
    // A note-off after 480 ticks, then the half-second tail: how long the file plays tells the timing.
    const auto smpte = [] (int framesPerSecond, int ticksPerFrame) { return ((256 - framesPerSecond) << 8) | ticksPerFrame; };
    const struct
    {
        int division;
        double seconds;
    } cases[] = {
        { 480, 0.5 }, // 120 bpm until a tempo says otherwise
        { 96, 2.5 },
        { smpte (24, 10), 2.0 },
        { smpte (25, 40), 0.48 },
        { smpte (29, 80), 480.0 / 80.0 / (30000.0 / 1001.0) }, // drop-frame runs at 29.97
        { smpte (30, 4), 4.0 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.division);
        writeBytes (file ("timing.mid"), header (testCase.division) + oneNoteTrack());
        const auto wav = render ("timing.wav", { "--force", "--tail", "0.5", path ("timing.mid") });
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (wav->audio.getNumSamples(), juce::roundToInt ((testCase.seconds + 0.5) * rate));
    }
}

TEST_F (RenderTool, EveryMessageReachesThePluginHoweverManyFallIntoOneBlock)
{
    // 2,000 notes at time 0 with their note-offs 50 ms later: in blocks of 8192 samples that is
    // more messages than a VST3 host passes at once, in blocks of 16 it is not. The plug-in sounds
    // the same in any block size, so the two renders match only if every message arrived on time.
    writeBytes (file ("crowd.mid"), manyTracksAtOnce (2000));
    const auto renderIn = [&] (const char* blockSize)
    {
        const auto name = juce::String ("crowd-") + blockSize + ".wav";
        const auto wav = render (
            name, { "-b", blockSize, "--bits", "32", "--set", "attack=0.01", "--set", "release=0.05", path ("crowd.mid") });
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        EXPECT_TRUE (wav.has_value() && wav->audio.getRMSLevel (0, 0, wav->audio.getNumSamples()) > 0.01f) << blockSize;
        return data;
    };
    EXPECT_TRUE (renderIn ("8192") == renderIn ("16"));

    // More than that on one single sample cannot be delivered at all.
    writeBytes (file ("mob.mid"), manyTracksAtOnce (3000));
    expectRefused ({ path ("mob.mid") }, "more than 2048 MIDI messages fall on one sample at 0.000 s", 1);
}

TEST_F (RenderTool, RenderingEndsAfterTheLastMidiMessageOfAnyKindPlusTheTail)
{
    // The note ends at 0.5 s; a sustain pedal is let go at 1.5 s (delta 960 is 0x87 0x40).
    writeBytes (file ("pedal.mid"), header (480)
                                        + chunk ("MTrk", Bytes { 0x00, 0xb0, 0x40, 0x7f, 0x00, 0x90, 0x3c, 0x64, 0x83, 0x60, 0x80,
                                                                 0x3c, 0x00, 0x87, 0x40, 0xb0, 0x40, 0x00 }
                                                             + endOfTrack));
    const auto wav = render ("pedal.wav", { "--tail", "0.25", path ("pedal.mid") });
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> (1.75 * rate));
}

static const char* signalName (int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "another signal";
}

TEST_F (RenderTool, EachSignalAtAnyStageEndsWithOneLineAndExitStatus128PlusTheSignalAndLeavesNothing)
{
    const auto outputFolder = directory.getChildFile ("out");
    // The tool's temporary folders (the LV2 host's search home) go here, to be seen while it runs.
    const auto temporaryFolder = directory.getChildFile ("tmp");
    const juce::String vst3Bundle { ZEVEV_VST3_BUNDLE }, lv2Bundle { ZEVEV_LV2_BUNDLE };
    const struct
    {
        const char* stage;
        int signal;
        const juce::String& bundle;
    } cases[] = {
        { "loaded", SIGINT, vst3Bundle },     { "rendering", SIGINT, vst3Bundle }, { "rendering", SIGTERM, vst3Bundle },
        { "rendering", SIGHUP, vst3Bundle },  { "drawing", SIGTERM, vst3Bundle },  { "publishing", SIGINT, vst3Bundle },
        { "publishing", SIGHUP, vst3Bundle }, { "loaded", SIGHUP, lv2Bundle },     { "rendering", SIGINT, lv2Bundle },
        { "rendering", SIGTERM, lv2Bundle },  { "rendering", SIGHUP, lv2Bundle },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (juce::String (testCase.stage) + " " + signalName (testCase.signal) + " " + testCase.bundle);
        ASSERT_TRUE (outputFolder.createDirectory().wasOk());
        ASSERT_TRUE (temporaryFolder.createDirectory().wasOk());
        PausedTool paused (testCase.stage,
                           { "--plugin", testCase.bundle, "--tail", "30", "-o",
                             outputFolder.getChildFile ("take.wav").getFullPathName(), "--spectrogram",
                             outputFolder.getChildFile ("take.png").getFullPathName() },
                           file ("log.txt"), { "TMPDIR=" + temporaryFolder.getFullPathName() });
        ASSERT_TRUE (paused.isPaused());

        // Mid-render the temporary audio file exists, and for the LV2 the host's search home.
        if (juce::String (testCase.stage) == "rendering")
        {
            EXPECT_FALSE (filesLeft (outputFolder).isEmpty());
        }
        if (testCase.bundle == lv2Bundle)
        {
            EXPECT_FALSE (filesLeft (temporaryFolder).isEmpty());
        }

        paused.send (testCase.signal);
        EXPECT_EQ (paused.resumeAndWait(), 128 + testCase.signal);
        EXPECT_EQ (fileContents (file ("log.txt")).trimEnd(),
                   juce::String ("ondrel-render: interrupted by ") + signalName (testCase.signal) + "; nothing was written.");
        EXPECT_TRUE (filesLeft (outputFolder).isEmpty()) << filesLeft (outputFolder).joinIntoString (", ");
        EXPECT_TRUE (filesLeft (temporaryFolder).isEmpty()) << filesLeft (temporaryFolder).joinIntoString (", ");
        outputFolder.deleteRecursively();
        temporaryFolder.deleteRecursively();
    }
}

// With -o - into a pipe that nobody reads, the tool is blocked inside a write; each signal still
// ends it at once, as an interrupted render, through either format.
TEST_F (RenderTool, EachSignalEndsAWriteBlockedOnAPipeNobodyReads)
{
    const auto temporaryFolder = directory.getChildFile ("tmp");
    const struct
    {
        int signal;
        const char* bundle;
    } cases[] = { { SIGINT, ZEVEV_VST3_BUNDLE }, { SIGTERM, ZEVEV_VST3_BUNDLE }, { SIGHUP, ZEVEV_VST3_BUNDLE },
                  { SIGTERM, ZEVEV_LV2_BUNDLE }, { SIGHUP, ZEVEV_LV2_BUNDLE } };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (juce::String (signalName (testCase.signal)) + " " + testCase.bundle);
        ASSERT_TRUE (temporaryFolder.createDirectory().wasOk());

        // The smallest pipe there is: the tool's first write (64 kB of a 60 s stream) cannot finish,
        // so once the first bytes can be read, the tool is inside that write and stays there.
        int ends[2];
        ASSERT_EQ (pipe2 (ends, O_CLOEXEC), 0);
        fcntl (ends[1], F_SETPIPE_SZ, 4096);

        ToolCommand command ({ "--plugin", testCase.bundle, "--tail", "60", "-o", "-" },
                             { "TMPDIR=" + temporaryFolder.getFullPathName() });
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], 1);
        posix_spawn_file_actions_addopen (&actions, 2, path ("log.txt").toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        auto attributes = ToolCommand::withDefaultSignals();
        const bool started = posix_spawn (&pid, command.program(), &actions, &attributes, command.argv(), command.envp()) == 0;
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        close (ends[1]);
        ASSERT_TRUE (started);

        pollfd readable { ends[0], POLLIN, 0 };
        ASSERT_EQ (poll (&readable, 1, -1), 1);
        kill (pid, testCase.signal);

        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        close (ends[0]);
        ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
        EXPECT_EQ (WEXITSTATUS (status), 128 + testCase.signal);
        EXPECT_EQ (fileContents (file ("log.txt")),
                   juce::String ("ondrel-render: interrupted by ") + signalName (testCase.signal) + "; nothing was written.\n");
        EXPECT_TRUE (filesLeft (temporaryFolder).isEmpty()) << filesLeft (temporaryFolder).joinIntoString (", ");
        temporaryFolder.deleteRecursively();
    }
}

// -o - refuses, before any work, a standard output that is closed or a terminal; with the audio
// going to a file, closed standard descriptors are no obstacle.
TEST_F (RenderTool, StandardOutputThatIsClosedOrATerminalIsRefusedForTheWav)
{
    const auto runWith = [this] (const juce::StringArray& arguments, std::optional<int> outputTerminal, bool closeAll)
    {
        ToolCommand command (arguments, {});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (outputTerminal)
            posix_spawn_file_actions_adddup2 (&actions, *outputTerminal, 1);
        else
            posix_spawn_file_actions_addclose (&actions, 1);
        if (closeAll)
        {
            posix_spawn_file_actions_addclose (&actions, 0);
            posix_spawn_file_actions_addclose (&actions, 2);
        }
        else
            posix_spawn_file_actions_addopen (&actions, 2, path ("log.txt").toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn (&pid, command.program(), &actions, nullptr, command.argv(), command.envp()) == 0)
            waitpid (pid, &status, 0);
        posix_spawn_file_actions_destroy (&actions);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    };

    const juce::String instead = "; name a FILE.wav, or send it to a player (ondrel-render -o - | aplay).\n";
    EXPECT_EQ (runWith ({ "-o", "-" }, std::nullopt, false), 2);
    EXPECT_EQ (fileContents (file ("log.txt")),
               "ondrel-render: -o - writes the WAV to standard output, but standard output is closed" + instead);

    int controller = -1, terminal = -1;
    ASSERT_EQ (openpty (&controller, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ (runWith ({ "-o", "-" }, terminal, false), 2);
    EXPECT_EQ (fileContents (file ("log.txt")),
               "ondrel-render: -o - writes the WAV to standard output, which is a terminal, not a file or a pipe" + instead);

    // Nothing at all reached the terminal (the tool has ended: what it wrote would be waiting).
    pollfd readable { controller, POLLIN, 0 };
    EXPECT_EQ (poll (&readable, 1, 0), 0);
    close (terminal);
    close (controller);

    // Standard input, output and error all closed: the render writes its file all the same.
    EXPECT_EQ (runWith ({ "--tail", "0", "-o", path ("closed.wav") }, std::nullopt, true), 0);
    const auto wav = readWav (file ("closed.wav"));
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> (demoEndSeconds * rate));
}

TEST_F (RenderTool, AFileThatAppearsDuringTheRenderIsReplacedOnlyWithForce)
{
    for (const bool force : { false, true })
    {
        SCOPED_TRACE (force);
        const auto outputFolder = directory.getChildFile ("out");
        ASSERT_TRUE (outputFolder.createDirectory().wasOk());
        const auto target = outputFolder.getChildFile ("take.wav");

        juce::StringArray arguments { "-o", target.getFullPathName(), "--tail", "0" };
        if (force)
            arguments.add ("--force");
        PausedTool paused ("publishing", arguments, file ("log.txt"));
        ASSERT_TRUE (paused.isPaused());
        ASSERT_TRUE (target.replaceWithText ("someone else's"));

        const int status = paused.resumeAndWait();
        if (force)
        {
            EXPECT_EQ (status, 0);
            EXPECT_TRUE (readWav (target).has_value());
        }
        else
        {
            EXPECT_EQ (status, 1);
            EXPECT_TRUE (fileContents (file ("log.txt")).contains ("appeared while rendering and was left as it is"));
            EXPECT_EQ (fileContents (target), "someone else's");
        }
        EXPECT_EQ (filesLeft (outputFolder), juce::StringArray { "take.wav" });
        outputFolder.deleteRecursively();
    }
}

TEST_F (RenderTool, PresetAllRendersEachFactoryPresetIntoItsOwnFile)
{
    const auto all = runTool ({ "--preset", "all", "--tail", "0", "-o", path ("demo.wav"), "--spectrogram", path ("demo.png") });
    ASSERT_EQ (all.exitCode, 0) << all.output;

    auto left = filesLeft (directory);
    left.sort (false);
    EXPECT_EQ (left,
               (juce::StringArray { "demo-cloud-pad.png", "demo-cloud-pad.wav", "demo-rough-swarm.png", "demo-rough-swarm.wav",
                                    "demo-shimmer.png", "demo-shimmer.wav", "demo-slow-dust.png", "demo-slow-dust.wav" }));

    // Each is the render of that preset alone.
    for (const auto* preset : { "cloud-pad", "shimmer", "rough-swarm", "slow-dust" })
    {
        SCOPED_TRACE (preset);
        ASSERT_TRUE (render ("alone.wav", { "--force", "--tail", "0", "--preset", preset }).has_value());
        juce::MemoryBlock alone, fromAll;
        ASSERT_TRUE (file ("alone.wav").loadFileAsData (alone));
        ASSERT_TRUE (file (juce::String ("demo-") + preset + ".wav").loadFileAsData (fromAll));
        EXPECT_TRUE (alone == fromAll);
    }

    // Nothing is rendered when any of the files exists already.
    ASSERT_TRUE (file ("demo-shimmer.wav").replaceWithText ("keep"));
    ASSERT_TRUE (file ("demo-cloud-pad.wav").deleteFile());
    const auto refused = runTool ({ "--preset", "all", "--tail", "0", "-o", path ("demo.wav") });
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.output.contains ("demo-shimmer.wav\" already exists")) << refused.output;
    EXPECT_FALSE (file ("demo-cloud-pad.wav").exists());
}

// A preset chosen by name plays the same samples through the LV2 bundle, named by its path or its
// plug-in's URI, as through the VST3 module, alone or in --preset all, where each preset gets a new
// instance: an LV2 host lists the presets in an order that can change from one instance to the
// next, and creates the plug-in prepared at its defaults before it loads the preset.
TEST_F (RenderTool, EveryPresetPlaysTheSameThroughTheLv2AsThroughTheVst3)
{
    const juce::String lv2Bundle { ZEVEV_LV2_BUNDLE };
    const auto runWith = [] (const juce::StringArray& arguments)
    {
        juce::StringArray all { "--tail", "0", "--bits", "32", "--preset" };
        all.addArray (arguments);
        return runTool (all);
    };
    const auto vst3 = runWith ({ "all", "-o", path ("vst3.wav") });
    ASSERT_EQ (vst3.exitCode, 0) << vst3.output;
    const auto lv2 = runWith ({ "all", "--plugin", lv2Bundle, "-o", path ("lv2.wav") });
    ASSERT_EQ (lv2.exitCode, 0) << lv2.output;

    for (const auto* preset : { "cloud-pad", "shimmer", "rough-swarm", "slow-dust" })
    {
        SCOPED_TRACE (preset);
        const auto alone = runWith ({ preset, "--plugin", lv2Bundle, "-o", path ("alone.wav"), "--force" });
        ASSERT_EQ (alone.exitCode, 0) << alone.output;
        const auto byUri = runWith ({ preset, "--plugin", lv2Uri, "-o", path ("uri.wav"), "--force" });
        ASSERT_EQ (byUri.exitCode, 0) << byUri.output;

        const auto reference = readWav (file (juce::String ("vst3-") + preset + ".wav"));
        ASSERT_TRUE (reference.has_value());
        for (const auto& name : { juce::String ("lv2-") + preset + ".wav", juce::String ("alone.wav"), juce::String ("uri.wav") })
        {
            const auto rendered = readWav (file (name));
            ASSERT_TRUE (rendered.has_value()) << name;
            EXPECT_TRUE (test_support::buffersIdentical (rendered->audio, reference->audio)) << name;
        }
    }
}

TEST_F (RenderTool, LongRendersKeepTheirSpectrogramInTime)
{
    // A note from 40 to 41 s in 60 s at a low rate (quick to render): the spectrogram's frames
    // have merged several times by then, and the note must still show at two thirds of the width.
    writeBytes (file ("late.mid"), header (1)
                                       + chunk ("MTrk", Bytes { 0x00, 0xb0, 0x07, 0x64, 0x50, 0x90, 0x3c, 0x64, 0x02, 0x80, 0x3c,
                                                                0x00, 0x26, 0xb0, 0x07, 0x64 }
                                                            + endOfTrack));
    ASSERT_TRUE (render ("late.wav", { "-r", "8000", "-c", "1", "--tail", "0", "--set", "space=0", "--set", "release=0.01",
                                       "--spectrogram", path ("late.png"), path ("late.mid") })
                     .has_value());

    const auto image = juce::ImageFileFormat::loadFrom (file ("late.png"));
    ASSERT_TRUE (image.isValid());
    // The plot spans x = 58 to 950 and y = 26 to 482 in the default picture; its grid lines are dim.
    const auto brightPixelsAt = [&] (double seconds)
    {
        const int x = 58 + juce::roundToInt (seconds / 60.0 * 892.0);
        int bright = 0;
        for (int y = 26; y < 482; ++y)
            bright += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        return bright;
    };
    EXPECT_GT (brightPixelsAt (40.5), 10);
    EXPECT_EQ (brightPixelsAt (20.0), 0);
    EXPECT_EQ (brightPixelsAt (50.0), 0);
}

TEST_F (RenderTool, UnwritableOutputFailsBeforeRendering)
{
    ASSERT_TRUE (file ("a-folder.wav").createDirectory().wasOk());

    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        { { "-o", "/no/such/folder/out.wav" }, "the folder \"/no/such/folder\" does not exist" },
        { { "-o", path ("a-folder.wav") }, "because it is a directory" },
        { { "-o", path ("out.wav"), "--spectrogram", "/no/such/folder/out.png" }, "does not exist" },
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

    EXPECT_EQ (filesLeft (directory), juce::StringArray { "a-folder.wav" });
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

    // The preset's own values given as settings, in the units the value boxes show, put every
    // parameter exactly where the preset does.
    ASSERT_TRUE (render ("dust.wav", { "--bits", "32", "--tail", "0", "--set", "density=6", "--set", "size=250 ms", "--set",
                                       "spray=40", "--set", "attack=1.5 s", "--set", "release=3s" })
                     .has_value());
    juce::MemoryBlock byPreset, bySettings;
    file ("slow.wav").loadFileAsData (byPreset);
    file ("dust.wav").loadFileAsData (bySettings);
    EXPECT_TRUE (byPreset == bySettings);

    // Volume is in dB and comes after everything else: 60 dB is a factor of 1000.
    const auto full = render ("full.wav", { "--bits", "32", "--tail", "0", "--set", "volume=0" });
    const auto quiet = render ("quiet.wav", { "--bits", "32", "--tail", "0", "--set", "volume=-60" });
    ASSERT_TRUE (full.has_value() && quiet.has_value());
    const int length = full->audio.getNumSamples();
    EXPECT_NEAR (quiet->audio.getMagnitude (0, length) / full->audio.getMagnitude (0, length), 0.001f, 0.00001f);
}

TEST_F (RenderTool, OutOfRangeValuesAreClampedWithANotice)
{
    // A notice for every value beyond an end, however little (here by one of the plug-in's steps).
    const auto clamped = runTool ({ "-o", path ("clamped.wav"), "--tail", "0", "--set", "volume=20", "--set", "spray=-1", "--set",
                                    "attack=0.0099", "--set", "release=8.0001" });
    ASSERT_EQ (clamped.exitCode, 0) << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("volume=20 is outside the parameter's range; clamped to 6.0 dB.")) << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("spray=-1 is outside the parameter's range; clamped to 0 %.")) << clamped.output;
    // A bare time says what it was read as.
    EXPECT_TRUE (clamped.output.contains ("attack: \"0.0099\" read as 0.0099 s, outside the parameter's range; clamped to 10 ms "
                                          "(write \"0.0099ms\" for milliseconds)."))
        << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("release: \"8.0001\" read as 8.0001 s, outside the parameter's range; clamped to 8.00 s "
                                          "(write \"8.0001ms\" for milliseconds)."))
        << clamped.output;

    // Values exactly at the ends are taken as they are, without a notice, and sound the same.
    const auto atEnds = runTool ({ "-o", path ("ends.wav"), "--tail", "0", "--set", "volume=6", "--set", "spray=0", "--set",
                                   "attack=0.01", "--set", "release=8" });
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

        for (const auto* text :
             { "--output",     "--force",    "--preset",      "--set",       "--plugin",        "--sample-rate",
               "--block-size", "--channels", "--bits",        "--tail",      "--spectrogram",   "--spectrogram-size",
               "--version",    "-90 dBFS",   "100 ms",        "10 s",        "Exit status",     "density",
               "size",         "spray",      "texture",       "attack",      "release",         "space",
               "drive",        "volume",     "\"Cloud Pad\"", "\"Shimmer\"", "\"Rough Swarm\"", "\"Slow Dust\"" })
            EXPECT_TRUE (run.output.contains (text)) << text;
    }

    EXPECT_FALSE (file ("never.wav").exists());

    // Each parameter with its unit and range, each preset with its program number, both formats, and
    // the plug-in the run would play; a bundle that is not there is named as not found.
    const auto run = runTool ({ "--plugin", "/no/such/plugin.vst3", "--help" });
    EXPECT_EQ (run.exitCode, 0);
    for (const auto* text : { "VST3 or LV2", "size      20 ms to 300 ms", "ms or s", "volume    -60.0 dB to 6.0 dB", "dB",
                              "density   2 /s to 80 /s", "0 \"Cloud Pad\"", "1 \"Shimmer\"", "2 \"Rough Swarm\"",
                              "3 \"Slow Dust\"", "--state FILE.zevev", "-o -", "A preset sets\nonly the parameters it lists",
                              "with \"Cloud Pad\" as its program", "Plug-in played: /no/such/plugin.vst3 (not found" })
        EXPECT_TRUE (run.output.contains (text)) << text << "\n" << run.output;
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
        return runCommand ({ "/bin/sh", "-c",
                             "cd '" + directory.getFullPathName() + "' && exec '" + tool.getFullPathName() + "' " + arguments });
    };

    const auto withoutDash = inDirectory ("-o out.wav --tail 0 -take.mid");
    EXPECT_NE (withoutDash.exitCode, 0);
    EXPECT_TRUE (withoutDash.output.contains ("unknown option")) << withoutDash.output;
    EXPECT_FALSE (file ("out.wav").exists());

    // An option's value is taken as it is, dash or not.
    // "-h.wav" after an option that takes a value is that value, not a request for help.
    const auto helpAsName = inDirectory ("-o -h.wav --tail 0");
    ASSERT_EQ (helpAsName.exitCode, 0) << helpAsName.output;
    EXPECT_TRUE (readWav (file ("-h.wav")).has_value());

    const auto withDash = inDirectory ("-o -out.wav --tail 0 -- -take.mid");
    ASSERT_EQ (withDash.exitCode, 0) << withDash.output;
    const auto wav = readWav (file ("-out.wav"));
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), rate / 2); // one beat at the default 120 bpm
}

// --set reads every row of the plug-in's own typed-text table as the plug-in does: the render with
// the typed text is the render with the value the plug-in reads from it, given in its plainest form.
TEST_F (RenderTool, SetReadsTypedTextAsThePluginsValueBoxesDo)
{
    const auto renderWith = [&] (const juce::String& setting, const juce::String& name)
    {
        const auto run = runTool ({ "-r", "8000", "-c", "1", "--tail", "0", "--force", "--set", setting, "-o", path (name) });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        return std::make_pair (run.output, data);
    };

    for (const auto& row : test_support::typedTextCases)
    {
        SCOPED_TRACE (juce::String (row.id) + " '" + row.text + "'");
        const juce::String shown { row.shown };
        const auto plain = juce::String (static_cast<double> (row.plain), 9);
        const auto plainText = shown.endsWith (" %") ? juce::String (static_cast<double> (row.plain) * 100.0, 9) + " %"
                               : shown.endsWith ("s") && ! shown.endsWith ("/s")
                                   ? plain + " s"
                                   : plain + shown.fromLastOccurrenceOf (" ", true, false);

        const auto [notices, typed] = renderWith (juce::String (row.id) + "=" + row.text, "typed.wav");
        const auto [plainNotices, reference] = renderWith (juce::String (row.id) + "=" + plainText, "plain.wav");
        EXPECT_FALSE (reference.isEmpty());
        EXPECT_TRUE (typed == reference) << plainText;
        EXPECT_FALSE (plainNotices.contains ("clamped")) << plainNotices;
        EXPECT_FALSE (plainNotices.contains ("read as")) << plainNotices;

        // A bare number typed for a time says how it was read; a value clamped to an end names that
        // end (and what the number was read as); a text with its unit inside the range is silent.
        if (row.notice != nullptr)
        {
            EXPECT_TRUE (notices.contains (juce::String ("ondrel-render: ") + row.notice + "\n")) << notices;
        }
        else
        {
            EXPECT_FALSE (notices.contains ("clamped")) << notices;
            EXPECT_FALSE (notices.contains ("read as")) << notices;
        }
    }
}

// -p N is the plug-in's program N through the LV2 as through the VST3, in every new LV2 instance,
// although the LV2 host lists the presets in an order of its own that changes between instances.
TEST_F (RenderTool, ProgramNumbersPlayTheSamePresetInBothFormats)
{
    constexpr int instancesPerProgram = 3;
    for (int program = 0; program < 4; ++program)
    {
        SCOPED_TRACE (program);
        const juce::StringArray common { "--bits", "32", "--tail", "0", "--force", "-p", juce::String (program) };
        auto vst3Arguments = common;
        const auto vst3 = render ("vst3.wav", vst3Arguments);
        ASSERT_TRUE (vst3.has_value());

        for (int instance = 0; instance < instancesPerProgram; ++instance)
        {
            auto lv2Arguments = common;
            lv2Arguments.addArray ({ "--plugin", ZEVEV_LV2_BUNDLE });
            const auto lv2 = render ("lv2.wav", lv2Arguments);
            ASSERT_TRUE (lv2.has_value());
            EXPECT_TRUE (test_support::buffersIdentical (lv2->audio, vst3->audio)) << "instance " << instance;
        }
    }
}

// --plugin plays the LV2 bundle it names even when a home's ~/.lv2 holds another copy of the same
// plug-in, and the LV2 host library says nothing about either. The other copy here differs in one
// preset: its "Shimmer" recalls program 2, so what -p 1 plays shows which copy played.
TEST_F (RenderTool, PluginPlaysExactlyTheBundleNamed)
{
    const juce::File built { ZEVEV_LV2_BUNDLE };
    const auto home = directory.getChildFile ("home");
    const auto other = home.getChildFile (".lv2").getChildFile (built.getFileName());
    ASSERT_TRUE (other.createDirectory().wasOk());
    for (const auto& entry : built.findChildFiles (juce::File::findFiles, false))
        ASSERT_TRUE (entry.copyFileTo (other.getChildFile (entry.getFileName())));
    const auto manifest = other.getChildFile ("manifest.ttl");
    const auto original = manifest.loadFileAsString();
    const auto shimmerRecallsProgram2 =
        original.replace ("rdfs:label \"Shimmer\" ;\n\tstate:state [ <" + lv2Uri + ":Program> \"1\"",
                          "rdfs:label \"Shimmer\" ;\n\tstate:state [ <" + lv2Uri + ":Program> \"2\"");
    ASSERT_NE (shimmerRecallsProgram2, original);
    ASSERT_TRUE (manifest.replaceWithText (shimmerRecallsProgram2));

    const auto vst3Shimmer = render ("vst3-1.wav", { "--bits", "32", "--tail", "0", "-p", "1" });
    const auto vst3Swarm = render ("vst3-2.wav", { "--bits", "32", "--tail", "0", "-p", "2" });
    ASSERT_TRUE (vst3Shimmer.has_value() && vst3Swarm.has_value());

    const struct
    {
        juce::File bundle;
        const std::optional<Wav>& expected;
    } cases[] = { { built, vst3Shimmer }, { other, vst3Swarm } };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.bundle.getFullPathName());
        const auto run = runSeparately ({ "--bits", "32", "--tail", "0", "-p", "1", "--force", "--plugin",
                                          testCase.bundle.getFullPathName(), "-o", path ("lv2.wav") },
                                        directory, { "HOME=" + home.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.standardError;
        EXPECT_EQ (run.standardError, "") << "nothing but the tool's own words, and none are due";
        const auto played = readWav (file ("lv2.wav"));
        ASSERT_TRUE (played.has_value());
        EXPECT_TRUE (test_support::buffersIdentical (played->audio, testCase.expected->audio));
    }
}

// The tool never writes over a file it reads, whatever name or link leads there, --force or not, and
// writes only the formats it knows, named as such.
TEST_F (RenderTool, OutputNeverReplacesAnInputAndHasAKnownExtension)
{
    writeBytes (file ("take.mid"), header (480) + oneNoteTrack());
    writeBytes (file ("odd.wav"), header (480) + oneNoteTrack()); // a MIDI file under an odd name
    ASSERT_TRUE (file ("take.mid").createSymbolicLink (file ("link.wav"), true));
    ASSERT_TRUE (file ("take.mid").createSymbolicLink (file ("link.png"), true));
    ASSERT_EQ (::link (path ("take.mid").toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);
    {
        GrainProcessor processor;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (file ("sound.zevev").replaceWithData (state.getData(), state.getSize()));
        ASSERT_TRUE (file ("sound.zevev").createSymbolicLink (file ("sound.wav"), true));
    }
    juce::MemoryBlock midiBefore, stateBefore;
    ASSERT_TRUE (file ("take.mid").loadFileAsData (midiBefore));
    ASSERT_TRUE (file ("sound.zevev").loadFileAsData (stateBefore));

    const struct
    {
        juce::StringArray arguments;
        juce::String message;
        int exitStatus;
    } cases[] = {
        { { "-o", path ("link.wav"), path ("take.mid") }, "because it is the file being read", 1 },
        { { "-o", path ("hard.wav"), path ("take.mid") }, "because it is the file being read", 1 },
        { { "-o", path ("odd.wav"), path ("odd.wav") }, "because it is the file being read", 1 },
        { { "-o", path ("new.wav"), "--spectrogram", path ("link.png"), path ("take.mid") },
          "because it is the file being read",
          1 },
        { { "-o", path ("sound.wav"), "--state", path ("sound.zevev") }, "because it is the file being read", 1 },
        { { "-o", path ("take.mid"), path ("take.mid") }, "is not named .wav; the tool writes WAV audio only", 2 },
        { { "-o", path ("a.mp3") },
          quoted (path ("a.mp3")) + " is not named .wav; the tool writes WAV audio only (to FILE.wav, or with -o -",
          2 },
        { { "-o", path ("a.wav"), "--spectrogram", path ("a.jpg") }, quoted (path ("a.jpg")) + " is not named .png", 2 },
        { { "-o", "-", "--preset", "all" }, "cannot write them all to standard output", 2 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        auto arguments = testCase.arguments;
        arguments.addArray ({ "--force", "--tail", "0" });
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, testCase.exitStatus) << run.output;
        EXPECT_TRUE (run.output.contains (testCase.message)) << run.output;
        EXPECT_FALSE (run.output.trimEnd().containsChar ('\n')) << run.output;
    }

    juce::MemoryBlock midiAfter, stateAfter;
    ASSERT_TRUE (file ("take.mid").loadFileAsData (midiAfter));
    ASSERT_TRUE (file ("sound.zevev").loadFileAsData (stateAfter));
    EXPECT_TRUE (midiAfter == midiBefore);
    EXPECT_TRUE (stateAfter == stateBefore);
    EXPECT_FALSE (file ("new.wav").exists());
    EXPECT_FALSE (file ("a.wav").exists());
}

// Messages name a path as it was typed; preset names and parameter IDs are found in any case; mono
// output says that it has no reverb.
TEST_F (RenderTool, PathsAreNamedAsTypedAndNamesFoundInAnyCase)
{
    const auto inDirectory = [this] (const juce::String& arguments)
    {
        return runCommand ({ "/bin/sh", "-c", "cd '" + directory.getFullPathName() + "' && '" + tool.getFullPathName() + "' " + arguments });
    };
    const struct
    {
        const char* arguments;
        const char* output; // the whole of it
        int exitStatus;
    } cases[] = {
        { "-o .", "ondrel-render: the output \".\" is not named .wav; the tool writes WAV audio only (to FILE.wav, or with -o - "
                  "to standard output).\n", 2 },
        { "-o sub/../take.mp3", "ondrel-render: the output \"sub/../take.mp3\" is not named .wav; the tool writes WAV audio "
                                "only (to FILE.wav, or with -o - to standard output).\n", 2 },
        { "-o ./none/take.wav", "ondrel-render: cannot write \"./none/take.wav\" because the folder \"none\" does not exist.\n", 1 },
        { "-o take.wav ./none.mid", "ondrel-render: the MIDI file \"./none.mid\" does not exist.\n", 1 },
        { "-p ALL -o -", "ondrel-render: --preset all writes one file per preset and cannot write them all to standard output; "
                         "name a FILE.wav.\n", 2 },
        { "-p SHIMMER --set Size=1s --set RELEASE=2S --tail 0 -o take.wav",
          "ondrel-render: Size=1s is outside the parameter's range; clamped to 300 ms.\n"
          "take.wav: 6.00 s, peak", 0 },
        { "-c 1 --tail 0 --force -o take.wav",
          "ondrel-render: mono output (-c 1) has no reverb: the instrument's space plays in stereo only.\n"
          "take.wav: 6.00 s, peak", 0 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments);
        const auto run = inDirectory (testCase.arguments);
        EXPECT_EQ (run.exitCode, testCase.exitStatus) << run.output;
        if (testCase.exitStatus == 0)
        {
            EXPECT_TRUE (run.output.startsWith (testCase.output)) << run.output;
        }
        else
        {
            EXPECT_EQ (run.output, testCase.output);
        }
    }
}

// -o - writes the WAV to standard output, with a header for a stream of unknown length, and every
// word to standard error; the samples are those a file gets.
TEST_F (RenderTool, DashWritesTheWavToStandardOutputAndWordsToStandardError)
{
    // The sample data after a WAV stream's or file's "data" chunk header (to its end or its size).
    const auto samplesOf = [] (const juce::MemoryBlock& bytes, bool sized)
    {
        juce::MemoryBlock samples;
        for (size_t at = 12; at + 8 <= bytes.getSize();)
        {
            const auto* chunk = static_cast<const char*> (bytes.getData()) + at;
            const auto size = juce::ByteOrder::littleEndianInt (chunk + 4);
            if (std::memcmp (chunk, "data", 4) == 0)
            {
                const auto available = bytes.getSize() - at - 8;
                samples.append (chunk + 8, sized ? juce::jmin<size_t> (size, available) : available);
                break;
            }
            at += 8 + size + (size & 1);
        }
        return samples;
    };

    for (const auto* bits : { "24", "32" })
    {
        SCOPED_TRACE (bits);
        const auto piped = runSeparately ({ "--tail", "0", "--bits", bits, "-o", "-" }, directory);
        ASSERT_EQ (piped.exitCode, 0) << piped.standardError;
        EXPECT_TRUE (piped.standardError.startsWith ("standard output: 6.00 s, peak")) << piped.standardError;
        ASSERT_GT (piped.standardOutput.getSize(), 100u);
        EXPECT_EQ (std::memcmp (piped.standardOutput.getData(), "RIFF\xff\xff\xff\xffWAVE", 12), 0);

        ASSERT_TRUE (render ("file.wav", { "--tail", "0", "--bits", bits, "--force" }).has_value());
        juce::MemoryBlock fileBytes;
        ASSERT_TRUE (file ("file.wav").loadFileAsData (fileBytes));
        const auto streamed = samplesOf (piped.standardOutput, false);
        EXPECT_EQ (streamed.getSize(), static_cast<size_t> (demoEndSeconds * rate) * 2 * (juce::String (bits) == "24" ? 3 : 4));
        EXPECT_TRUE (streamed == samplesOf (fileBytes, true));
    }
    EXPECT_FALSE (file ("-").exists());

    // A reader that stops early ends the render with the reason, and leaves no temporary file.
    // (The 1.7 MB stream is far more than the pipe holds and head reads before it goes.)
    const auto stopped = runCommand ({ "/bin/sh", "-c",
                                       "'" + tool.getFullPathName() + "' --tail 0 -o - --spectrogram '" + path ("early.png")
                                           + "' 2>'" + path ("early.txt") + "' | head -c 1000 >/dev/null" });
    EXPECT_EQ (stopped.exitCode, 0) << stopped.output; // head's
    EXPECT_EQ (file ("early.txt").loadFileAsString(),
               "ondrel-render: cannot write all of the audio to standard output (Broken pipe).\n");
    auto left = filesLeft (directory);
    left.sort (false);
    EXPECT_EQ (left, (juce::StringArray { "early.txt", "file.wav" }));

    // As a pipe into sox, which reads the header as written for a stream.
    const auto sox = runCommand (
        { "/bin/sh", "-c", "'" + tool.getFullPathName() + "' --tail 0 -o - 2>/dev/null | sox -t wav - -n stat 2>&1" });
    EXPECT_EQ (sox.exitCode, 0) << sox.output;
    EXPECT_TRUE (sox.output.contains ("Samples read:            576000")) << sox.output;
    EXPECT_TRUE (sox.output.contains ("Length (seconds):      6.000000")) << sox.output;
}

// A sound saved from the plug-in (its state bytes, as a host saves them) is restored as a host
// restores a session and renders as its values do when set one by one, through either format; a
// preset and --set apply after it, in that order.
TEST_F (RenderTool, SavedSoundRendersAsItsValuesDo)
{
    const std::pair<const char*, float> values[] = { { "density", 40.0f }, { "size", 0.15f },   { "spray", 0.55f },
                                                     { "texture", 0.7f },  { "attack", 0.05f }, { "release", 2.0f },
                                                     { "space", 0.6f },    { "drive", 0.25f },  { "volume", -12.0f } };
    {
        GrainProcessor processor;
        for (const auto& [id, value] : values)
        {
            auto* parameter = processor.apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (file ("sound.zevev").replaceWithData (state.getData(), state.getSize()));
    }

    const auto bytesOf = [&] (const juce::String& name)
    {
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        return data;
    };
    const juce::StringArray common { "--bits", "32", "--tail", "0" };
    const juce::StringArray settings { "--set", "density=40",  "--set", "size=150ms",  "--set", "spray=55%",
                                       "--set", "texture=70%", "--set", "attack=50ms", "--set", "release=2s",
                                       "--set", "space=60%",   "--set", "drive=25%" };

    auto withState = common;
    withState.addArray ({ "--state", path ("sound.zevev") });
    ASSERT_TRUE (render ("state.wav", withState).has_value());
    auto bySettings = common;
    bySettings.addArray (settings);
    bySettings.addArray ({ "--set", "volume=-12dB" });
    ASSERT_TRUE (render ("settings.wav", bySettings).has_value());
    EXPECT_TRUE (bytesOf ("state.wav") == bytesOf ("settings.wav"));
    ASSERT_TRUE (render ("defaults.wav", common).has_value());
    EXPECT_FALSE (bytesOf ("state.wav") == bytesOf ("defaults.wav"));

    // Through the LV2 the same sound plays.
    auto throughLv2 = withState;
    throughLv2.addArray ({ "--plugin", ZEVEV_LV2_BUNDLE });
    ASSERT_TRUE (render ("state-lv2.wav", throughLv2).has_value());
    EXPECT_TRUE (bytesOf ("state-lv2.wav") == bytesOf ("state.wav"));

    // Rough Swarm sets density, size, spray, texture and drive; the sound keeps the rest, and --set
    // comes last, wherever it stands on the line.
    auto layered = common;
    layered.addArray ({ "--set", "volume=-20", "-p", "Rough Swarm", "--state", path ("sound.zevev") });
    ASSERT_TRUE (render ("layered.wav", layered).has_value());
    auto reference = common;
    reference.addArray (
        { "-p", "2", "--set", "attack=50ms", "--set", "release=2s", "--set", "space=60%", "--set", "volume=-20" });
    ASSERT_TRUE (render ("reference.wav", reference).has_value());
    EXPECT_TRUE (bytesOf ("layered.wav") == bytesOf ("reference.wav"));
    layered.addArray ({ "--plugin", ZEVEV_LV2_BUNDLE });
    ASSERT_TRUE (render ("layered-lv2.wav", layered).has_value());
    EXPECT_TRUE (bytesOf ("layered-lv2.wav") == bytesOf ("reference.wav"));

    // What the plug-in would refuse as a state is refused with one line, and nothing is written.
    juce::MemoryBlock state;
    ASSERT_TRUE (file ("sound.zevev").loadFileAsData (state));
    ASSERT_TRUE (file ("cut.zevev").replaceWithData (state.getData(), state.getSize() - 3));
    juce::MemoryOutputStream foreign;
    juce::ValueTree ("SOMETHING_ELSE", { { "value", 1.0 } }).writeToStream (foreign);
    ASSERT_TRUE (file ("foreign.zevev").replaceWithData (foreign.getData(), foreign.getDataSize()));
    for (const auto* name : { "cut.zevev", "foreign.zevev" })
        expectRefused ({ "--state", path (name) }, "is not a sound saved from ONDREL ZEVEV", 1);
}

// A spectrogram that cannot be written all the way says why, as the audio's message does: here the
// file size limit (with its signal ignored, as a shell may leave it) lets the small audio through and
// stops the picture.
TEST_F (RenderTool, AnImageThatCannotBeWrittenSaysWhy)
{
    const auto run = runCommand ({ "/bin/sh", "-c",
                                   "trap '' XFSZ; ulimit -f 400; exec '" + tool.getFullPathName() + "' -r 8000 -c 1 --tail 0 -o '"
                                       + path ("small.wav") + "' --spectrogram '" + path ("big.png") + "'" });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_EQ (run.output.trimEnd(), "ondrel-render: mono output (-c 1) has no reverb: the instrument's space plays in stereo only.\n"
                                     "ondrel-render: cannot write \""
                                         + path ("big.png") + "\" (File too large).");
    EXPECT_EQ (filesLeft (directory), juce::StringArray()) << filesLeft (directory).joinIntoString (", ");
}

#else

TEST (RenderTool, NeedsTheTool) { GTEST_SKIP() << "ondrel-render is not part of this build"; }

#endif
