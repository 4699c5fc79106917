#pragma once

#include "JobPlan.h"
#include "Performance.h"
#include "PluginSetup.h"
#include "RenderOptions.h"

juce::String runJob (LoadedPlugin& plugin, const Performance& performance, const RenderOptions& options, Job& job,
                     bool withNotices);
