#pragma once

#include "JobPlan.h"
#include "RenderOptions.h"

juce::String summaryLine (const Job& job, const RenderOptions& options);
