#include "PluginSetup.h"

#include "Messages.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

namespace
{
juce::String normalisedName (const juce::String& name) { return name.toLowerCase().removeCharacters (" -_"); }

// Parameters are named by the ID text the plug-in gave them. JUCE's VST3 wrapper turns that text
// into the VST3 parameter number by hashing it, so the same hash finds it from the host side.
juce::String vst3IdFor (const juce::String& idText)
{
    return juce::String (static_cast<juce::uint32> (idText.hashCode()) & 0x7fffffffu);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idText)
{
    const auto vst3Id = vst3IdFor (idText);
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == vst3Id)
                return parameter;

    // A plug-in from another framework: fall back to the name the host shows.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256).equalsIgnoreCase (idText))
            return parameter;

    return nullptr;
}

// The ID text a parameter answers to: the plug-in's own when its name, lower case without spaces,
// hashes to the parameter's number (the usual way of naming them), else the name the host shows.
juce::String parameterIdText (juce::AudioProcessorParameter& parameter)
{
    const auto guess = parameter.getName (256).toLowerCase().removeCharacters (" ");
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        if (const auto id = hosted->getParameterID(); id == vst3IdFor (guess) || id.endsWith (":" + guess))
            return guess;
    return parameter.getName (256);
}

// The plug-in's own parameters, as a host offers them for automation. Plug-in wrappers add more:
// hidden stand-ins for MIDI controllers (not automatable), the bypass switch, and a program
// selector, which shows the first and last program's names at its ends and is --preset's job.
bool isListed (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& parameter)
{
    const int programs = instance.getNumPrograms();
    const bool isProgramSelector = programs > 1 && parameter.getText (0.0f, 64) == instance.getProgramName (0)
                                   && parameter.getText (1.0f, 64) == instance.getProgramName (programs - 1);
    return parameter.isAutomatable() && &parameter != instance.getBypassParameter() && ! isProgramSelector;
}

juce::String knownParameterIds (juce::AudioPluginInstance& instance)
{
    juce::StringArray ids;
    for (auto* parameter : instance.getParameters())
        if (isListed (instance, *parameter))
            ids.add (parameterIdText (*parameter));
    return ids.joinIntoString (", ");
}

// The plug-in as messages name it: its bundle's path, or its URI in angle brackets.
juce::String named (const RenderOptions::PluginChoice& plugin)
{
    return plugin.uri.isNotEmpty() ? "<" + plugin.uri + ">" : describe (plugin.bundle);
}

// The plug-ins an LV2 bundle declares in its manifest: each subject given the type lv2:Plugin.
juce::StringArray lv2PluginUrisIn (const juce::File& bundle)
{
    juce::StringArray uris;
    juce::String subject;
    for (const auto& line : juce::StringArray::fromLines (bundle.getChildFile ("manifest.ttl").loadFileAsString()))
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWithChar ('<') && trimmed.endsWithChar ('>'))
            subject = trimmed.substring (1, trimmed.length() - 1);
        else if (trimmed.startsWith ("a lv2:Plugin") && subject.isNotEmpty())
            uris.addIfNotAlreadyThere (subject);
    }
    return uris;
}

bool isLv2 (const RenderOptions::PluginChoice& plugin)
{
    return plugin.uri.isNotEmpty() || plugin.bundle.hasFileExtension (".lv2");
}

