#include "Params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

namespace
{
// Values reach the text functions snapped to the 0.0001 grid in single precision, so a default of
// 0.3 arrives as 0.29999998. Truncating that would show "29 %". The tolerance is added in display
// units before truncation; it is a tenth of one parameter step or less, so a value one step below
// a boundary still shows the lower text.
constexpr double rateTolerance = 0.00001;  // grains per second (step 0.0001)
constexpr double msTolerance = 0.01;       // milliseconds (step 0.1 ms)
constexpr double percentTolerance = 0.001; // percent (step 0.01 %)

int truncateWithTolerance (float displayValue, double tolerance)
{
    const auto widened = static_cast<double> (displayValue);
    return static_cast<int> (widened >= 0.0 ? widened + tolerance : widened - tolerance);
}

using TextFunction = juce::String (*) (float, int);

enum class Unit
{
    rate,
    time,
    percent,
    decibel
};

struct Definition
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue, skew;
    Unit unit;
};

// The nine parameters in the order hosts list them. The unit picks the value text and how typed
// text is read back.
constexpr Definition definitions[] = {
    { Params::ids::density, "Density", 2.0f, 80.0f, 25.0f, 0.4f, Unit::rate },
    { Params::ids::size, "Size", 0.02f, 0.3f, 0.09f, 0.5f, Unit::time },
    { Params::ids::spray, "Spray", 0.0f, 1.0f, 0.3f, 1.0f, Unit::percent },
    { Params::ids::texture, "Texture", 0.0f, 1.0f, 0.5f, 1.0f, Unit::percent },
    { Params::ids::attack, "Attack", 0.01f, 5.0f, 0.3f, 0.3f, Unit::time },
    { Params::ids::release, "Release", 0.01f, 8.0f, 1.0f, 0.3f, Unit::time },
    { Params::ids::space, "Space", 0.0f, 1.0f, 0.35f, 1.0f, Unit::percent },
    { Params::ids::drive, "Drive", 0.0f, 1.0f, 0.1f, 1.0f, Unit::percent },
    { Params::ids::volume, "Volume", -60.0f, 6.0f, -9.0f, 2.5f, Unit::decibel },
};
static_assert (std::size (definitions) == Params::numParameters);

TextFunction textFunctionFor (Unit unit)
{
    switch (unit)
    {
        case Unit::rate:
            return Params::rateText;
        case Unit::time:
            return Params::timeText;
        case Unit::percent:
            return Params::percentText;
        case Unit::decibel:
            return Params::decibelText;
    }
    return Params::rateText;
}

// A bare time below this many seconds is read in seconds, from it up in milliseconds. Time boxes
// show at least "10 ms" and at most "8.00 s", so the shown number alone says which unit it is in.
// A time whose range stays below one second only ever shows milliseconds, and reads every bare
// number in them.
constexpr double bareSecondsBelow = 10.0;

bool readsBareTimeInSeconds (bool showsSeconds, double number) { return showsSeconds && number < bareSecondsBelow; }

std::string_view trimmed (std::string_view text)
{
    constexpr std::string_view whitespace = " \t\r\n";
    const auto first = text.find_first_not_of (whitespace);
    if (first == std::string_view::npos)
        return {};
    return text.substr (first, text.find_last_not_of (whitespace) - first + 1);
}

bool unitIs (std::string_view unit, std::string_view expected)
{
    return unit.size() == expected.size()
           && std::equal (unit.begin(), unit.end(), expected.begin(),
                          [] (char a, char b) { return std::tolower (static_cast<unsigned char> (a)) == b; });
}

struct NumberAndUnit
{
    double number;
    std::string_view unit;
};

// A finite decimal number at the start of text and what follows it, both without surrounding space.
std::optional<NumberAndUnit> splitNumber (std::string_view text)
{
    text = trimmed (text);
    const auto isDigitAt = [text] (size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };

    size_t start = 0;
    const bool negative = ! text.empty() && text[0] == '-';
    if (! text.empty() && (text[0] == '-' || text[0] == '+'))
        start = 1;

    // from_chars also reads "inf" and "nan"; a value starts with a digit, or a point and a digit.
    if (! (isDigitAt (start) || (start < text.size() && text[start] == '.' && isDigitAt (start + 1))))
        return std::nullopt;

    double magnitude = 0.0;
    const auto* end = text.data() + text.size();
    const auto [numberEnd, error] = std::from_chars (text.data() + start, end, magnitude, std::chars_format::general);
    if (error != std::errc() || ! std::isfinite (magnitude))
        return std::nullopt;

    return NumberAndUnit { negative ? -magnitude : magnitude,
                           trimmed (std::string_view (numberEnd, static_cast<size_t> (end - numberEnd))) };
}

