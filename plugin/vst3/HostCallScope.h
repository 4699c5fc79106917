#pragma once

// Marks, per thread, a call the host is making into the plug-in's VST3 objects. Whatever the
// framework would say to the host while one is under way on the same thread is held back until the
// call has returned (see HostHandlerFront): a host that is inside a call into the plug-in may hold
// locks of its own that its callbacks take again.
class HostCallScope
{
public:
    HostCallScope() noexcept { ++depth(); }
    ~HostCallScope() { --depth(); }

    HostCallScope (const HostCallScope&) = delete;
    HostCallScope& operator= (const HostCallScope&) = delete;

    static bool isActiveOnThisThread() noexcept { return depth() > 0; }

private:
    static int& depth() noexcept
    {
        static thread_local int callsUnderWay = 0;
        return callsUnderWay;
    }
};
