#pragma once

#include "vst3/Vst3RefCounted.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstcontextmenu.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <mutex>

// The component handler that the framework's edit controller is given in place of the host's. It
// keeps the VST3 threading rules for the controller, whatever the framework does:
//   - an edit (begin, perform, end) reported while the host is calling into the plug-in on the same
//     thread is dropped: it only echoes the host's own change back to it;
//   - restartComponent and setDirty asked for inside a host call, or away from the message thread,
//     are merged and delivered from the message thread once the call has returned;
//   - everything else goes to the host's handler as it comes.
// The host's handler can be set, replaced or cleared at any time, from any thread. Allocates only to
// post a delivery to the message thread. Created with one reference.
class HostHandlerFront final : public Vst3RefCounted<Steinberg::Vst::IComponentHandler, Steinberg::Vst::IComponentHandler2,
                                                     Steinberg::Vst::IComponentHandler3>
{
public:
    // Puts the host's handler (or none) behind the front; holds a reference of its own to it.
    void setHostHandler (Steinberg::Vst::IComponentHandler* host);

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    Steinberg::tresult PLUGIN_API setDirty (Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor (Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API startGroupEdit() override;
    Steinberg::tresult PLUGIN_API finishGroupEdit() override;

    Steinberg::Vst::IContextMenu* PLUGIN_API createContextMenu (Steinberg::IPlugView* plugView,
                                                                const Steinberg::Vst::ParamID* paramID) override;

private:
    ~HostHandlerFront() override;

    // The host's handler with a reference for the caller, or nullptr.
    Steinberg::Vst::IComponentHandler* host() const;

    template <typename Interface>
    Interface* hostAs (const Steinberg::TUID iid) const;

    // Merges the request and makes sure a delivery is on its way to the message thread.
    void deferRequest (Steinberg::int32 restartFlags, bool dirty);
    void deliverDeferredRequests();

    mutable std::mutex hostLock;
    Steinberg::Vst::IComponentHandler* hostHandler = nullptr;

    std::atomic<Steinberg::int32> deferredRestartFlags { 0 };
    std::atomic<bool> deferredDirty { false };
    std::atomic<bool> deliveryPosted { false };
};