std::optional<double> plainValueIn (Unit unit, bool showsSeconds, NumberAndUnit typed)
{
    const auto bareOr = [&typed] (std::string_view suffix) { return typed.unit.empty() || unitIs (typed.unit, suffix); };

    switch (unit)
    {
        case Unit::rate:
            if (bareOr ("/s"))
                return typed.number;
            break;
        case Unit::time:
            if (unitIs (typed.unit, "s") || (typed.unit.empty() && readsBareTimeInSeconds (showsSeconds, typed.number)))
                return typed.number;
            if (bareOr ("ms"))
                return typed.number / 1000.0;
            break;
        case Unit::percent:
            if (bareOr ("%"))
                return typed.number / 100.0;
            break;
        case Unit::decibel:
            if (bareOr ("db"))
                return typed.number;
            break;
    }
    return std::nullopt;
}

// Reads typed text in the unit its value text shows. Text that gives no value answers the current
// value, so a value box or a host that hands it back leaves the parameter where it is.
class TypedParameter final : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

private:
    float getValueForText (const juce::String& text) const override
    {
        if (const auto plain = Params::plainValueFromText (paramID, text))
            return convertTo0to1 (*plain);
        return convertTo0to1 (get());
    }
};

void addFloatParameter (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& parameters, const Definition& d)
{
    juce::NormalisableRange<float> range (d.minimum, d.maximum, 0.0001f, d.skew, false);
    parameters.push_back (std::make_unique<TypedParameter> (
        juce::ParameterID { d.id, 1 }, d.name, range, d.defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (textFunctionFor (d.unit))));
}
} // namespace

juce::String Params::rateText (float value, int) { return juce::String (truncateWithTolerance (value, rateTolerance)) + " /s"; }

juce::String Params::timeText (float value, int)
{
    const float milliseconds = value * 1000.0f;
    const int wholeMilliseconds = truncateWithTolerance (milliseconds, msTolerance);

    if (wholeMilliseconds < 1000)
        return juce::String (wholeMilliseconds) + " ms";

    return juce::String (value, 2) + " s";
}

juce::String Params::percentText (float value, int)
{
    return juce::String (truncateWithTolerance (value * 100.0f, percentTolerance)) + " %";
}

juce::String Params::decibelText (float value, int) { return juce::String (value, 1) + " dB"; }

static const Definition* findDefinition (const juce::String& parameterId)
{
    const auto* definition = std::find_if (std::begin (definitions), std::end (definitions),
                                           [&] (const Definition& d) { return parameterId == d.id; });
    return definition == std::end (definitions) ? nullptr : definition;
}

std::optional<float> Params::plainValueFromText (const juce::String& parameterId, const juce::String& text)
{
    const auto* definition = findDefinition (parameterId);
    if (definition == nullptr)
        return std::nullopt;

    const auto typed = splitNumber (text.toRawUTF8());
    if (! typed)
        return std::nullopt;

    const bool showsSeconds = definition->maximum >= 1.0f;
    const auto plain = plainValueIn (definition->unit, showsSeconds, *typed);
    if (! plain)
        return std::nullopt;

    // Clamped in double precision: a typed number beyond the range of a float still lands on an end.
    return static_cast<float> (
        std::clamp (*plain, static_cast<double> (definition->minimum), static_cast<double> (definition->maximum)));
}

const char* Params::unitOfBareTime (const juce::String& parameterId, const juce::String& text)
{
    const auto* definition = findDefinition (parameterId);
    const auto typed = splitNumber (text.toRawUTF8());
    if (definition == nullptr || definition->unit != Unit::time || ! typed || ! typed->unit.empty())
        return nullptr;
    return readsBareTimeInSeconds (definition->maximum >= 1.0f, typed->number) ? "s" : "ms";
}

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& definition : definitions)
        addFloatParameter (parameters, definition);

    return { parameters.begin(), parameters.end() };
}