// LV2 hosts find plug-ins by URI in their search path and use the first bundle that declares one;
// the bundle asked for joins the end of that path.
juce::String findLv2Plugin (juce::LV2PluginFormat& format, const RenderOptions::PluginChoice& plugin,
                            juce::OwnedArray<juce::PluginDescription>& types)
{
    auto uri = plugin.uri;
    const bool byUri = uri.isNotEmpty();
    if (! byUri)
    {
        const auto uris = lv2PluginUrisIn (plugin.bundle);
        if (uris.isEmpty())
            return describe (plugin.bundle) + " is not an LV2 bundle: its manifest.ttl names no plug-in.";
        uri = uris[0];

        format.findAllTypesForFile (types, uri);
        const auto folder = plugin.bundle.getParentDirectory();
        const auto scannedAlready = format.getDefaultLocationsToSearch().isFileInPath (plugin.bundle, false);
        if (! types.isEmpty() && ! scannedAlready)
            std::fprintf (stderr,
                          "ondrel-render: another installed bundle also provides <%s>; LV2 hosts, and this "
                          "tool, play the first one in the LV2 search path.\n",
                          uri.toRawUTF8());
        types.clear();
        format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false);
    }

    format.findAllTypesForFile (types, uri);
    if (types.isEmpty())
        return "no LV2 plug-in <" + uri + "> is "
               + (byUri ? juce::String ("installed.") : "in " + describe (plugin.bundle) + ".");
    return {};
}
} // namespace

namespace
{
// The only place that knows plug-in formats: finds one that can open the bundle and starts the
// instrument in it. Everything after works on the generic instance. Returns the instance, or nothing
// with `error` set.
std::unique_ptr<juce::AudioPluginInstance> createInstance (const RenderOptions& options, juce::String& formatName,
                                                           juce::String& error)
{
    // Only the format in use is created: the LV2 one reads every installed bundle when it starts.
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;

    if (isLv2 (options.plugin))
    {
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        error = findLv2Plugin (*lv2, options.plugin, types);
        if (error.isNotEmpty())
            return nullptr;
        format = std::move (lv2);
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (types, options.plugin.bundle.getFullPathName());

        if (types.isEmpty())
        {
            error = describe (options.plugin.bundle) + " is not a VST3 plug-in that can be loaded.";
            return nullptr;
        }
    }

    const auto* type = types.getFirst();
    for (const auto* candidate : types)
        if (candidate->isInstrument)
        {
            type = candidate;
            break;
        }

    juce::String reason;
    auto instance = format->createInstanceFromDescription (*type, options.sampleRate, options.blockSize, reason);
    if (instance == nullptr)
        error = "could not start the plug-in in " + named (options.plugin) + (reason.isEmpty() ? "" : " (" + reason + ")") + ".";
    formatName = type->pluginFormatName;
    return instance;
}

// JUCE's VST3 host passes the first 2048 events of a block and drops the rest, as Steinberg's
// validator demands. Other formats get a cautious figure: an LV2 host's 8 KB event port holds
// about 340 three-byte messages.
int maxEventsPerBlockFor (const juce::String& formatName) { return formatName == "VST3" ? 2048 : 256; }
} // namespace

LoadedPlugin loadPlugin (const RenderOptions& options, juce::String& error)
{
    // An LV2 bundle is a folder; a URI is looked up when the format starts.
    const auto& bundle = options.plugin.bundle;
    if (options.plugin.uri.isEmpty() && ! (isLv2 (options.plugin) ? bundle.isDirectory() : bundle.exists()))
    {
        error = "the plug-in " + describe (bundle) + " does not exist.";
        return {};
    }

    juce::String formatName;
    auto instance = createInstance (options, formatName, error);
    if (instance == nullptr)
        return {};

    if (instance->getBusCount (false) == 0)
    {
        error = named (options.plugin) + " has no audio output to render.";
        return {};
    }

    auto layout = instance->getBusesLayout();
    layout.outputBuses.getReference (0) =
        options.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! instance->setBusesLayout (layout))
    {
        error = "the plug-in in " + named (options.plugin) + " cannot play in " + (options.numChannels == 1 ? "mono" : "stereo")
                + ".";
        return {};
    }

    return { std::move (instance), maxEventsPerBlockFor (formatName) };
}

