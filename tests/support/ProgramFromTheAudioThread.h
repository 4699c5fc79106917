#pragma once

// A host writing the VST3 controller's "Program" parameter from its audio thread, as Ardour does
// for a MIDI program change: the built module, opened raw, with a component handler that waits
// for the restart the program asks for.
#include "support/RawModule.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <chrono>
#include <thread>

namespace test_support
{
class RestartWaiter final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if ((flags & Vst::kParamValuesChanged) != 0)
            ++restarts;
        return kResultOk;
    }

    // Polls for at most ten seconds until this many restarts have come.
    bool waitForRestarts (int count) const
    {
        for (int polls = 0; polls < 1000 && restarts.load() < count; ++polls)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return restarts.load() >= count;
    }

    std::atomic<int> restarts { 0 };
};

struct ProgramWriter
{
    RestartWaiter handler;
    RawInstance instance;
    Vst::ParamID program = Vst::kNoParamId;

    // Without a handler the controller has no host to tell anything: nothing is deferred.
    explicit ProgramWriter (bool withHandler = true)
    {
        if (! instance.ready())
            return;
        if (withHandler)
            instance.controller->setComponentHandler (&handler);
        for (int32 index = 0, count = instance.controller->getParameterCount(); index < count; ++index)
        {
            Vst::ParameterInfo info {};
            if (instance.controller->getParameterInfo (index, info) == kResultOk
                && (info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                program = info.id;
        }
    }

    // Writes program `index` of four on a thread of its own, running `around` there around the write.
    template <typename Around>
    void writeOnAudioThread (int index, Around&& around)
    {
        std::thread ([&] { around ([&] { instance.controller->setParamNormalized (program, index / 3.0); }); }).join();
    }
};
} // namespace test_support
