#include "vst3/HostHandlerFront.h"

#include "vst3/HostCallScope.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
template <typename Interface>
class Held
{
public:
    explicit Held (Interface* held) : face (held) {}
    ~Held()
    {
        if (face != nullptr)
            face->release();
    }
    Held (const Held&) = delete;
    Held& operator= (const Held&) = delete;

    Interface* operator->() const { return face; }
    Interface* get() const { return face; }
    explicit operator bool() const { return face != nullptr; }

private:
    Interface* face;
};
} // namespace

//==================================================================================================
// A timer on the host's run loop. It holds the front until the front lets go of it (shutDown).
class HostHandlerFront::RunLoopClock final : public Vst3RefCounted<Linux::ITimerHandler>
{
public:
    explicit RunLoopClock (HostHandlerFront& owner) : front (&owner) { front->addRef(); }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, Linux::ITimerHandler_iid) || FUnknownPrivate::iidEqual (queried, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    void PLUGIN_API onTimer() override
    {
        if (front != nullptr)
            front->deliverDeferredRequests();
    }

    // Host UI thread, where onTimer runs too: no tick is under way.
    void letGo()
    {
        if (auto* owner = std::exchange (front, nullptr))
            owner->release();
    }

private:
    ~RunLoopClock() override { letGo(); }

    HostHandlerFront* front;
};

// A timer on the module's own message thread, for as long as the host has offered no run loop. It is
// stopped from the host's thread and deleted on the message thread, after any tick under way.
class HostHandlerFront::ModuleClock final : private juce::Timer
{
public:
    explicit ModuleClock (HostHandlerFront& owner) : front (&owner)
    {
        front->addRef();
        startTimer (clockMilliseconds);
    }

    // Any thread but the message thread's own tick; the clock is gone afterwards.
    void dispose()
    {
        stopping = true;
        stopTimer();
        if (juce::MessageManager::callAsync ([this] { delete this; }))
            return;
        delete this;
    }

private:
    ~ModuleClock() override
    {
        stopTimer();
        front->release();
    }

    void timerCallback() override
    {
        if (! stopping)
            front->deliverDeferredRequests();
    }

    HostHandlerFront* front;
    std::atomic<bool> stopping { false };
};

//==================================================================================================
HostHandlerFront::HostHandlerFront() = default;

HostHandlerFront::~HostHandlerFront()
{
    if (hostHandler != nullptr)
        hostHandler->release();
    if (runLoop != nullptr)
        runLoop->release();
}

void HostHandlerFront::setHostHandler (IComponentHandler* host)
{
    if (host != nullptr)
        host->addRef();

    IComponentHandler* previous = nullptr;

    {
        const std::lock_guard lock (hostLock);
        previous = hostHandler;
        hostHandler = host;
    }

    if (previous != nullptr)
        previous->release();

    if (host == nullptr || shuttingDown)
        return;

    lookForRunLoop (host);
    startModuleClockUnlessRunLoop();
}

void HostHandlerFront::lookForRunLoop (FUnknown* hostObject) { startRunLoopClock (hostObject); }

void HostHandlerFront::lookForRunLoopOfHandler()
{
    const Held<IComponentHandler> handler (host());
    if (handler)
        lookForRunLoop (handler.get());
}

void HostHandlerFront::lookForRunLoopOfFrame (IPlugFrame* frame, const IPlugView* view)
{
    if (startRunLoopClock (frame))
        runLoopLender = view;
}

// A host may destroy the frame, and the run loop it answered for, once the view is off its window
// (removed) or has another frame or none; the timer leaves that loop first. The framework too stops
// using the frame's loop at removed(). A host that keeps the view hidden gets its requests from the
// module's clock, or its handler's loop, until the view is attached again.
void HostHandlerFront::letGoOfRunLoopOfFrame (const IPlugView* view)
{
    if (view == nullptr || view != runLoopLender)
        return;

    stopRunLoopClock();

    if (shuttingDown)
        return;

    lookForRunLoopOfHandler();
    startModuleClockUnlessRunLoop();
}

void HostHandlerFront::viewShown (IPlugView* framework, IPlugView* front)
{
    const std::lock_guard lock (hostLock);
    shownViews.emplace_back (framework, front);
}

void HostHandlerFront::viewGone (IPlugView* framework)
{
    const std::lock_guard lock (hostLock);
    shownViews.erase (std::remove_if (shownViews.begin(), shownViews.end(),
                                      [framework] (const auto& shown) { return shown.first == framework; }),
                      shownViews.end());
}