int findPreset (juce::AudioPluginInstance& instance, const juce::String& wanted, juce::String& error)
{
    const int count = instance.getNumPrograms();
    int index = -1;

    // Compared as text first, so that no number of digits can wrap around into range.
    if (wanted.containsOnly ("0123456789"))
    {
        const auto digits = wanted.trimCharactersAtStart ("0");
        if (digits.length() <= 9 && digits.getIntValue() < count)
            index = digits.getIntValue();
    }
    else
        for (int i = 0; i < count; ++i)
            if (normalisedName (instance.getProgramName (i)) == normalisedName (wanted))
                index = i;

    if (index < 0)
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add (juce::String (i) + " " + quoted (instance.getProgramName (i)));
        error = "unknown preset " + quoted (wanted) + "; "
                + (count == 0 ? juce::String ("the plug-in has none.") : "the plug-in has " + names.joinIntoString (", ") + ".");
    }
    return index;
}

void selectPreset (juce::AudioPluginInstance& instance, int index)
{
    // JUCE's VST3 wrapper ignores a change to the program it believes is current, and a fresh
    // instance believes it is on program 0 without having applied it; step through another first.
    // An LV2 host loads a preset whenever asked, and a step there would leave behind what the other
    // preset sets and this one does not.
    const bool isVst3 = instance.getPluginDescription().pluginFormatName == "VST3";
    if (isVst3 && index == instance.getCurrentProgram() && instance.getNumPrograms() > 1)
        instance.setCurrentProgram (index == 0 ? 1 : 0);

    instance.setCurrentProgram (index);
}

int presetIndexIn (juce::AudioPluginInstance& instance, const juce::String& name, int planned)
{
    if (instance.getProgramName (planned) == name)
        return planned;

    for (int index = 0; index < instance.getNumPrograms(); ++index)
        if (instance.getProgramName (index) == name)
            return index;

    return planned;
}

juce::String presetFileName (const juce::String& presetName)
{
    juce::String name;
    for (auto character : presetName.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (character))
            name << juce::String::charToString (character);
        else if (name.isNotEmpty() && ! name.endsWithChar ('-'))
            name << "-";
    }
    name = name.trimCharactersAtEnd ("-");
    return name.isEmpty() ? juce::String ("preset") : name;
}

// How a plain value is written so that the plug-in's text box reads it back as that value. The
// VST3 plug-in reads typed text in the unit its value text shows ("30 %", "90 ms", "-9.0 dB"), so
// the value goes with the unit of its own kind: a fraction as percent, seconds as seconds. An LV2
// host reads the bare number itself, in the unit of the plug-in's declared range.
std::function<juce::String (double)> typedTextWriter (juce::AudioPluginInstance& instance,
                                                      juce::AudioProcessorParameter& parameter)
{
    const auto bare = [] (double plain) { return juce::String (plain, 9); };
    if (instance.getPluginDescription().pluginFormatName != "VST3")
        return bare;

    // The unit follows the number in the text the plug-in shows for the current value.
    const auto unit = parameter.getText (parameter.getValue(), 64).trim().trimCharactersAtStart ("+-0123456789.").trim();
    if (unit == "%")
        return [bare] (double plain) { return bare (plain * 100.0) + " %"; };
    if (unit == "ms" || unit == "s")
        return [bare] (double plain) { return bare (plain) + " s"; };
    if (unit.isEmpty())
        return bare;
    return [bare, unit] (double plain) { return bare (plain) + " " + unit; };
}

