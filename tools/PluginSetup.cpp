#include "PluginSetup.h"

#include "Messages.h"
#include "TypedValue.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{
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

// Standard error sent nowhere while it lives: the LV2 host library prints notes there (bundles
// it skips, copies it ignores) that are no message of this tool's.
class StandardErrorSilenced
{
public:
    StandardErrorSilenced()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const int nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0)
            ::dup2 (nowhere, STDERR_FILENO);
        if (nowhere >= 0)
            ::close (nowhere);
    }

    ~StandardErrorSilenced()
    {
        std::fflush (stderr);
        if (saved >= 0)
        {
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
        }
    }

private:
    int saved = -1;
};

// An LV2 host's world reads every bundle in its search path when it starts (~/.lv2 first, then
// /usr/lib/lv2 and /usr/local/lib/lv2) and keeps the first bundle it meets for each URI. To play
// exactly the bundle named, the world starts while HOME names a folder of this tool's whose .lv2
// holds a link to that bundle alone, so it comes first; other copies of the URI in the system
// folders are then the ones skipped, and the user's own ~/.lv2 is not read at all. The folder
// stays while the plug-in lives: the host reads its presets from the bundle when they are chosen.
class Lv2SearchHome
{
public:
    explicit Lv2SearchHome (const juce::File& bundle)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ondrel-render-lv2-", ""))
    {
        const auto link = folder.getChildFile (".lv2").getChildFile (bundle.getFileName());
        linked = folder.getChildFile (".lv2").createDirectory().wasOk() && bundle.createSymbolicLink (link, false);
    }

    ~Lv2SearchHome() { folder.deleteRecursively (false); }

    bool isReady() const { return linked; }

    // Runs `work` while HOME names this folder.
    template <typename Work>
    void whileHome (Work&& work) const
    {
        const auto* previous = std::getenv ("HOME");
        const std::string savedHome = previous != nullptr ? previous : "";
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        work();
        if (previous != nullptr)
            ::setenv ("HOME", savedHome.c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

private:
    juce::File folder;
    bool linked = false;
};

// The LV2 format, started so that it finds the plug-in options.plugin names, and that plug-in's
// description; or an error sentence.
std::unique_ptr<juce::AudioPluginFormat> startLv2 (const RenderOptions::PluginChoice& plugin,
                                                   std::shared_ptr<Lv2SearchHome>& searchHome,
                                                   juce::OwnedArray<juce::PluginDescription>& types, juce::String& error)
{
    auto uri = plugin.uri;
    std::unique_ptr<juce::AudioPluginFormat> format;
    StandardErrorSilenced quiet;

    if (uri.isNotEmpty())
        format = std::make_unique<juce::LV2PluginFormat>();
    else
    {
        const auto uris = lv2PluginUrisIn (plugin.bundle);
        if (uris.isEmpty())
        {
            error = describe (plugin.bundle) + " is not an LV2 bundle: its manifest.ttl names no plug-in.";
            return nullptr;
        }
        uri = uris[0];

        searchHome = std::make_shared<Lv2SearchHome> (plugin.bundle);
        if (! searchHome->isReady())
        {
            error = "cannot make a temporary folder for the LV2 host to find " + describe (plugin.bundle) + " in.";
            return nullptr;
        }
        searchHome->whileHome ([&format] { format = std::make_unique<juce::LV2PluginFormat>(); });
    }

    format->findAllTypesForFile (types, uri);
    if (types.isEmpty())
    {
        error = "no LV2 plug-in <" + uri + "> is "
                + (plugin.uri.isNotEmpty() ? juce::String ("installed.") : "in " + describe (plugin.bundle) + ".");
        return nullptr;
    }
    return format;
}
} // namespace

namespace
{
// The only place that knows plug-in formats: finds one that can open the bundle and starts the
// instrument in it. Everything after works on the generic instance. Returns the instance, or nothing
// with `error` set.
std::unique_ptr<juce::AudioPluginInstance> createInstance (const RenderOptions& options, juce::String& formatName,
                                                           std::shared_ptr<Lv2SearchHome>& searchHome, juce::String& error)
{
    // Only the format in use is created: the LV2 one reads every installed bundle when it starts.
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;

    if (isLv2 (options.plugin))
    {
        format = startLv2 (options.plugin, searchHome, types, error);
        if (format == nullptr)
            return nullptr;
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
    std::unique_ptr<juce::AudioPluginInstance> instance;
    {
        std::optional<StandardErrorSilenced> quiet; // the LV2 host library reads more bundles here
        if (isLv2 (options.plugin))
            quiet.emplace();
        instance = format->createInstanceFromDescription (*type, options.sampleRate, options.blockSize, reason);
    }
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
    std::shared_ptr<Lv2SearchHome> searchHome;
    auto instance = createInstance (options, formatName, searchHome, error);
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

    LoadedPlugin loaded;
    loaded.keptForInstance = std::move (searchHome);
    loaded.instance = std::move (instance);
    loaded.maxEventsPerBlock = maxEventsPerBlockFor (formatName);
    return loaded;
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

juce::Result restoreState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    const auto format = instance.getPluginDescription().pluginFormatName;
    if (format == "VST3")
    {
        // JUCE's VST3 host takes a host-side tree holding the component state in base 64; the
        // plug-in's wrapper hands component bytes without its own trailer to the plug-in as they are.
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
        juce::MemoryBlock hostBytes;
        juce::AudioProcessor::copyXmlToBinary (hostState, hostBytes);
        instance.setStateInformation (hostBytes.getData(), static_cast<int> (hostBytes.getSize()));
        return juce::Result::ok();
    }

    if (format == "LV2")
    {
        // The plug-in's LV2 state is one property, "<plug-in URI>:StateString", holding its bytes
        // in base 64: the instance's own state, with that string replaced.
        juce::MemoryBlock current;
        instance.getStateInformation (current);
        const auto text = current.toString();
        const auto property = text.indexOf (":StateString>");
        const auto open = property < 0 ? -1 : text.indexOfChar (property, '"');
        const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');
        if (close > open && open > property)
        {
            const auto restored = text.substring (0, open + 1) + state.toBase64Encoding() + text.substring (close);
            instance.setStateInformation (restored.toRawUTF8(), static_cast<int> (restored.getNumBytesAsUTF8()));
            return juce::Result::ok();
        }
    }

    return juce::Result::fail ("the plug-in " + quoted (instance.getName()) + " (" + format
                               + ") cannot take a saved sound: its state has no place for one.");
}

juce::Result applySetting (juce::AudioPluginInstance& instance, const RenderOptions::Setting& setting, bool notify)
{
    auto* parameter = findParameter (instance, setting.id);
    if (parameter == nullptr)
        return juce::Result::fail ("the plug-in " + quoted (instance.getName()) + " has no parameter " + quoted (setting.id)
                                   + ".");

    parameter->setValueNotifyingHost (parameter->getValueForText (typedTextWriter (instance, *parameter) (setting.value)));

    if (notify)
        if (const auto notice = settingNotice (setting, parameter->getText (parameter->getValue(), 64)); notice.isNotEmpty())
            std::fprintf (stderr, "ondrel-render: %s\n", notice.toRawUTF8());

    return juce::Result::ok();
}
