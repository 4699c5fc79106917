#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What one run of ondrel-render was asked to do, as read from its command line. Parsing checks
// everything that can be checked without touching the file system or the plug-in.
struct RenderOptions
{
    // One --set, read as the plug-in's value boxes read typed text (Params::plainValueFromText).
    struct Setting
    {
        juce::String id;
        float value = 0.0f;     // in the parameter's own unit, already inside its range
        bool clamped = false;   // the text named a value beyond an end of the range
        juce::String asWritten; // "volume=-6", for messages
        // For a bare number typed for a time: the number as typed, and the unit the plug-in chose
        // for it by its rule ("s" below 10 where the range reaches seconds, "ms" otherwise).
        juce::String bareNumber;
        juce::String bareUnit;
    };

    // What --plugin names: a bundle by its path, or an installed LV2 plug-in by its URI. A value
    // with a URI scheme ("https:", "urn:") is a URI; anything else is a path.
    struct PluginChoice
    {
        juce::File bundle; // none when a URI names the plug-in
        juce::String uri;
    };

    PluginChoice plugin;
    juce::File midiFile;                 // none: the built-in demo phrase
    juce::File output;                   // none with writesToStandardOutput
    bool writesToStandardOutput = false; // -o -
    juce::File state;                    // none: the plug-in's defaults; else a .zevev file of saved state bytes
    juce::File spectrogram;              // none: no image
    int spectrogramWidth = 1024;
    int spectrogramHeight = 512;

    // A factory program by its index in the plug-in's program order, -1 for none; with
    // everyPreset, one render per factory program.
    int presetIndex = -1;
    bool everyPreset = false;
    std::vector<Setting> settings;

    double sampleRate = 48000.0;
    int blockSize = 512;
    int numChannels = 2;
    int bitsPerSample = 24;                 // 32 means 32-bit float
    std::optional<double> tailSeconds;      // none: stop on silence
    double maxLengthSeconds = 4.0 * 3600.0; // MIDI files that play longer are refused

    bool force = false;

    bool rendersEveryPreset() const { return everyPreset; }
};

namespace render_limits
{
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 192000.0;
constexpr int minBlockSize = 16;
constexpr int maxBlockSize = 8192;
constexpr double maxTailSeconds = 10.0; // the automatic tail's cap
constexpr double maxFixedTailSeconds = 60.0;
constexpr double silenceThresholdDb = -90.0;
constexpr double silenceSeconds = 0.1;
constexpr int minSpectrogramWidth = 320, maxSpectrogramWidth = 8192;
constexpr double maxMaxLengthSeconds = 24.0 * 3600.0; // a day of 192 kHz audio still counts in 64 bits with room to spare
constexpr int minSpectrogramHeight = 200, maxSpectrogramHeight = 4096;
} // namespace render_limits

struct ParsedCommandLine
{
    enum class Action
    {
        render,
        showHelp,
        showVersion,
        fail
    };

    Action action = Action::fail;
    RenderOptions options;
    juce::String error; // one sentence, set when action is fail
};

// The factory programs' names in the plug-in's program order, as --preset finds them.
juce::StringArray factoryPresetNames();

// Reads the arguments after the program name. Relative paths resolve against workingDirectory.
// Help wins over everything else on the line, but the line is still read for --plugin, which the
// help names.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory,
                                    const juce::File& defaultPlugin);

// The options, the parameters with their units and ranges, and the factory presets.
juce::String helpText();
