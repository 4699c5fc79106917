#include "Params.h"

#include <cmath>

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

void addFloatParameter (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& parameters, const juce::String& id,
                        const juce::String& name, float minimum, float maximum, float defaultValue, float skew,
                        TextFunction valueToText)
{
    juce::NormalisableRange<float> range (minimum, maximum, 0.0001f, skew, false);
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (valueToText)));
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

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    addFloatParameter (parameters, ids::density, "Density", 2.0f, 80.0f, 25.0f, 0.4f, rateText);
    addFloatParameter (parameters, ids::size, "Size", 0.02f, 0.3f, 0.09f, 0.5f, timeText);
    addFloatParameter (parameters, ids::spray, "Spray", 0.0f, 1.0f, 0.3f, 1.0f, percentText);
    addFloatParameter (parameters, ids::texture, "Texture", 0.0f, 1.0f, 0.5f, 1.0f, percentText);
    addFloatParameter (parameters, ids::attack, "Attack", 0.01f, 5.0f, 0.3f, 0.3f, timeText);
    addFloatParameter (parameters, ids::release, "Release", 0.01f, 8.0f, 1.0f, 0.3f, timeText);
    addFloatParameter (parameters, ids::space, "Space", 0.0f, 1.0f, 0.35f, 1.0f, percentText);
    addFloatParameter (parameters, ids::drive, "Drive", 0.0f, 1.0f, 0.1f, 1.0f, percentText);
    addFloatParameter (parameters, ids::volume, "Volume", -60.0f, 6.0f, -9.0f, 2.5f, decibelText);

    return { parameters.begin(), parameters.end() };
}
