#pragma once

#include "JobPlan.h"

#include <vector>

juce::String publishAll (std::vector<Job>& jobs, bool force);
