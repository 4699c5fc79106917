#pragma once

#include "vst3/Vst3RefCounted.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcontextmenu.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The component handler that the framework's edit controller is given in place of the host's. It
// keeps the VST3 threading rules for the controller, whatever the framework does:
//   - an edit (begin, perform, end) reported while the host is calling into the plug-in on the same
//     thread is dropped: it only echoes the host's own change back to it;
//   - restartComponent and setDirty asked for inside a host call, or away from the host's UI thread,
//     are merged into flags and delivered by a clock once the call has returned; so is the news that
//     the plug-in plays another program (IUnitHandler::notifyProgramListChange, after the restart
//     that carries the program's values), which only the host's run loop delivers. Asking costs an atomic store: the host's audio
//     thread may ask (a program written from its process thread) without allocating or locking;
//   - the clock is a timer on the host's run loop, on the host's UI thread, once the host has
//     offered one (through its context, its handler or the editor's frame); until then, and after
//     the editor's frame has taken its run loop back, the module's own message thread;
//   - once the instance is being terminated nothing more is delivered, and terminating never waits
//     for a delivery that is calling the host;
//   - everything else goes to the host's handler as it comes.
// The host's handler can be set, replaced or cleared at any time, from any thread. Created with one
// reference.
class HostHandlerFront final : public Vst3RefCounted<Steinberg::Vst::IComponentHandler, Steinberg::Vst::IComponentHandler2,
                                                     Steinberg::Vst::IComponentHandler3>
{
public:
    HostHandlerFront();

    // Puts the host's handler (or none) behind the front; holds a reference of its own to it. A
    // handler that offers the host's run loop becomes the clock (call on the host's UI thread).
    void setHostHandler (Steinberg::Vst::IComponentHandler* host);

    // Looks for the host's run loop on an object the host handed in (its context, its handler, an
    // editor's frame) and, the first time one is found, delivers from a timer on it. Call on the
    // host's UI thread.
    void lookForRunLoop (Steinberg::FUnknown* hostObject);
    void lookForRunLoopOfHandler();

    // The run loop a view's frame offers is used only while no other is known, and only until that
    // view lets go of it (the frame may go away after that): then the host's handler is asked
    // again, and without a run loop there the module's own thread delivers. Host UI thread.
    void lookForRunLoopOfFrame (Steinberg::IPlugFrame* frame, const Steinberg::IPlugView* view);
    void letGoOfRunLoopOfFrame (const Steinberg::IPlugView* view);

    // The views handed to the host in front of the framework's: the framework names its own view
    // when it asks the host for a context menu, the host knows the front. Host UI thread; the
    // context menu may be asked for on the framework's message thread.
    void viewShown (Steinberg::IPlugView* framework, Steinberg::IPlugView* front);
    void viewGone (Steinberg::IPlugView* framework);

    // The program parameter's ID and the program list's, for the program news.
    void setProgramIds (Steinberg::Vst::ParamID programParameter, Steinberg::Vst::ProgramListID programList);

    // The plug-in now plays another program: the host hears so after it has re-read the values.
    // Any thread, the audio thread among them.
    void programChanged();

    // The instance is being terminated: what is queued is dropped, nothing more is delivered and the
    // clocks stop. Call on the host's UI thread; never waits for a delivery.
    void shutDown();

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

    // How often the clock looks for deferred requests.
    static constexpr int clockMilliseconds = 20;

private:
    class RunLoopClock;
    class ModuleClock;

    ~HostHandlerFront() override;

    // The host's handler with a reference for the caller, or nullptr.
    Steinberg::Vst::IComponentHandler* host() const;

    template <typename Interface>
    Interface* hostAs (const Steinberg::TUID iid) const;

    // Whether a call to the host may go out now: not inside a host call, and on the thread the
    // clock delivers on.
    bool mayCallHostNow() const;

    void deferRequest (Steinberg::int32 restartFlags, bool dirty);
    void deliverDeferredRequests();
    bool startRunLoopClock (Steinberg::FUnknown* hostObject);
    void startModuleClockUnlessRunLoop();
    void stopRunLoopClock();
    void stopClocks();

    // Guards the handler pointer and the shown views only, never held across a call: the
    // framework asks for a context menu on its own message thread.
    mutable std::mutex hostLock;
    Steinberg::Vst::IComponentHandler* hostHandler = nullptr;
    std::vector<std::pair<Steinberg::IPlugView*, Steinberg::IPlugView*>> shownViews; // framework's, front

    std::atomic<Steinberg::int32> deferredRestartFlags { 0 };
    std::atomic<bool> deferredDirty { false };
    std::atomic<bool> deferredProgramNews { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<Steinberg::Vst::ParamID> programParameterId { Steinberg::Vst::kNoParamId };
    std::atomic<Steinberg::Vst::ProgramListID> programListId { Steinberg::Vst::kNoProgramListId };

    // The thread the host's run loop runs on, once one is known.
    std::atomic<std::thread::id> hostUiThread {};

    // Host UI thread only.
    Steinberg::Linux::IRunLoop* runLoop = nullptr;
    RunLoopClock* runLoopClock = nullptr;
    ModuleClock* moduleClock = nullptr;
    const Steinberg::IPlugView* runLoopLender = nullptr; // the view whose frame offered the run loop
};
