/*
 * Puts a front over a VST3 component that answers IComponent, IPluginBase and FUnknown itself, so
 * a host using any of these reaches its setState. Every other call goes straight to the wrapped
 * component. setState first copies the whole stream and checks the copy's layout. Only then does
 * it hand the wrapped component a memory stream over those checked bytes.
 */
#include "GuardedComponent.h"

#include "StateFormat.h"
#include "Vst3MemoryStream.h"
#include "Vst3RefCounted.h"

#include <initializer_list>
#include <string>

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

class GuardedComponent final : public Vst3RefCounted<IComponent>
{
public:
    explicit GuardedComponent (IComponent* wrapped) : inner (wrapped) {}

    // Releases the reference taken over in guardComponent.
    ~GuardedComponent() override { inner->release(); }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        for (const auto* own : { IComponent_iid, IPluginBase_iid, FUnknown_iid })
        {
            if (FUnknownPrivate::iidEqual (queriedIid, own))
            {
                // Each successful query adds a reference to the front.
                addRef();
                *obj = static_cast<IComponent*> (this);
                return kResultOk;
            }
        }

        // Any other interface comes back as the wrapped component's own pointer, so calls made
        // through it skip the front.
        return inner->queryInterface (queriedIid, obj);
    }

    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return inner->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (IoMode mode) override { return inner->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (MediaType type, BusDirection dir) override { return inner->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        return inner->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (RoutingInfo& inInfo, RoutingInfo& outInfo) override
    {
        return inner->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        return inner->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override { return inner->setActive (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }

    // Reads the whole stream as the wrapper would, and hands the wrapper exactly those bytes, in a
    // stream of known size, only when it can read them safely.
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        // Reading starts at byte 0 whatever the host stream's position, and a stream that cannot
        // seek there is refused.
        if (state->seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return kResultFalse;

        std::string bytes;
        char chunk[4096];

        for (;;)
        {
            int32 bytesRead = 0;
            const auto status = state->read (chunk, static_cast<int32> (sizeof (chunk)), &bytesRead);

            // A failed or empty read ends the copy; the bytes gathered up to that point are what
            // gets checked.
            if (status != kResultTrue || bytesRead <= 0)
                break;

            bytes.append (chunk, static_cast<size_t> (bytesRead));

            // A state of INT32_MAX bytes or more is refused instead of being copied further.
            if (bytes.size() >= static_cast<size_t> (INT32_MAX))
                return kResultFalse;
        }

        // A layout the wrapper could not read is refused here, so the wrapped component never sees
        // those bytes.
        if (! StateFormat::wrapperLayout (bytes.data(), bytes.size()).readable)
            return kResultFalse;

        Vst3MemoryStream checked (bytes.data(), bytes.size());
        return inner->setState (&checked);
    }

private:
    IComponent* inner;
};
} // namespace

Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* component)
{
    // No front is made for a null component.
    return component != nullptr ? new GuardedComponent (component) : nullptr;
}
