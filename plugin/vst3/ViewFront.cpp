#include "vst3/ViewFront.h"

#include "vst3/HostHandlerFront.h"
#include "vst3/Vst3RefCounted.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#pragma GCC diagnostic pop

#include <utility>

namespace
{
using namespace Steinberg;

// The frame the framework's view is given in place of the host's. The host knows the view by its
// front: a resize the framework asks for names the front. Everything else the framework asks the
// frame for (the host's run loop) is the host's own answer, the same object every time.
class FrameFront final : public Vst3RefCounted<IPlugFrame>
{
public:
    FrameFront (IPlugFrame& hostsFrame, IPlugView& frameworksView, IPlugView& front)
        : hostFrame (&hostsFrame), frameworkView (&frameworksView), viewFront (&front)
    {
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, IPlugFrame_iid) || FUnknownPrivate::iidEqual (queried, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        return hostFrame->queryInterface (queried, obj);
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        return hostFrame->resizeView (view == frameworkView ? viewFront : view, newSize);
    }

private:
    // Not owned, as a view holds its frame: valid until the host sets another frame or none.
    IPlugFrame* hostFrame;
    // The view front owns this frame front; neither pointer holds a reference.
    IPlugView* frameworkView;
    IPlugView* viewFront;
};

class ViewFront final : public Vst3RefCounted<IPlugView, IPlugViewContentScaleSupport>
{
public:
    ViewFront (IPlugView* view, HostHandlerFront& front) : inner (view), handlerFront (&front)
    {
        handlerFront->addRef();
        handlerFront->viewShown (inner, this);

        void* face = nullptr;
        if (inner->queryInterface (IPlugViewContentScaleSupport_iid, &face) == kResultOk)
            innerScaleSupport = static_cast<IPlugViewContentScaleSupport*> (face);
    }

    // The two interfaces whose calls concern the frame or the window are answered by the front;
    // every other interface of the framework's view (the SDK base's IDependent and FObject) is the
    // framework's answer, as without the front: none of their calls reaches the frame.
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, IPlugView_iid) || FUnknownPrivate::iidEqual (queried, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IPlugView*> (this);
            return kResultOk;
        }

        if (innerScaleSupport != nullptr && FUnknownPrivate::iidEqual (queried, IPlugViewContentScaleSupport_iid))
        {
            addRef();
            *obj = static_cast<IPlugViewContentScaleSupport*> (this);
            return kResultOk;
        }

        return inner->queryInterface (queried, obj);
    }

    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override { return inner->isPlatformTypeSupported (type); }

    // The framework takes the frame's run loop again here; so does the front, after a removed().
    tresult PLUGIN_API attached (void* parent, FIDString type) override
    {
        const auto result = inner->attached (parent, type);

        if (result == kResultOk && hostFrame != nullptr)
            handlerFront->lookForRunLoopOfFrame (hostFrame, this);

        return result;
    }

    tresult PLUGIN_API removed() override
    {
        const auto result = inner->removed();
        handlerFront->letGoOfRunLoopOfFrame (this);
        return result;
    }

    tresult PLUGIN_API onWheel (float distance) override { return inner->onWheel (distance); }

    tresult PLUGIN_API onKeyDown (char16 key, int16 keyCode, int16 modifiers) override
    {
        return inner->onKeyDown (key, keyCode, modifiers);
    }

    tresult PLUGIN_API onKeyUp (char16 key, int16 keyCode, int16 modifiers) override
    {
        return inner->onKeyUp (key, keyCode, modifiers);
    }

    tresult PLUGIN_API getSize (ViewRect* size) override { return inner->getSize (size); }
    tresult PLUGIN_API onSize (ViewRect* newSize) override { return inner->onSize (newSize); }
    tresult PLUGIN_API onFocus (TBool state) override { return inner->onFocus (state); }

    // The front leaves the old frame's run loop before the framework hears of the new frame; the
    // framework's view holds the frame front until then.
    tresult PLUGIN_API setFrame (IPlugFrame* frame) override
    {
        handlerFront->letGoOfRunLoopOfFrame (this);

        auto* previous = std::exchange (frameFront, frame != nullptr ? new FrameFront (*frame, *inner, *this) : nullptr);
        hostFrame = frame;
        const auto result = inner->setFrame (frameFront);

        if (previous != nullptr)
            previous->release();

        if (hostFrame != nullptr)
            handlerFront->lookForRunLoopOfFrame (hostFrame, this);

        return result;
    }

    tresult PLUGIN_API canResize() override { return inner->canResize(); }
    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override { return inner->checkSizeConstraint (rect); }

    tresult PLUGIN_API setContentScaleFactor (ScaleFactor factor) override
    {
        return innerScaleSupport->setContentScaleFactor (factor);
    }

private:
    // A host that releases the view without setFrame (nullptr) still gets its loop back first; the
    // framework's view, which may hold the frame front, goes before it.
    ~ViewFront() override
    {
        handlerFront->letGoOfRunLoopOfFrame (this);
        handlerFront->viewGone (inner);

        if (innerScaleSupport != nullptr)
            innerScaleSupport->release();

        inner->release();

        if (frameFront != nullptr)
            frameFront->release();

        handlerFront->release();
    }

    IPlugView* inner;
    HostHandlerFront* handlerFront;
    IPlugViewContentScaleSupport* innerScaleSupport = nullptr;
    IPlugFrame* hostFrame = nullptr;
    FrameFront* frameFront = nullptr;
};
} // namespace

IPlugView* frontView (IPlugView* view, HostHandlerFront& handlerFront)
{
    return view == nullptr ? nullptr : new ViewFront (view, handlerFront);
}
