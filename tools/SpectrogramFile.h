#pragma once

#include "JobPlan.h"
#include "Performance.h"

juce::String drawPicture (Job& job, const juce::String& pluginName, const Performance& performance);
