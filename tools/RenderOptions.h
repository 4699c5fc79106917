#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What one run of ondrel-render was asked to do, as read from its command line. Parsing checks
// everything that can be checked without touching the file system or the plug-in.
struct RenderOptions
{
    struct Setting
    {
        juce::String id;
        double value = 0.0;
        juce::String asWritten; // "volume=-6", for messages
    };

    // What --plugin names: a bundle by its path, or an installed LV2 plug-in by its URI. A value
    // with a URI scheme ("https:", "urn:") is a URI; anything else is a path.
    struct PluginChoice
    {
        juce::File bundle; // none when a URI names the plug-in
        juce::String uri;
    };

    PluginChoice plugin;
    juce::File midiFile; // none: the built-in demo phrase
    juce::File output;
    juce::File spectrogram; // none: no image
    int spectrogramWidth = 1024;
    int spectrogramHeight = 512;

    juce::String preset; // empty: the plug-in's own defaults; "all": one render per factory preset
    std::vector<Setting> settings;

    double sampleRate = 48000.0;
    int blockSize = 512;
    int numChannels = 2;
    int bitsPerSample = 24;                 // 32 means 32-bit float
    std::optional<double> tailSeconds;      // none: stop on silence
    double maxLengthSeconds = 4.0 * 3600.0; // MIDI files that play longer are refused

    bool force = false;

    bool rendersEveryPreset() const { return preset == allPresets; }
    static constexpr const char* allPresets = "all";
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

// Reads the arguments after the program name. Relative paths resolve against workingDirectory.
// Help wins over everything else on the line, but the line is still read for --plugin, whose
// parameters and presets the help describes.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory,
                                    const juce::File& defaultPlugin);

// The options; what the plug-in offers comes from the loaded instance (see describePlugin).
juce::String helpText();
