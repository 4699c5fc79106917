#pragma once

#include "PluginProcessor.h"
#include "engine/GrainKernel.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

// What both benchmark programs need: setting a parameter by its plain value and choosing the grain
// kernel's instruction set.
namespace bench_support
{
inline void setPlain (GrainProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline const char* kernelName() { return grain_kernel::nameOf (grain_kernel::activeInstructionSet()); }

// "sse2", "avx2", "avx512" or "neon"; false, with a message, for another name or one the CPU lacks.
inline bool forceKernel (const std::string& name)
{
    using grain_kernel::InstructionSet;
    const std::pair<const char*, InstructionSet> names[] = { { "sse2", InstructionSet::sse2 },
                                                             { "avx2", InstructionSet::avx2 },
                                                             { "avx512", InstructionSet::avx512 },
                                                             { "neon", InstructionSet::neon } };

    for (const auto& [known, set] : names)
        if (name == known && grain_kernel::useInstructionSet (set))
            return true;

    std::fprintf (stderr, "unknown grain kernel or one this CPU lacks: %s (sse2, avx2, avx512, neon)\n", name.c_str());
    return false;
}

// Applies and removes a --kernel=NAME argument, so that the rest can go to another parser.
inline bool takeKernelArgument (int& argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--kernel=", 9) != 0)
            continue;

        if (! forceKernel (argv[i] + 9))
            return false;

        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];

        --argc;
        --i;
    }

    return true;
}
} // namespace bench_support