juce::Result applySetting (juce::AudioPluginInstance& instance, const RenderOptions::Setting& setting, bool notify)
{
    auto* parameter = findParameter (instance, setting.id);
    if (parameter == nullptr)
    {
        const auto known = knownParameterIds (instance);
        return juce::Result::fail ("unknown parameter " + quoted (setting.id)
                                   + (known.isEmpty() ? "." : "; the plug-in's parameters are " + known + "."));
    }

    // The plug-in reads a number typed into a host's text box and clamps it to the range; the same
    // route gives the value meaning without this tool knowing any range.
    const auto writePlain = typedTextWriter (instance, *parameter);
    const auto valueFor = [parameter, &writePlain] (double plain) { return parameter->getValueForText (writePlain (plain)); };
    const float normalised = valueFor (setting.value);

    // Walking inwards from `from`, which maps to `level`: the last plain value that still maps to
    // `level`, and a value just past it, found to the 1e-9 the text carries.
    struct Edge
    {
        double last, past;
    };
    const auto edgeInwards = [&] (double from, double inwards, float level) -> std::optional<Edge>
    {
        const double farthest = 2.0 * juce::jmax (1.0e9, std::abs (from));
        Edge edge { from, from };
        for (double distance = 1.0e-9;; distance *= 2.0)
        {
            if (distance > farthest)
                return std::nullopt; // a parameter that never moves cannot be said to clamp
            edge.past = from + inwards * distance;
            if (valueFor (edge.past) != level)
                break;
            edge.last = edge.past;
        }
        for (int step = 0; step < 64 && std::abs (edge.past - edge.last) > 1.0e-9; ++step)
        {
            const double middle = 0.5 * (edge.last + edge.past);
            (valueFor (middle) == level ? edge.last : edge.past) = middle;
        }
        return edge;
    };

    // The plug-in snaps values to its steps, so the end value itself lies half a step beyond the
    // edge where its normalised value changes; the next edge inwards gives the step. Its snapping
    // runs in single precision, which blurs the edges by a few millionths of the range, so a value
    // beyond the end by more than a quarter step (or, without steps, by more than that blur) was
    // clamped; one within it is the end as far as the plug-in can tell.
    const auto outsideRange = [&] (double inwards, float end)
    {
        const auto first = edgeInwards (setting.value, inwards, end);
        if (! first)
            return false;
        const auto second = edgeInwards (first->past, inwards, valueFor (first->past));
        const double step = second ? std::abs (second->last - first->last) : 0.0;
        const double rangeEnd = first->last - inwards * step / 2.0;
        const double tolerance =
            juce::jmax (step / 4.0, 4.0 * std::numeric_limits<float>::epsilon() * juce::jmax (1.0, std::abs (rangeEnd)));
        return (setting.value - rangeEnd) * -inwards > tolerance;
    };

    const bool clamped =
        (normalised <= 0.0f && outsideRange (1.0, normalised)) || (normalised >= 1.0f && outsideRange (-1.0, normalised));

    parameter->setValueNotifyingHost (normalised);

    if (clamped && notify)
        std::fprintf (stderr, "ondrel-render: %s is outside the parameter's range; clamped to %s.\n",
                      setting.asWritten.toRawUTF8(), parameter->getText (normalised, 64).toRawUTF8());

    return juce::Result::ok();
}

juce::String describePlugin (juce::AudioPluginInstance& instance)
{
    juce::String text;
    text << "Parameters of " << instance.getName()
         << " for --set, by ID, as plain numbers in their own units: grains per second,\n"
            "seconds (also where the plug-in shows ms), 0 to 1 where it shows %, dB. Values outside the\n"
            "range are clamped, with a notice. Ranges and defaults as the plug-in shows them:\n";

    for (auto* parameter : instance.getParameters())
    {
        if (! isListed (instance, *parameter))
            continue;
        const auto id = parameterIdText (*parameter);
        text << "  " << id.paddedRight (' ', 10)
             << (parameter->getText (0.0f, 32) + " to " + parameter->getText (1.0f, 32)).paddedRight (' ', 21) << " "
             << "default " << parameter->getText (parameter->getDefaultValue(), 32) << "\n";
    }

    text << "\nFactory presets (and their names in files for --preset all):\n";
    for (int index = 0; index < instance.getNumPrograms(); ++index)
        text << "  " << index << " \"" << instance.getProgramName (index) << "\" ("
             << presetFileName (instance.getProgramName (index)) << ")\n";
    if (instance.getNumPrograms() == 0)
        text << "  none\n";
    return text;
}
