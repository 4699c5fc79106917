#pragma once

#include <juce_core/juce_core.h>

// The part of --help that describes the instrument: each parameter's ID with its range, default and
// the units its value may carry, and the factory presets with their program numbers. Taken from
// the plug-in's own processor, so it says what the plug-in's value boxes show. Message thread.
juce::String instrumentGuide();
