#pragma once

// The part every host's component handler in the tests shares: it lives on the test's stack, longer
// than every instance it is given to (no reference counting), answers IComponentHandler and
// FUnknown with itself and any other interface a host offers through otherInterface, and accepts
// every call until a double records or counts it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

namespace test_support
{
using namespace Steinberg;

class HandlerDouble : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, Vst::IComponentHandler_iid) || FUnknownPrivate::iidEqual (queried, FUnknown_iid))
            *obj = static_cast<Vst::IComponentHandler*> (this);
        else
            *obj = otherInterface (queried);

        return *obj != nullptr ? kResultOk : kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

protected:
    ~HandlerDouble() = default;

    // Another interface of the host's handler (IUnitHandler, the host's run loop), or nullptr.
    virtual void* otherInterface (const TUID) { return nullptr; }
};
} // namespace test_support
