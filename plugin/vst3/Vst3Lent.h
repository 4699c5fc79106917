#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

namespace vst3_guard
{
using namespace Steinberg;

// Interfaces lent to the wrapped component for one process call, on the stack of that call.
template <typename Interface>
class Lent : public Interface
{
public:
    explicit Lent (const TUID& interfaceIid) : ownIid (interfaceIid) {}

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queriedIid, ownIid) || FUnknownPrivate::iidEqual (queriedIid, FUnknown_iid))
        {
            *obj = static_cast<Interface*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    const char* ownIid;
};
} // namespace vst3_guard
