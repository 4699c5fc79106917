#pragma once

#include "vst3/Vst3Lent.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstparameterchanges.h>
#pragma GCC diagnostic pop

namespace vst3_guard
{
using namespace Steinberg::Vst;

// The plug-in's reports of its own parameter changes, minus those the host itself set in the same
// block. A program chosen through the edit controller sets the preset's values at once, and the
// framework's wrapper queues each of them as a report to the host; an edit that the host sends
// with the program change replaces the value but not the queued report, which would reach the
// host after the edit and take it back. The host's value stands instead: the program applies
// first, the values sent with it after.
class OutputChangesWithoutHostEdits final : public Lent<IParameterChanges>
{
public:
    OutputChangesWithoutHostEdits (IParameterChanges& hostOutput, IParameterChanges* hostInput)
        : Lent (IParameterChanges_iid), output (hostOutput), input (hostInput)
    {
    }

    int32 PLUGIN_API getParameterCount() override { return output.getParameterCount(); }
    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return output.getParameterData (index); }

    IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override
    {
        if (hostSent (id))
        {
            index = -1;
            return nullptr;
        }

        return output.addParameterData (id, index);
    }

private:
    bool hostSent (ParamID id) const
    {
        if (input == nullptr)
            return false;

        for (int32 i = 0, n = input->getParameterCount(); i < n; ++i)
            if (auto* queue = input->getParameterData (i);
                queue != nullptr && queue->getParameterId() == id && queue->getPointCount() > 0)
                return true;

        return false;
    }

    IParameterChanges& output;
    IParameterChanges* input;
};
} // namespace vst3_guard
