#pragma once

// A host's run loop (Linux::IRunLoop), turned by the test by hand on its own thread as a host turns
// its UI loop: a turn serves the registered file descriptors that are ready, then fires every
// registered timer once. And a host's frame for a plug-in's view that offers only that run loop, as
// JUCE's own host, Bitwig and Reaper offer theirs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/gui/iplugview.h>
#pragma GCC diagnostic pop

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace test_support
{
using namespace Steinberg;

class HostRunLoop final : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        const auto answers = FUnknownPrivate::iidEqual (queried, Linux::IRunLoop_iid) || FUnknownPrivate::iidEqual (queried, FUnknown_iid);
        *obj = answers ? static_cast<Linux::IRunLoop*> (this) : nullptr;
        return answers ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        const std::lock_guard lock (mutex);
        eventHandlers.emplace_back (handler, fd);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        const std::lock_guard lock (mutex);
        eventHandlers.erase (std::remove_if (eventHandlers.begin(), eventHandlers.end(),
                                             [handler] (const auto& each) { return each.first == handler; }),
                             eventHandlers.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        const std::lock_guard lock (mutex);
        timers.push_back (handler);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        const std::lock_guard lock (mutex);
        timers.erase (std::remove (timers.begin(), timers.end(), handler), timers.end());
        return kResultOk;
    }

    // One turn. A handler or timer unregistered during the turn is not called after that.
    void runOnce()
    {
        for (const auto& [handler, fd] : registered (eventHandlers))
        {
            pollfd ready { fd, POLLIN, 0 };
            if (poll (&ready, 1, 0) > 0 && stillRegistered (handler, fd))
                handler->onFDIsSet (fd);
        }

        for (auto* timer : registered (timers))
            if (stillRegistered (timer))
                timer->onTimer();
    }

    // Turns the loop until the condition holds, for at most ten seconds; a host's loop turns every
    // few milliseconds.
    template <typename Condition>
    bool runUntil (Condition&& condition)
    {
        for (int turns = 0; turns < 1000; ++turns)
        {
            runOnce();
            if (condition())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    size_t timerCount() const
    {
        const std::lock_guard lock (mutex);
        return timers.size();
    }

    size_t eventHandlerCount() const
    {
        const std::lock_guard lock (mutex);
        return eventHandlers.size();
    }

private:
    template <typename List>
    List registered (const List& list) const
    {
        const std::lock_guard lock (mutex);
        return list;
    }

    bool stillRegistered (Linux::IEventHandler* handler, Linux::FileDescriptor fd) const
    {
        const std::lock_guard lock (mutex);
        return std::find (eventHandlers.begin(), eventHandlers.end(), std::pair { handler, fd }) != eventHandlers.end();
    }

    bool stillRegistered (Linux::ITimerHandler* timer) const
    {
        const std::lock_guard lock (mutex);
        return std::find (timers.begin(), timers.end(), timer) != timers.end();
    }

    mutable std::mutex mutex;
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> eventHandlers;
    std::vector<Linux::ITimerHandler*> timers;
};

// Lives on the test's stack, longer than the view it is given to. Host's thread only.
class FrameWithRunLoop final : public IPlugFrame
{
public:
    explicit FrameWithRunLoop (HostRunLoop& hostsLoop) : loop (&hostsLoop) {}

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, IPlugFrame_iid) || FUnknownPrivate::iidEqual (queried, FUnknown_iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (FUnknownPrivate::iidEqual (queried, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*> (loop);
        else
            *obj = nullptr;

        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect*) override
    {
        resizedViews.push_back (view);
        return kResultOk;
    }

    // The views that asked to be resized, in order.
    std::vector<IPlugView*> resizedViews;

private:
    HostRunLoop* loop;
};
} // namespace test_support