bool HostHandlerFront::startRunLoopClock (FUnknown* hostObject)
{
    if (hostObject == nullptr || runLoop != nullptr || shuttingDown)
        return false;

    void* face = nullptr;
    if (hostObject->queryInterface (Linux::IRunLoop_iid, &face) != kResultOk || face == nullptr)
        return false;

    auto* offered = static_cast<Linux::IRunLoop*> (face);
    auto* clock = new RunLoopClock (*this);
    if (offered->registerTimer (clock, clockMilliseconds) != kResultOk)
    {
        clock->letGo();
        clock->release();
        offered->release();
        return false;
    }

    runLoop = offered;
    runLoopClock = clock;
    hostUiThread = std::this_thread::get_id();

    if (auto* clockBefore = std::exchange (moduleClock, nullptr))
        clockBefore->dispose();

    return true;
}

void HostHandlerFront::startModuleClockUnlessRunLoop()
{
    if (runLoop == nullptr && moduleClock == nullptr && ! shuttingDown
        && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        moduleClock = new ModuleClock (*this);
}

void HostHandlerFront::setProgramIds (ParamID programParameter, ProgramListID programList)
{
    programParameterId = programParameter;
    programListId = programList;
}

void HostHandlerFront::programChanged() { deferredProgramNews = true; }

void HostHandlerFront::shutDown()
{
    shuttingDown = true;
    deferredRestartFlags = 0;
    deferredDirty = false;
    deferredProgramNews = false;
    stopClocks();
    setHostHandler (nullptr);
}

// On the host's UI thread, where the timer fires: no tick is under way.
void HostHandlerFront::stopRunLoopClock()
{
    auto* clock = std::exchange (runLoopClock, nullptr);
    auto* loop = std::exchange (runLoop, nullptr);
    runLoopLender = nullptr;
    hostUiThread = std::thread::id();

    if (clock != nullptr)
    {
        loop->unregisterTimer (clock);
        clock->letGo();
        clock->release();
    }

    if (loop != nullptr)
        loop->release();
}

void HostHandlerFront::stopClocks()
{
    stopRunLoopClock();

    if (auto* clock = std::exchange (moduleClock, nullptr))
        clock->dispose();
}

IComponentHandler* HostHandlerFront::host() const
{
    const std::lock_guard lock (hostLock);

    if (hostHandler != nullptr)
        hostHandler->addRef();

    return hostHandler;
}

template <typename Interface>
Interface* HostHandlerFront::hostAs (const TUID iid) const
{
    const Held<IComponentHandler> handler (host());

    if (! handler)
        return nullptr;

    void* face = nullptr;
    return handler->queryInterface (iid, &face) == kResultOk ? static_cast<Interface*> (face) : nullptr;
}

bool HostHandlerFront::mayCallHostNow() const
{
    if (HostCallScope::isActiveOnThisThread() || shuttingDown)
        return false;

    if (const auto uiThread = hostUiThread.load(); uiThread != std::thread::id())
        return std::this_thread::get_id() == uiThread;

    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}

tresult PLUGIN_API HostHandlerFront::queryInterface (const TUID iid, void** obj)
{
    const auto answer = [&] (auto* face)
    {
        addRef();
        *obj = face;
        return kResultOk;
    };

    if (FUnknownPrivate::iidEqual (iid, IComponentHandler_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        return answer (static_cast<IComponentHandler*> (this));

    // The optional interfaces are offered only when the host's handler has them.
    if (FUnknownPrivate::iidEqual (iid, IComponentHandler2_iid))
        if (const Held<IComponentHandler2> hostFace (hostAs<IComponentHandler2> (IComponentHandler2_iid)); hostFace)
            return answer (static_cast<IComponentHandler2*> (this));

    if (FUnknownPrivate::iidEqual (iid, IComponentHandler3_iid))
        if (const Held<IComponentHandler3> hostFace (hostAs<IComponentHandler3> (IComponentHandler3_iid)); hostFace)
            return answer (static_cast<IComponentHandler3*> (this));

    *obj = nullptr;
    return kNoInterface;
}

//==================================================================================================
tresult PLUGIN_API HostHandlerFront::beginEdit (ParamID id)
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

    const Held<IComponentHandler> handler (host());
    return handler ? handler->beginEdit (id) : kResultFalse;
}

// The framework reports a program chosen in the editor only as an edit of its program parameter,
// which hosts that follow the program list leave out; they hear of it as program news too.
tresult PLUGIN_API HostHandlerFront::performEdit (ParamID id, ParamValue valueNormalized)
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

    if (id == programParameterId.load())
        programChanged();

    const Held<IComponentHandler> handler (host());
    return handler ? handler->performEdit (id, valueNormalized) : kResultFalse;
}

tresult PLUGIN_API HostHandlerFront::endEdit (ParamID id)
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

    const Held<IComponentHandler> handler (host());
    return handler ? handler->endEdit (id) : kResultFalse;
}

