#pragma once

#include "RenderOptions.h"

// Reads `--set ID=TEXT` as the plug-in's value boxes read typed text, through the plug-in's own
// Params::plainValueFromText: "90 ms", "90ms", "0.09 s", "30 %", "-9 dB", "25 /s", or a bare number
// in the unit the box shows. The ID is found in any case ("Size"). The value comes back inside the
// parameter's range, with whether the text named one beyond an end and, for a bare number typed for
// a time, the unit the plug-in's rule read it in. On failure, `error` is one sentence: an unknown ID with the nearest
// known one, or a text that is no value of that parameter with its unit and an example.
std::optional<RenderOptions::Setting> readSetting (const juce::String& argument, juce::String& error);

// The parameter IDs in the plug-in's order.
juce::StringArray parameterIds();

// "ms or s", "%", "dB", "/s": the units a parameter's typed text may carry.
juce::String unitsOf (const juce::String& id);

// What the tool says about a setting once applied, `shown` being the text the plug-in shows for the
// value it took: how a bare number typed for a time was read ("release: \"10\" read as 10 ms; write
// \"10s\" for seconds."), and where a value beyond the range was clamped, saying what the number was
// read as. Empty for a text with its unit that lies inside the range.
juce::String settingNotice (const RenderOptions::Setting& setting, const juce::String& shown);
