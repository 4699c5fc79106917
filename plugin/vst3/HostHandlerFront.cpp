#include "vst3/HostHandlerFront.h"

#include "vst3/HostCallScope.h"

#include <juce_events/juce_events.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
bool mayCallHostNow()
{
    if (HostCallScope::isActiveOnThisThread())
        return false;

    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}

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
    explicit operator bool() const { return face != nullptr; }

private:
    Interface* face;
};
} // namespace

HostHandlerFront::~HostHandlerFront()
{
    if (hostHandler != nullptr)
        hostHandler->release();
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

tresult PLUGIN_API HostHandlerFront::performEdit (ParamID id, ParamValue valueNormalized)
{
    if (HostCallScope::isActiveOnThisThread())
        return kResultFalse;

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
    const Held<IComponentHandler3> handler (hostAs<IComponentHandler3> (IComponentHandler3_iid));
    return handler ? handler->createContextMenu (plugView, paramID) : nullptr;
}

//==================================================================================================
void HostHandlerFront::deferRequest (int32 restartFlags, bool dirty)
{
    deferredRestartFlags.fetch_or (restartFlags);

    if (dirty)
        deferredDirty = true;

    if (deliveryPosted.exchange (true))
        return;

    // The posted message keeps the front alive until it has been delivered.
    addRef();

    const auto posted = juce::MessageManager::callAsync (
        [this]
        {
            deliverDeferredRequests();
            release();
        });

    if (! posted)
    {
        deliveryPosted = false;
        release();
    }
}

void HostHandlerFront::deliverDeferredRequests()
{
    deliveryPosted = false;

    // The host may be inside a call into the plug-in on this thread when it runs its message loop.
    if (HostCallScope::isActiveOnThisThread())
    {
        deferRequest (0, false);
        return;
    }

    const auto flags = deferredRestartFlags.exchange (0);
    const auto dirty = deferredDirty.exchange (false);

    if (flags != 0)
        if (const Held<IComponentHandler> handler (host()); handler)
            handler->restartComponent (flags);

    if (dirty)
        if (const Held<IComponentHandler2> handler (hostAs<IComponentHandler2> (IComponentHandler2_iid)); handler)
            handler->setDirty (true);
}