tresult PLUGIN_API HostHandlerFront::restartComponent (int32 flags)
{
    if (! mayCallHostNow())
    {
        deferRequest (flags, false);
        return kResultOk;
    }

    const Held<IComponentHandler> handler (host());
    return handler ? handler->restartComponent (flags) : kResultFalse;
}

//==================================================================================================
tresult PLUGIN_API HostHandlerFront::setDirty (TBool state)
{
    if (! mayCallHostNow())
    {
        if (state)
            deferRequest (0, true);

        return kResultOk;
    }

    const Held<IComponentHandler2> handler (hostAs<IComponentHandler2> (IComponentHandler2_iid));
    return handler ? handler->setDirty (state) : kResultFalse;
}

tresult PLUGIN_API HostHandlerFront::requestOpenEditor (FIDString name)
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

    const Held<IComponentHandler2> handler (hostAs<IComponentHandler2> (IComponentHandler2_iid));
    return handler ? handler->requestOpenEditor (name) : kResultFalse;
}

tresult PLUGIN_API HostHandlerFront::startGroupEdit()
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

    const Held<IComponentHandler2> handler (hostAs<IComponentHandler2> (IComponentHandler2_iid));
    return handler ? handler->startGroupEdit() : kResultFalse;
}

tresult PLUGIN_API HostHandlerFront::finishGroupEdit()
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

    const Held<IComponentHandler2> handler (hostAs<IComponentHandler2> (IComponentHandler2_iid));
    return handler ? handler->finishGroupEdit() : kResultFalse;
}

IContextMenu* PLUGIN_API HostHandlerFront::createContextMenu (IPlugView* plugView, const ParamID* paramID)
{
    {
        const std::lock_guard lock (hostLock);
        const auto shown = std::find_if (shownViews.begin(), shownViews.end(),
                                         [plugView] (const auto& each) { return each.first == plugView; });
        if (shown != shownViews.end())
            plugView = shown->second;
    }

    const Held<IComponentHandler3> handler (hostAs<IComponentHandler3> (IComponentHandler3_iid));
    return handler ? handler->createContextMenu (plugView, paramID) : nullptr;
}

//==================================================================================================
// Atomic stores only: the clock finds the request on its next tick.
void HostHandlerFront::deferRequest (int32 restartFlags, bool dirty)
{
    if (shuttingDown)
        return;

    deferredRestartFlags.fetch_or (restartFlags);

    if (dirty)
        deferredDirty = true;
}

// On the clock's thread. The host may be inside a call into the plug-in on this thread when it runs
// its loop: then the requests wait for the next tick.
void HostHandlerFront::deliverDeferredRequests()
{
    if (HostCallScope::isActiveOnThisThread() || shuttingDown)
        return;

    if (deferredRestartFlags.load() == 0 && ! deferredDirty.load() && ! deferredProgramNews.load())
        return;

    const auto flags = deferredRestartFlags.exchange (0);
    const auto dirty = deferredDirty.exchange (false);
    // The news goes after the values it names have been re-read, and only on the host's UI thread:
    // a host may act on it at once, on the thread it comes on (JUCE's host re-reads the program
    // names there), so without the host's run loop it waits for one.
    const auto onHostsLoop = std::this_thread::get_id() == hostUiThread.load();
    const auto programNews = onHostsLoop && deferredProgramNews.exchange (false);

    if (flags != 0 && ! shuttingDown)
        if (const Held<IComponentHandler> handler (host()); handler)
            handler->restartComponent (flags);

    if (dirty && ! shuttingDown)
        if (const Held<IComponentHandler2> handler (hostAs<IComponentHandler2> (IComponentHandler2_iid)); handler)
            handler->setDirty (true);

    if (programNews && ! shuttingDown)
        if (const Held<IUnitHandler> handler (hostAs<IUnitHandler> (IUnitHandler_iid)); handler)
            handler->notifyProgramListChange (programListId.load(), -1);
}
