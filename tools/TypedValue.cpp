#include "TypedValue.h"

#include "Messages.h"
#include "NearestName.h"
#include "Params.h"

#include <cmath>
#include <cstdlib>

namespace
{
struct UnitExample
{
    const char* unit;
    const char* example; // a value inside every range that uses the unit
};

// Each unit a value box shows, in the order a message names them.
constexpr UnitExample units[] = { { "/s", "25 /s" }, { "ms", "90 ms" }, { "s", "1.5 s" }, { "%", "30 %" }, { "dB", "-9 dB" } };

bool takesUnit (const juce::String& id, const char* unit)
{
    return Params::plainValueFromText (id, juce::String ("1 ") + unit).has_value();
}

// The typed text with its leading number moved by `fraction` of itself (or of 1, near zero). Only
// called on text the plug-in has read, which starts with a plain decimal number.
juce::String withNumberMoved (const juce::String& text, double fraction)
{
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double number = std::strtod (utf8.c_str(), &end);
    const double moved = number + fraction * juce::jmax (1.0, std::abs (number));
    return juce::String::formatted ("%.17g", moved) + juce::String::fromUTF8 (end);
}

// The plug-in clamps silently. A value that was clamped stays where it is when its number moves a
// little either way; a value inside the range, or exactly at an end, moves on at least one side.
bool wasClamped (const juce::String& id, const juce::String& text, float value)
{
    constexpr double nudge = 1.0e-6; // relative; well above a float's resolution
    const auto below = Params::plainValueFromText (id, withNumberMoved (text, -nudge));
    const auto above = Params::plainValueFromText (id, withNumberMoved (text, nudge));
    return below == value && above == value;
}
} // namespace

juce::StringArray parameterIds()
{
    juce::StringArray ids;
    for (const auto* id : Params::allIds)
        ids.add (id);
    return ids;
}

juce::String unitsOf (const juce::String& id)
{
    juce::StringArray taken;
    for (const auto& unit : units)
        if (takesUnit (id, unit.unit))
            taken.add (unit.unit);
    return taken.joinIntoString (" or ");
}

std::optional<RenderOptions::Setting> readSetting (const juce::String& argument, juce::String& error)
{
    const auto typedId = argument.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = argument.fromFirstOccurrenceOf ("=", false, false);

    if (! argument.containsChar ('=') || typedId.isEmpty())
    {
        error = "--set needs ID=VALUE (for example size=90ms), not " + quoted (argument) + ".";
        return std::nullopt;
    }

    // IDs are lower-case words; "Size" names size as well.
    const auto ids = parameterIds();
    const auto index = ids.indexOf (typedId, true);
    if (index < 0)
    {
        error = unknownName ("parameter", typedId, ids, ids.joinIntoString (", "));
        return std::nullopt;
    }
    const auto id = ids[index];

    const auto value = Params::plainValueFromText (id, text);
    if (! value)
    {
        juce::String example;
        for (const auto& unit : units)
            if (example.isEmpty() && takesUnit (id, unit.unit))
                example = id + "=" + juce::String (unit.example).removeCharacters (" ");
        error = "the value " + quoted (text) + " given for " + id + " is not a number in " + unitsOf (id) + "; write it as "
                + quoted (example) + ", with or without the unit.";
        return std::nullopt;
    }

    RenderOptions::Setting setting;
    setting.id = id;
    setting.value = *value;
    setting.clamped = wasClamped (id, text, *value);
    setting.asWritten = argument;
    if (const auto* unit = Params::unitOfBareTime (id, text))
    {
        setting.bareNumber = text.trim();
        setting.bareUnit = unit;
    }
    return setting;
}

juce::String settingNotice (const RenderOptions::Setting& setting, const juce::String& shown)
{
    const auto clamped = "outside the parameter's range; clamped to " + shown;
    if (setting.bareUnit.isEmpty())
        return setting.clamped ? setting.asWritten + " is " + clamped + "." : juce::String();

    const bool inSeconds = setting.bareUnit == "s";
    const auto readAs = setting.id + ": " + quoted (setting.bareNumber) + " read as " + setting.bareNumber + " " + setting.bareUnit;
    const auto otherWay = "write " + quoted (setting.bareNumber + (inSeconds ? "ms" : "s")) + " for "
                          + (inSeconds ? "milliseconds" : "seconds");
    if (setting.clamped)
        return readAs + ", " + clamped + " (" + otherWay + ").";
    return readAs + "; " + otherWay + ".";
}
