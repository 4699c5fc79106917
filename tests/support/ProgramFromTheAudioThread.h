#pragma once

// A host writing the VST3 controller's "Program" parameter from its audio thread, as Ardour does
// for a MIDI program change: the built module, opened raw, with a component handler that waits
// for the restart the program asks for.
#include "support/HandlerDouble.h"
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
class RestartWaiter final : public HandlerDouble
{
public:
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
        program = instance.programParameter();
    }

    // Writes program `index` of four on a thread of its own, running `around` there around the write.
    template <typename Around>
    void writeOnAudioThread (int index, Around&& around)
    {
        std::thread ([&] { around ([&] { instance.controller->setParamNormalized (program, index / 3.0); }); }).join();
    }
};
} // namespace test_support
