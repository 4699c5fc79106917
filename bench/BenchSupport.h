#pragma once

#include "PluginProcessor.h"

#include <cstdio>
#include <string>

// What both benchmark programs need: setting a parameter by its plain value and choosing the grain
// kernel's instruction set.
namespace bench_support
{
inline void setPlain (GrainProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline const char* kernelName() { return "SSE2"; }

inline bool forceKernel (const std::string& name)
{
    if (name == "sse2")
        return true;

    std::fprintf (stderr, "unknown or unsupported grain kernel: %s\n", name.c_str());
    return false;
}
} // namespace bench_support
