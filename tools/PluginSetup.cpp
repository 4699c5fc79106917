#include "PluginSetup.h"

#include "Messages.h"

#include <cmath>
#include <cstdio>

namespace
{
juce::String normalisedName (const juce::String& name)
{
    return name.toLowerCase().removeCharacters (" -_");
}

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

juce::String knownParameterIds (juce::AudioPluginInstance& instance)
{
    juce::StringArray ids;
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        {
            const auto guess = parameter->getName (256).toLowerCase().removeCharacters (" ");
            if (hosted->getParameterID() == vst3IdFor (guess))
                ids.add (guess);
        }
    return ids.joinIntoString (", ");
}

// The command line reads --plugin as a path, so a URI arrives as the working directory joined with
// "https:/host/..."; this recovers the URI from it.
juce::String lv2UriWithin (const juce::File& plugin)
{
    const auto path = plugin.getFullPathName();
    for (const auto* scheme : { "http:/", "https:/" })
        if (const auto start = path.indexOf (juce::String ("/") + scheme); start >= 0)
            return path.substring (start + 1).replaceFirstOccurrenceOf (":/", "://").replace (":///", "://");
    return {};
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

// LV2 hosts find plug-ins by URI in their search path and use the first bundle that declares one;
// the bundle asked for joins the end of that path.
juce::String findLv2Plugin (juce::LV2PluginFormat& format, const RenderOptions& options, juce::OwnedArray<juce::PluginDescription>& types)
{
    auto uri = lv2UriWithin (options.plugin);
    const bool byUri = uri.isNotEmpty();
    if (! byUri)
    {
        if (! options.plugin.isDirectory())
            return "the plug-in " + describe (options.plugin) + " does not exist.";

        const auto uris = lv2PluginUrisIn (options.plugin);
        if (uris.isEmpty())
            return describe (options.plugin) + " is not an LV2 bundle: its manifest.ttl names no plug-in.";
        uri = uris[0];

        format.findAllTypesForFile (types, uri);
        const auto folder = options.plugin.getParentDirectory();
        const auto scannedAlready = format.getDefaultLocationsToSearch().isFileInPath (options.plugin, false);
        if (! types.isEmpty() && ! scannedAlready)
            std::fprintf (stderr, "ondrel-render: another installed bundle also provides <%s>; LV2 hosts, and this "
                                  "tool, play the first one in the LV2 search path.\n", uri.toRawUTF8());
        types.clear();
        format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false);
    }

    format.findAllTypesForFile (types, uri);
    if (types.isEmpty())
        return "no LV2 plug-in <" + uri + "> is " + (byUri ? juce::String ("installed.") : "in " + describe (options.plugin) + ".");
    return {};
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const RenderOptions& options, juce::String& error)
{
    const bool isLv2 = options.plugin.hasFileExtension (".lv2") || lv2UriWithin (options.plugin).isNotEmpty();

    if (! isLv2 && ! options.plugin.exists())
    {
        error = "the plug-in " + describe (options.plugin) + " does not exist.";
        return nullptr;
    }

    // Only the format in use is created: the LV2 one reads every installed bundle when it starts.
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;

    if (isLv2)
    {
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        error = findLv2Plugin (*lv2, options, types);
        if (error.isNotEmpty())
            return nullptr;
        format = std::move (lv2);
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (types, options.plugin.getFullPathName());

        if (types.isEmpty())
        {
            error = describe (options.plugin) + " is not a VST3 plug-in that can be loaded.";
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
    {
        error = "could not start the plug-in in " + describe (options.plugin) + (reason.isEmpty() ? "" : " (" + reason + ")") + ".";
        return nullptr;
    }

    if (instance->getBusCount (false) == 0)
    {
        error = describe (options.plugin) + " has no audio output to render.";
        return nullptr;
    }

    auto layout = instance->getBusesLayout();
    layout.outputBuses.getReference (0) = options.numChannels == 1 ? juce::AudioChannelSet::mono()
                                                                   : juce::AudioChannelSet::stereo();
    if (! instance->setBusesLayout (layout))
    {
        error = "the plug-in in " + describe (options.plugin) + " cannot play in "
                + (options.numChannels == 1 ? "mono" : "stereo") + ".";
        return nullptr;
    }

    return instance;
}

juce::Result choosePreset (juce::AudioPluginInstance& instance, const juce::String& wanted)
{
    const int count = instance.getNumPrograms();
    int index = -1;

    if (wanted.containsOnly ("0123456789"))
        index = wanted.getIntValue() < count ? wanted.getIntValue() : -1;
    else
        for (int i = 0; i < count; ++i)
            if (normalisedName (instance.getProgramName (i)) == normalisedName (wanted))
                index = i;

    if (index < 0)
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add (juce::String (i) + " " + quoted (instance.getProgramName (i)));
        return juce::Result::fail ("unknown preset " + quoted (wanted) + "; "
                                   + (count == 0 ? juce::String ("the plug-in has none.")
                                                 : "the plug-in has " + names.joinIntoString (", ") + "."));
    }

    // JUCE's VST3 wrapper ignores a change to the program it believes is current, and a fresh
    // instance believes it is on program 0 without having applied it; step through another first.
    if (index == instance.getCurrentProgram() && count > 1)
        instance.setCurrentProgram (index == 0 ? 1 : 0);

    instance.setCurrentProgram (index);
    return juce::Result::ok();
}

juce::Result applySetting (juce::AudioPluginInstance& instance, const RenderOptions::Setting& setting)
{
    auto* parameter = findParameter (instance, setting.id);
    if (parameter == nullptr)
    {
        const auto known = knownParameterIds (instance);
        return juce::Result::fail ("unknown parameter " + quoted (setting.id)
                                   + (known.isEmpty() ? "." : "; the plug-in's parameters are " + known + "."));
    }

    // The plug-in reads a number typed into a host's text box in its own unit and clamps it to the
    // range; the same route gives the value meaning without this tool knowing any range.
    const auto valueFor = [parameter] (double plain) { return parameter->getValueForText (juce::String (plain, 9)); };
    const float normalised = valueFor (setting.value);

    // At an end of the range, find how far inwards the value must move before the plug-in's value
    // moves too. A value at the end itself moves within half the plug-in's snapping interval; one
    // that lay outside must first cover the distance it overshot by.
    const auto overshoot = [&] (double inwards, float end)
    {
        const double farthest = 2.0 * juce::jmax (1.0e9, std::abs (setting.value));
        for (double distance = 1.0e-7; distance < farthest; distance *= 2.0)
            if (valueFor (setting.value + inwards * distance) != end)
                return distance;
        return 0.0; // a parameter that never moves cannot be said to clamp
    };
    constexpr double clampTolerance = 1.0e-3; // in the parameter's unit; above usual snapping intervals
    const bool clamped = (normalised <= 0.0f && overshoot (1.0, normalised) > clampTolerance)
                      || (normalised >= 1.0f && overshoot (-1.0, normalised) > clampTolerance);

    parameter->setValueNotifyingHost (normalised);

    if (clamped)
        std::fprintf (stderr, "ondrel-render: %s is outside the parameter's range; clamped to %s.\n",
                      setting.asWritten.toRawUTF8(), parameter->getText (normalised, 64).toRawUTF8());

    return juce::Result::ok();
}
