/*
 * Turns the tool's command-line arguments into a RenderOptions and writes the help text from the
 * same limits. parseCommandLine walks the arguments in order: it tells options from the MIDI file
 * name, splits long and short forms and their inline values, looks each name up in optionTable,
 * and hands the value to applyOption, which converts it, checks it against render_limits and
 * stores it. Errors are only noted while reading, keeping the first, so that --help or --version
 * found later still wins. Checks that need the whole command line (an output named, .wav and .png
 * names, no "--preset all" to standard output) run once every argument has been read.
 */
#include "RenderOptions.h"

#include "Messages.h"
#include "NearestName.h"
#include "Presets.h"
#include "TypedValue.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// Accepts a whole, finite decimal number and nothing else: "40", "-6", "0.25", "1e3".
std::optional<double> parseNumber (const juce::String& text)
{
    // Surrounding whitespace is refused rather than trimmed, because strtod would skip leading
    // spaces: " 40" and "40 " both fail.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || trimmed != text)
        return std::nullopt;

    // strtod would also take hexadecimal, "inf" and "nan"; none of them is a sensible value here.
    if (! trimmed.containsOnly ("0123456789+-.eE"))
        return std::nullopt;

    // errno is cleared first because strtod only sets it on a range error; a value left from an
    // earlier call would make a good number fail.
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    // The whole text must be consumed: "1-2" stops at the dash and "--5" parses nothing, so both
    // fail, and "1e999" overflows with ERANGE.
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// Whole means a finite number with no fraction: "3", "3.0" and "1e3" pass as 3, 3 and 1000, "2.5"
// fails; the 1e9 bound keeps the cast to int in range.
std::optional<int> parseWholeNumber (const juce::String& text)
{
    const auto value = parseNumber (text);
    if (! value || *value != std::floor (*value) || std::abs (*value) > 1.0e9)
        return std::nullopt;
    return static_cast<int> (*value);
}

// Short plain numbers for the help text: 0.02 rather than 0.0199999996.
juce::String formatNumber (double value)
{
    // Four decimals, then trailing zeros and a bare point are cut: 0.0199999996 gives "0.0200",
    // then "0.02"; 48000 gives "48000.0000", then "48000". The trim only runs when there is a
    // point, so "100" keeps its zeros.
    auto text = juce::String (value, 4);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A tiny negative value such as -0.00001 rounds to "-0.0000" and trims to "-0", which is shown
    // as "0".
    return text == "-0" ? juce::String ("0") : text;
}

// "scheme:" at the start, as RFC 3986 spells it: a letter, then letters, digits, "+", "-" or ".".
bool hasUriScheme (const juce::String& text)
{
    // Without a colon, upToFirstOccurrenceOf returns the whole text, so the colon is checked on
    // its own; ":x" leaves an empty scheme whose first character is not a letter.
    const auto scheme = text.upToFirstOccurrenceOf (":", false, false);
    return text.containsChar (':') && juce::CharacterFunctions::isLetter (scheme[0])
           && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

// One row per option: longName is matched exactly after "--", and takesValue decides whether a
// value is read inline or from the next argument.
struct OptionInfo
{
    const char* longName;
    char shortName; // 0: long form only
    bool takesValue;
};

// clang-format off
constexpr OptionInfo optionTable[] = {
    { "output", 'o', true },
    { "preset", 'p', true },
    { "set", 0, true },
    { "state", 0, true },
    { "plugin", 0, true },
    { "sample-rate", 'r', true },
    { "block-size", 'b', true },
    { "channels", 'c', true },
    { "bits", 0, true },
    { "tail", 0, true },
    { "spectrogram", 0, true },
    { "spectrogram-size", 0, true },
    { "max-length", 0, true },
    { "force", 'f', false },
    { "help", 'h', false },
    { "version", 0, false },
};
// clang-format on

const OptionInfo* findLong (const juce::String& name)
{
    // Exact, case-sensitive match: "--Output" is unknown.
    for (const auto& info : optionTable)
        if (name == info.longName)
            return &info;
    return nullptr;
}

// Rows whose shortName is 0 are skipped, so long-only options have no one-letter form.
const OptionInfo* findShort (juce::juce_wchar letter)
{
    for (const auto& info : optionTable)
        if (info.shortName != 0 && letter == static_cast<juce::juce_wchar> (info.shortName))
            return &info;
    return nullptr;
}

// A factory program by its index from 0, or by its name ignoring case, spaces, dashes and underscores.
std::optional<int> presetIndexFor (const juce::String& wanted)
{
    // Names come in factory order, so a name's position is also its program number.
    const auto names = factoryPresetNames();

    // Compared as text first, so that no number of digits can wrap around into range.
    if (wanted.containsOnly ("0123456789"))
    {
        // Leading zeros are cut before the length test: "007" becomes "7", and "0" becomes empty,
        // whose getIntValue is 0, so index 0. At most nine digits keeps getIntValue from
        // overflowing; "99999999999" fails on length alone.
        const auto digits = wanted.trimCharactersAtStart ("0");
        if (digits.length() <= 9 && digits.getIntValue() < names.size())
            return digits.getIntValue();
        return std::nullopt;
    }

    // Case, spaces, dashes and underscores are dropped on both sides: "Cloud-Pad", "cloud pad" and
    // "cloud_pad" all compare as "cloudpad".
    const auto comparable = [] (const juce::String& name) { return name.toLowerCase().removeCharacters (" -_"); };
    for (int index = 0; index < names.size(); ++index)
        if (comparable (names[index]) == comparable (wanted))
            return index;
    return std::nullopt;
}

// Applies one option's value; returns an error sentence or nothing.
juce::String applyOption (const juce::String& name, const juce::String& value, RenderOptions& options,
                          const juce::File& workingDirectory)
{
    using namespace render_limits;
    // Every file option goes through here, so each path is resolved against the given working
    // directory and its typed text is passed to rememberTypedPath together with the resolved file.
    const auto fileFrom = [&] (const juce::String& path)
    {
        const auto file = workingDirectory.getChildFile (path);
        rememberTypedPath (file, path);
        return file;
    };
    const auto notANumber = [&] { return "--" + name + " value " + quoted (value) + " is not a number."; };

    // Only the file options are checked for an empty value; getChildFile with an empty path would
    // return the working directory itself.
    if ((name == "output" || name == "spectrogram" || name == "plugin" || name == "state") && value.isEmpty())
        return "--" + name + " needs a file name, not an empty string.";

    if (name == "output")
    {
        // "-" chooses standard output and clears output, so a later "-o -" undoes an earlier file
        // name and the reverse; the last one given wins.
        options.writesToStandardOutput = value == "-";
        options.output = options.writesToStandardOutput ? juce::File() : fileFrom (value);
    }
    else if (name == "state")
        options.state = fileFrom (value);
    else if (name == "spectrogram")
        options.spectrogram = fileFrom (value);
    else if (name == "plugin")
        options.plugin = hasUriScheme (value) ? RenderOptions::PluginChoice { {}, value }
                                              : RenderOptions::PluginChoice { fileFrom (value), {} };
    else if (name == "preset")
    {
        if (value.trim().isEmpty())
            return "--preset needs a preset name or index.";
        // "all" is tested before any name lookup and in any case, so "ALL" renders every preset
        // and leaves presetIndex untouched.
        if (value.equalsIgnoreCase ("all"))
            options.everyPreset = true;
        else if (const auto index = presetIndexFor (value))
            options.presetIndex = *index;
        else
        {
            // The error lists each preset as its index and quoted name, "0 \"...\", 1 \"...\"",
            // for unknownName to show alongside the closest name.
            const auto names = factoryPresetNames();
            juce::StringArray listed;
            for (int i = 0; i < names.size(); ++i)
                listed.add (juce::String (i) + " " + quoted (names[i]));
            return unknownName ("preset", value, names, listed.joinIntoString (", "));
        }
    }
    else if (name == "set")
    {
        // The sentence is returned as readSetting left it; each setting it yields is appended, so
        // repeated --set options keep their command-line order.
        juce::String error;
        if (const auto setting = readSetting (value, error))
            options.settings.push_back (*setting);
        return error;
    }
    else if (name == "sample-rate")
    {
        // "4.41e4" is accepted as 44100; "44100.5" is a number but not whole, so it gets the range
        // sentence, not the not-a-number one.
        const auto rate = parseNumber (value);
        if (! rate)
            return notANumber();
        if (*rate != std::floor (*rate) || *rate < minSampleRate || *rate > maxSampleRate)
            return "the sample rate " + value + " Hz is not supported; use a whole number from " + formatNumber (minSampleRate)
                   + " to " + formatNumber (maxSampleRate) + " Hz.";
        options.sampleRate = *rate;
    }
    else if (name == "block-size")
    {
        // parseNumber runs first to tell "abc" (not a number) from "2.5" or "99999" (a number
        // outside the accepted whole range); the same pattern serves channels and bits.
        if (! parseNumber (value))
            return notANumber();
        const auto size = parseWholeNumber (value);
        if (! size || *size < minBlockSize || *size > maxBlockSize)
            return "the block size " + value + " is not supported; use a whole number from " + juce::String (minBlockSize)
                   + " to " + juce::String (maxBlockSize) + ".";
        options.blockSize = *size;
    }
    else if (name == "channels")
    {
        if (! parseNumber (value))
            return notANumber();
        const auto channels = parseWholeNumber (value);
        // Only 1 and 2 pass; "2.0" is whole and is taken as 2.
        if (! channels || (*channels != 1 && *channels != 2))
            return "the channel count " + value + " is not supported; use 1 (mono) or 2 (stereo).";
        options.numChannels = *channels;
    }
    else if (name == "bits")
    {
        if (! parseNumber (value))
            return notANumber();
        const auto bits = parseWholeNumber (value);
        // Only 24 and 32 pass; anything else, whole or not, gets the same sentence.
        if (! bits || (*bits != 24 && *bits != 32))
            return "the bit depth " + value + " is not supported; use 24 (integer) or 32 (float).";
        options.bitsPerSample = *bits;
    }
    else if (name == "tail")
    {
        // An empty tailSeconds is the auto mode, so "auto" resets it rather than storing a number,
        // and a later --tail replaces an earlier one either way.
        if (value == "auto")
        {
            options.tailSeconds.reset();
            return {};
        }
        const auto seconds = parseNumber (value);
        if (! seconds)
            return "--tail value " + quoted (value) + " is neither a number of seconds nor \"auto\".";
        // Zero is allowed (stop right after the last MIDI message); negative or too long values
        // are refused.
        if (*seconds < 0.0 || *seconds > maxFixedTailSeconds)
            return "the tail length " + value + " s is not supported; use 0 to " + formatNumber (maxFixedTailSeconds)
                   + " seconds or \"auto\".";
        options.tailSeconds = *seconds;
    }
    else if (name == "max-length")
    {
        const auto seconds = parseNumber (value);
        if (! seconds)
            return notANumber();
        // Zero is excluded here, unlike the tail: a limit of 0 seconds would refuse every MIDI
        // file.
        if (*seconds <= 0.0 || *seconds > maxMaxLengthSeconds)
            return "the length limit " + value + " s is not supported; use more than 0 and at most "
                   + formatNumber (maxMaxLengthSeconds) + " seconds.";
        options.maxLengthSeconds = *seconds;
    }
    else if (name == "spectrogram-size")
    {
        // "1024x512" splits into "1024" and "512"; with no x the first part is the whole text and
        // the second is empty, so the separator is checked explicitly.
        const auto width = parseWholeNumber (value.upToFirstOccurrenceOf ("x", false, true));
        const auto height = parseWholeNumber (value.fromFirstOccurrenceOf ("x", false, true));
        if (! value.containsChar ('x') || ! width || ! height)
            return "--spectrogram-size needs WIDTHxHEIGHT in pixels (for example 1024x512), not " + quoted (value) + ".";
        if (*width < minSpectrogramWidth || *width > maxSpectrogramWidth || *height < minSpectrogramHeight
            || *height > maxSpectrogramHeight)
            return "the spectrogram size " + value + " is not supported; use " + juce::String (minSpectrogramWidth) + "x"
                   + juce::String (minSpectrogramHeight) + " to " + juce::String (maxSpectrogramWidth) + "x"
                   + juce::String (maxSpectrogramHeight) + " pixels.";
        options.spectrogramWidth = *width;
        options.spectrogramHeight = *height;
    }

    return {};
}
} // namespace

// The names keep the order of Presets::getFactoryPresets, which presetIndexFor relies on for
// program numbers.
juce::StringArray factoryPresetNames()
{
    juce::StringArray names;
    for (const auto& preset : Presets::getFactoryPresets())
        names.add (preset.name);
    return names;
}

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory,
                                    const juce::File& defaultPlugin)
{
    ParsedCommandLine result;
    // The default bundle is set before reading, so a --plugin anywhere replaces it.
    result.options.plugin.bundle = defaultPlugin;

    // The first error is kept, but reading goes on, so that a --help anywhere still shows the help.
    juce::String firstError;
    bool helpWanted = false, versionWanted = false;
    const auto noteError = [&firstError] (const juce::String& message)
    {
        if (firstError.isEmpty())
            firstError = message;
    };

    bool optionsEnded = false;
    bool midiGiven = false;

    for (int index = 0; index < arguments.size(); ++index)
    {
        const auto& argument = arguments[index];

        // Only the first "--" ends the options; another "--" after it is read as a MIDI file name.
        if (! optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        const bool isLong = ! optionsEnded && argument.startsWith ("--");
        // A lone "-" is not an option, since length must exceed 1; it is taken as a MIDI file
        // name.
        const bool isShort = ! optionsEnded && ! isLong && argument.startsWith ("-") && argument.length() > 1;

        if (! isLong && ! isShort)
        {
            // midiGiven is set even when the name was empty, so any further name still counts as a
            // second file.
            if (midiGiven)
                noteError ("only one MIDI file can be rendered at a time, but both "
                           + describe (result.options.midiFile) + " and " + quoted (argument) + " were given.");
            else if (argument.isEmpty())
                noteError ("the MIDI file name is an empty string.");
            else
            {
                result.options.midiFile = workingDirectory.getChildFile (argument);
                rememberTypedPath (result.options.midiFile, argument);
            }
            midiGiven = true;
            continue;
        }

        const OptionInfo* info = nullptr;
        std::optional<juce::String> inlineValue;

        if (isLong)
        {
            // "--preset=Slow Dust" gives the name "preset" and the value "Slow Dust"; "--preset="
            // gives an empty inline value instead of taking the next argument.
            const auto body = argument.substring (2);
            info = findLong (body.upToFirstOccurrenceOf ("=", false, false));
            if (body.containsChar ('='))
                inlineValue = body.fromFirstOccurrenceOf ("=", false, false);
        }
        else
        {
            // Only the letter after the dash is looked up and the rest becomes its value, so flags
            // do not bundle: "-fh" is force with the value "h" and is refused.
            info = findShort (argument[1]);
            if (argument.length() > 2)
                inlineValue = argument.substring (2); // "-ofile.wav", as getopt reads it
        }

        if (info == nullptr)
        {
            // The quoted option is cut at '=', so a wrong "--ouput=x.wav" is shown as "--ouput".
            noteError ("unknown option " + quoted (argument.upToFirstOccurrenceOf ("=", false, false))
                       + " (see --help; put -- before a file name that starts with a dash).");
            continue;
        }

        const juce::String name { info->longName };

        if (! info->takesValue)
        {
            // A flag given an inline value is an error even when the flag itself is known.
            if (inlineValue)
                noteError ("--" + name + " takes no value.");
            else if (name == "force")
                result.options.force = true;
            else if (name == "help")
                helpWanted = true;
            else if (name == "version")
                versionWanted = true;
            continue;
        }

        juce::String value;
        if (inlineValue)
            value = *inlineValue;
        else if (index + 1 < arguments.size())
            value = arguments[++index]; // taken as it is, even when it starts with a dash: "-o -h" names a file "-h"
        else
        {
            // A value option as the last argument has nothing to take.
            noteError ("--" + name + " needs a value.");
            continue;
        }

        if (const auto error = applyOption (name, value, result.options, workingDirectory); error.isNotEmpty())
            noteError (error);
    }

    const auto fail = [&result] (const juce::String& message)
    {
        result.action = ParsedCommandLine::Action::fail;
        result.error = message;
        return result;
    };

    // Help beats version, and both beat any noted error: "--bogus --help" shows the help.
    if (helpWanted || versionWanted)
    {
        result.action = helpWanted ? ParsedCommandLine::Action::showHelp : ParsedCommandLine::Action::showVersion;
        return result;
    }
    if (firstError.isNotEmpty())
        return fail (firstError);

    const auto& options = result.options;

    // These checks run after the loop, so the order of options on the command line does not change
    // their outcome.
    if (options.output == juce::File() && ! options.writesToStandardOutput)
        return fail ("no output file was given; name one with --output FILE.wav (or - for standard output).");

    if (! options.writesToStandardOutput && ! options.output.hasFileExtension (".wav"))
        return fail ("the output " + describe (options.output)
                     + " is not named .wav; the tool writes WAV audio only (to FILE.wav, or with -o - to standard output).");

    if (options.spectrogram != juce::File() && ! options.spectrogram.hasFileExtension (".png"))
        return fail ("the spectrogram " + describe (options.spectrogram)
                     + " is not named .png; the tool draws spectrograms as PNG images only (FILE.png).");

    // Each preset would need its own file, so "--preset all" with "-o -" is refused before any
    // rendering.
    if (options.writesToStandardOutput && options.rendersEveryPreset())
        return fail ("--preset all writes one file per preset and cannot write them all to standard output; name a FILE.wav.");

    result.action = ParsedCommandLine::Action::render;
    return result;
}

juce::String helpText()
{
    using namespace render_limits;

    // Limits and defaults are written in from render_limits, and the default length limit from a
    // default-built RenderOptions, through formatNumber, so the help shows the numbers applyOption
    // checks against.
    juce::String text;
    text << "Usage: ondrel-render [OPTIONS] --output FILE.wav|- [--] [MIDI-FILE]\n"
            "\n"
            "Plays a standard MIDI file (all tracks, with its tempo map; in format 2 each track in turn, with\n"
            "its own) through the instrument's VST3 or LV2 plug-in and writes what it hears to a WAV file.\n"
            "Without a MIDI file it plays a built-in demo phrase: three overlapping notes, then a five-note\n"
            "chord, 6 seconds in all.\n"
            "\n"
            "Options:\n"
            "  -o, --output FILE.wav|-     where to write the audio (required); - writes the WAV to standard\n"
            "                              output, for a pipe: ondrel-render song.mid -o - | aplay\n"
            "  -f, --force                 replace FILE.wav (and the spectrogram) if they exist\n"
            "  -p, --preset NAME|INDEX|all start from a factory preset, by name (case, spaces and dashes\n"
            "                              do not matter: \"cloud-pad\") or by its program number below; \"all\"\n"
            "                              renders each in turn into FILE-<preset>.wav (FILE-cloud-pad.wav, ...)\n"
            "      --state FILE.zevev      start from a saved sound: the plug-in's state, as the app's\n"
            "                              Options menu saves it; a preset and --set apply after it\n"
            "      --set ID=VALUE          set a parameter as its value box reads typed text (\"90 ms\", \"90ms\",\n"
            "                              \"0.09 s\", \"30 %\", \"-9 dB\", \"25 /s\", or a bare number in the unit\n"
            "                              the box shows), after the state and the preset; repeatable\n"
            "      --plugin PATH|URI       the VST3 or LV2 bundle to play, exactly that one, or an installed\n"
            "                              LV2 plug-in's URI (default: $ONDREL_RENDER_PLUGIN, else the VST3\n"
            "                              bundle installed beside the tool, in ~/.vst3 or in /usr/lib/vst3)\n"
            "  -r, --sample-rate HZ        "
         << formatNumber (minSampleRate) << " to " << formatNumber (maxSampleRate)
         << " (default 48000)\n"
            "  -b, --block-size N          samples per processing block, "
         << minBlockSize << " to " << maxBlockSize
         << " (default 512)\n"
            "  -c, --channels N            1 (mono) or 2 (stereo, default)\n"
            "      --bits 24|32            24-bit integer (default) or 32-bit float WAV\n"
            "      --tail SECONDS|auto     how long to keep rendering after the last MIDI message (note-off,\n"
            "                              pedal, controller), 0 to "
         << formatNumber (maxFixedTailSeconds)
         << " s; auto (the default) stops once the output\n"
            "                              has stayed below "
         << formatNumber (silenceThresholdDb) << " dBFS for " << formatNumber (silenceSeconds * 1000.0) << " ms, and after "
         << formatNumber (maxTailSeconds)
         << " s at the latest\n"
            "      --max-length SECONDS    refuse MIDI files that play for longer (default "
         << formatNumber (RenderOptions().maxLengthSeconds) << ", at most " << formatNumber (maxMaxLengthSeconds)
         << ")\n"
            "      --spectrogram FILE.png  also draw a spectrogram: time across, log frequency up, dB colour\n"
            "      --spectrogram-size WxH  its size in pixels (default 1024x512, "
         << minSpectrogramWidth << "x" << minSpectrogramHeight << " to " << maxSpectrogramWidth << "x" << maxSpectrogramHeight
         << ")\n"
            "  -h, --help                  show this text\n"
            "      --version               show the version\n"
            "\n"
            "Values may follow an option as the next argument or after '=' (--preset=Shimmer); the next\n"
            "argument is taken as the value even when it starts with a dash. Put -- before a MIDI file name\n"
            "that starts with a dash. Progress is drawn on standard error when a render takes longer than a\n"
            "second; a one-line summary per file goes to standard output, or to standard error with -o -.\n"
            "\n"
            "The audio is written as it is rendered, to a temporary file beside FILE.wav that is renamed when\n"
            "complete, so an interrupted render never leaves a partial file under that name; a file that\n"
            "appears under the name meanwhile is never replaced without --force, and the MIDI file or saved\n"
            "state being read is never written over. Exit status: 0 on success, 1 when rendering fails\n"
            "(missing, unreadable or damaged files, unwritable output), 2 when the command line itself is\n"
            "wrong (an unknown option, preset or parameter, a value that is not one, -o - onto a terminal\n"
            "or a closed standard output), 128 + the signal when stopped by one: 130 for Ctrl-C (SIGINT),\n"
            "143 for SIGTERM, 129 for SIGHUP (the terminal closed).\n";
    return text;
}
