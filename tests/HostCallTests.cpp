// What the VST3 controller says to its host, when and on which thread, through the raw factory: no
// call to the host from inside a call the host is making, restarts from the message thread once the
// host's call has returned, no edit echoed for the host's own program change, nothing at all for a
// program that is already current, and one identity for every interface the controller hands out.
#include "Params.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "support/HandlerDouble.h"
#include "support/HostRunLoop.h"
#include "support/HostedModule.h"
#include "support/MemoryStream.h"
#include "support/RawModule.h"
#include "support/XScreen.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/iupdatehandler.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstmidilearn.h>
#include <pluginterfaces/vst/ivstnoteexpression.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Steinberg;
using test_support::RawInstance;

namespace
{
// Set on the test's thread for as long as it is inside a call into the plug-in.
thread_local bool insideHostCall = false;

template <typename Call>
auto asHost (Call&& call)
{
    insideHostCall = true;
    const auto result = call();
    insideHostCall = false;
    return result;
}

// A host's component handler that records every call: what it was, on which thread, and whether it
// came while the host was inside a call into the plug-in on that thread.
class RecordingHandler final : public test_support::HandlerDouble
{
public:
    struct Call
    {
        std::string what;
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0.0;
        int32 flags = 0;
        std::thread::id thread;
        bool nested = false;
    };

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record ("beginEdit", id, 0.0, 0); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        return record ("performEdit", id, value, 0);
    }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record ("endEdit", id, 0.0, 0); }
    tresult PLUGIN_API restartComponent (int32 flags) override { return record ("restartComponent", 0, 0.0, flags); }

    std::vector<Call> calls() const
    {
        const std::lock_guard lock (mutex);
        return recorded;
    }

    // Waits, for at most ten seconds, until the handler holds a call that meets the condition.
    template <typename Condition>
    bool waitForCall (Condition&& condition)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10),
                                 [&] { return std::any_of (recorded.begin(), recorded.end(), condition); });
    }

    // Waits, for at most five seconds, until the handler holds this many restarts that ask the host
    // to re-read the parameter values.
    bool waitForValueRestarts (size_t count)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (5), [&] { return valueRestarts() >= count; });
    }

    size_t valueRestartCount() const
    {
        const std::lock_guard lock (mutex);
        return valueRestarts();
    }

private:
    tresult record (const char* what, Vst::ParamID id, Vst::ParamValue value, int32 flags)
    {
        {
            const std::lock_guard lock (mutex);
            recorded.push_back ({ what, id, value, flags, std::this_thread::get_id(), insideHostCall });
        }
        changed.notify_all();
        return kResultOk;
    }

    size_t valueRestarts() const
    {
        size_t count = 0;
        for (const auto& call : recorded)
            if (call.what == "restartComponent" && (call.flags & Vst::kParamValuesChanged) != 0)
                ++count;
        return count;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> recorded;
};

// A raw instance whose controller reports to a recording handler.
struct RecordedInstance
{
    RecordingHandler handler;
    RawInstance instance;

    RecordedInstance()
    {
        if (instance.ready())
            asHost ([&] { return instance.controller->setComponentHandler (&handler); });
    }

    Vst::ParamID programParameter() const { return instance.programParameter(); }

    tresult chooseProgram (int program)
    {
        return asHost ([&] { return instance.controller->setParamNormalized (programParameter(), program / 3.0); });
    }

    double hostSees (int parameterIndex)
    {
        return asHost ([&] { return instance.controller->getParamNormalized (instance.parameterId (parameterIndex)); });
    }
};

// The parameter changes a plug-in reports from one process call, as a host collects them.
class ReportedChanges final : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t> (index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i].id == id)
                return &queues[static_cast<size_t> (index = static_cast<int32> (i))];

        if (queues.size() == queues.capacity())
            return nullptr;

        index = static_cast<int32> (queues.size());
        queues.emplace_back().id = id;
        return &queues.back();
    }

    bool reports (Vst::ParamID id) const
    {
        return std::any_of (queues.begin(), queues.end(), [id] (const Queue& queue) { return queue.id == id; });
    }

    void clear() { queues.clear(); }

    ReportedChanges() { queues.reserve (4096); }

private:
    struct Queue final : Vst::IParamValueQueue
    {
        Vst::ParamID id = 0;
        std::vector<std::pair<int32, Vst::ParamValue>> points;

        tresult PLUGIN_API queryInterface (const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
        {
            if (index < 0 || index >= getPointCount())
                return kResultFalse;
            std::tie (offset, value) = points[static_cast<size_t> (index)];
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
        {
            index = static_cast<int32> (points.size());
            points.emplace_back (offset, value);
            return kResultOk;
        }
    };

    std::vector<Queue> queues;
};

// Plays blocks of silence through the raw component as a host's audio thread does, and says
// whether any block reported a change of the parameter.
bool anyBlockReports (RawInstance& instance, Vst::ParamID id, int blocks)
{
    Vst::IAudioProcessor* processor = nullptr;
    if (instance.component->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor)) != kResultOk)
        return false;

    constexpr int32 blockSize = 512;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    processor->setupProcessing (setup);
    instance.component->setActive (true);
    processor->setProcessing (true);

    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    Vst::AudioBusBuffers output {};
    output.numChannels = 2;
    output.channelBuffers32 = channels;

    ReportedChanges reported;
    bool seen = false;

    for (int block = 0; block < blocks; ++block)
    {
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numOutputs = 1;
        data.outputs = &output;
        data.outputParameterChanges = &reported;
        processor->process (data);
        seen = seen || reported.reports (id);
        reported.clear();
    }

    processor->setProcessing (false);
    instance.component->setActive (false);
    processor->release();
    return seen;
}

double normalised (const char* id, float plain) { return GrainProcessor().apvts.getParameterRange (id).convertTo0to1 (plain); }

int indexOfParameter (const juce::String& id)
{
    return static_cast<int> (std::find_if (std::begin (Params::allIds), std::end (Params::allIds),
                                           [&id] (const char* each) { return id == each; })
                             - std::begin (Params::allIds));
}

// Every value of factory preset `program`, as the controller gives it to its host.
void expectTheControllerHoldsPreset (RawInstance& instance, int program)
{
    for (const auto& [id, value] : Presets::getFactoryPresets()[static_cast<size_t> (program)].values)
        EXPECT_NEAR (asHost ([&] { return instance.controller->getParamNormalized (instance.parameterId (indexOfParameter (id))); }),
                     normalised (id.toRawUTF8(), value), 1.0e-6)
            << id << ": the controller still holds another value than the preset's";
}
} // namespace

TEST (HostCalls, AProgramTheHostChoosesIsNotEchoedAndTheRestartComesFromTheMessageThreadAfterTheCall)
{
    RecordedInstance recorded;
    ASSERT_TRUE (recorded.instance.ready());
    ASSERT_NE (recorded.programParameter(), Vst::kNoParamId);

    for (const int program : { 1, 2, 3, 0 })
    {
        SCOPED_TRACE ("program " + std::to_string (program));
        const auto restartsBefore = recorded.handler.valueRestartCount();
        EXPECT_EQ (recorded.chooseProgram (program), kResultOk);
        EXPECT_FALSE (anyBlockReports (recorded.instance, recorded.programParameter(), 8))
            << "the host's own program change came back as a change of Program from the audio";
        ASSERT_TRUE (recorded.handler.waitForValueRestarts (restartsBefore + 1))
            << "the host was never asked to re-read the values the program set";
        expectTheControllerHoldsPreset (recorded.instance, program);
    }

    for (const auto& call : recorded.handler.calls())
    {
        EXPECT_FALSE (call.nested) << call.what << " came from inside a call the host was making";
        EXPECT_EQ (call.what, "restartComponent") << "the host's own program change was reported back as an edit";
        EXPECT_NE (call.thread, std::this_thread::get_id()) << call.what << " came on the host's thread, not the message thread";
    }
}

// Two instances share the module's message thread, which delivers in order: once the second
// instance's restart has come, anything the first had asked for has come too.
TEST (HostCalls, WritingTheProgramThatIsAlreadyCurrentDoesNothing)
{
    RecordedInstance first;
    RecordedInstance second;
    ASSERT_TRUE (first.instance.ready() && second.instance.ready());

    first.chooseProgram (2);
    ASSERT_TRUE (first.handler.waitForValueRestarts (1));
    const auto callsAfterChoosing = first.handler.calls().size();
    const auto densityAfterChoosing = first.hostSees (0);

    EXPECT_EQ (first.chooseProgram (2), kResultOk);
    second.chooseProgram (1);
    ASSERT_TRUE (second.handler.waitForValueRestarts (1));

    EXPECT_EQ (first.handler.calls().size(), callsAfterChoosing) << "re-sending the current program reached the host";
    EXPECT_EQ (first.hostSees (0), densityAfterChoosing);
}

TEST (HostCalls, RestoringAStateAsksTheHostToReReadFromTheMessageThreadOnly)
{
    RecordedInstance source;
    ASSERT_TRUE (source.instance.ready());
    source.chooseProgram (3);
    test_support::MemoryStream saved;
    ASSERT_EQ (asHost ([&] { return source.instance.component->getState (&saved); }), kResultOk);

    RecordedInstance target;
    ASSERT_TRUE (target.instance.ready());
    test_support::MemoryStream stream (saved.data().data(), saved.data().size());
    ASSERT_EQ (asHost ([&] { return target.instance.component->setState (&stream); }), kResultOk);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    asHost ([&] { return target.instance.controller->setComponentState (&stream); });

    ASSERT_TRUE (target.handler.waitForValueRestarts (1));
    EXPECT_NEAR (target.hostSees (0), normalised (Params::ids::density, 6.0f), 1.0e-6); // "Slow Dust"
    EXPECT_NEAR (asHost ([&] { return target.instance.controller->getParamNormalized (target.programParameter()); }), 1.0,
                 1.0e-9);

    for (const auto& call : target.handler.calls())
    {
        EXPECT_FALSE (call.nested) << call.what << " came from inside a call the host was making";
        EXPECT_EQ (call.what, "restartComponent") << "the host's own restore was reported back as an edit";
    }
}

// The musician picks another preset in the editor's box (a click on the box, a click in its menu):
// the host hears of it exactly once, as one gesture on "Program" and the preset's values, from the
// message thread.
TEST (HostCallsThroughTheScreen, APresetChosenInTheEditorIsReportedOnceAsOneEditOfProgram)
{
    test_support::XScreen screen;
    ASSERT_TRUE (screen.isOpen()) << "no X display: run under xvfb-run";
    const auto parent = screen.createWindow ({ 40, 40, 720, 400 });
    ASSERT_NE (parent.id, 0u);

    RecordedInstance recorded;
    ASSERT_TRUE (recorded.instance.ready());
    const auto program = recorded.programParameter();
    auto* view = asHost ([&] { return recorded.instance.controller->createView (Vst::ViewType::kEditor); });
    ASSERT_NE (view, nullptr);
    ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);

    ASSERT_EQ (asHost ([&] { return view->attached (reinterpret_cast<void*> (parent.id), kPlatformTypeX11EmbedWindowID); }),
               kResultOk);

    const auto shown = [&] { return ! screen.windowsInsideOfSize (parent, 720, 400).empty(); };
    for (int polls = 0; polls < 400 && ! shown(); ++polls)
        juce::Thread::sleep (25);
    ASSERT_TRUE (shown()) << screen.describeAllWindows();

    // The preset box's centre, in the editor's layout: (546, 32), 152 x 28.
    const auto beforeMenu = screen.windowsOfProcess (getpid());
    ASSERT_TRUE (screen.click (parent.bounds.getPosition() + juce::Point<int> { 546 + 76, 32 + 14 }));

    std::optional<test_support::XScreen::Window> menu;
    for (int polls = 0; polls < 400 && ! menu.has_value(); ++polls)
    {
        for (const auto& window : screen.windowsOfProcess (getpid()))
            if (std::none_of (beforeMenu.begin(), beforeMenu.end(), [&] (const auto& old) { return old.id == window.id; }))
                menu = window;
        if (! menu.has_value())
            juce::Thread::sleep (25);
    }
    ASSERT_TRUE (menu.has_value()) << "the preset box opened no menu\n" << screen.describeAllWindows();

    // The menu lists the four presets top to bottom; the second quarter of it is "Shimmer". The
    // framework maps the menu's window before it gives it its final place and size, and ignores a
    // click that comes too soon after the menu opened: the click goes where the window is now, and
    // is repeated until the menu closes.
    const auto menuNow = [&]() -> std::optional<test_support::XScreen::Window>
    {
        for (const auto& window : screen.windowsOfProcess (getpid()))
            if (window.id == menu->id)
                return window;
        return {};
    };
    const auto menuOpen = [&] { return menuNow().has_value(); };
    for (int clicks = 0; clicks < 100; ++clicks)
    {
        const auto now = menuNow();
        if (! now.has_value())
            break;
        const auto settled = now->bounds == menu->bounds && now->bounds.getHeight() >= 4 * 16;
        menu = now;
        if (settled)
            ASSERT_TRUE (screen.click ({ now->bounds.getCentreX(), now->bounds.getY() + now->bounds.getHeight() * 3 / 8 }));
        for (int polls = 0; polls < 10 && menuOpen(); ++polls)
            juce::Thread::sleep (25);
    }
    ASSERT_FALSE (menuOpen()) << "the preset menu never took the click";

    ASSERT_TRUE (recorded.handler.waitForCall ([&] (const auto& call) { return call.what == "endEdit" && call.id == program; }))
        << "choosing a preset in the editor was never reported; the menu was at " << menu->bounds.toString()
        << ", the host's Program is " << asHost ([&] { return recorded.instance.controller->getParamNormalized (program); });
    ASSERT_TRUE (recorded.handler.waitForValueRestarts (1));

    asHost ([&] { return view->removed(); });
    view->release();
    screen.destroyWindow (parent);

    int begins = 0, performs = 0, ends = 0;
    int chosen = -1;
    std::vector<Vst::ParamID> presetEdits;
    for (const auto& call : recorded.handler.calls())
    {
        EXPECT_FALSE (call.nested) << call.what << " came from inside a call the host was making";
        EXPECT_NE (call.thread, std::this_thread::get_id()) << call.what << " came on the host's thread, not the message thread";

        if (call.id == program)
        {
            begins += call.what == "beginEdit" ? 1 : 0;
            ends += call.what == "endEdit" ? 1 : 0;
            if (call.what == "performEdit")
            {
                ++performs;
                chosen = static_cast<int> (std::lround (call.value * 3.0));
            }
        }
        else if (call.what == "performEdit")
        {
            presetEdits.push_back (call.id);
        }
    }

    EXPECT_EQ (begins, 1);
    EXPECT_EQ (performs, 1);
    EXPECT_EQ (ends, 1);
    ASSERT_EQ (chosen, 1) << "the editor chose another program than \"Shimmer\"";

    // The preset's values that differ from the defaults reach the host as edits of their own.
    GrainProcessor defaults;
    for (const auto& [id, value] : Presets::getFactoryPresets()[static_cast<size_t> (chosen)].values)
    {
        auto* parameter = defaults.apvts.getParameter (id);
        if (std::abs (parameter->convertFrom0to1 (parameter->getValue()) - value) < 1.0e-6f)
            continue;
        EXPECT_NE (std::find (presetEdits.begin(), presetEdits.end(), recorded.instance.parameterId (indexOfParameter (id))),
                   presetEdits.end())
            << id << " was not reported";
    }
}

// Every interface the controller answers, public or the framework's, asked for FUnknown gives the
// controller the host created: no route leads past it.
TEST (HostCalls, EveryInterfaceTheControllerHandsOutAnswersWithTheControllersIdentity)
{
    RawInstance instance;
    ASSERT_TRUE (instance.ready());

    const auto query = [] (FUnknown* object, const TUID iid)
    {
        void* face = nullptr;
        return object->queryInterface (iid, &face) == kResultOk ? static_cast<FUnknown*> (face) : nullptr;
    };

    auto* identity = query (instance.controller, FUnknown_iid);
    ASSERT_NE (identity, nullptr);

    const TUID none {};
    const std::pair<const char*, const char*> interfaces[] = {
        { "FUnknown", FUnknown_iid },
        { "IPluginBase", IPluginBase_iid },
        { "IEditController", Vst::IEditController_iid },
        { "IEditController2", Vst::IEditController2_iid },
        { "IEditControllerHostEditing", Vst::IEditControllerHostEditing_iid },
        { "IMidiMapping", Vst::IMidiMapping_iid },
        { "IMidiLearn", Vst::IMidiLearn_iid },
        { "IUnitInfo", Vst::IUnitInfo_iid },
        { "IConnectionPoint", Vst::IConnectionPoint_iid },
        { "IInfoListener", Vst::ChannelContext::IInfoListener_iid },
        { "INoteExpressionController", Vst::INoteExpressionController_iid },
        { "IDependent", IDependent_iid },
        { "the empty identifier", none },
    };

    int answered = 0;
    for (const auto& [name, iid] : interfaces)
    {
        auto* face = query (instance.controller, iid);
        if (face == nullptr)
            continue;

        ++answered;
        auto* faceIdentity = query (face, FUnknown_iid);
        EXPECT_EQ (faceIdentity, identity) << name << " leads to another object";
        if (faceIdentity != nullptr)
            faceIdentity->release();
        face->release();
    }

    EXPECT_GE (answered, 8) << "the controller stopped answering its own interfaces";
    identity->release();
}

// The editor view the host gets answers the interfaces the framework's view answers; the view's
// own interfaces, asked for FUnknown, give the view the host holds, and a content scale reaches
// the editor.
TEST (HostCalls, TheEditorViewAnswersTheFrameworksInterfacesWithTheViewsIdentity)
{
    RawInstance instance;
    ASSERT_TRUE (instance.ready());
    auto* view = asHost ([&] { return instance.controller->createView (Vst::ViewType::kEditor); });
    ASSERT_NE (view, nullptr);

    const auto query = [] (FUnknown* object, const TUID iid)
    {
        void* face = nullptr;
        return object->queryInterface (iid, &face) == kResultOk ? static_cast<FUnknown*> (face) : nullptr;
    };

    auto* identity = query (view, FUnknown_iid);
    EXPECT_EQ (identity, view);

    const TUID none {};
    const struct
    {
        const char* name;
        const char* iid;
        bool answered;
        bool ofTheView;
    } cases[] = {
        { "IPlugView", IPlugView_iid, true, true },
        { "IPlugViewContentScaleSupport", IPlugViewContentScaleSupport_iid, true, true },
        { "IDependent (the framework's base)", IDependent_iid, true, false },
        { "IPlugFrame", IPlugFrame_iid, false, false },
        { "IEditController", Vst::IEditController_iid, false, false },
        { "the empty identifier", none, false, false },
    };

    for (const auto& each : cases)
    {
        auto* face = query (view, each.iid);
        EXPECT_EQ (face != nullptr, each.answered) << each.name;
        if (face == nullptr)
            continue;

        if (each.ofTheView)
        {
            auto* faceIdentity = query (face, FUnknown_iid);
            EXPECT_EQ (faceIdentity, identity) << each.name << " leads to another object";
            if (faceIdentity != nullptr)
                faceIdentity->release();
        }
        face->release();
    }

    if (auto* scale = query (view, IPlugViewContentScaleSupport_iid))
    {
        EXPECT_EQ (static_cast<IPlugViewContentScaleSupport*> (scale)->setContentScaleFactor (1.0f), kResultOk);
        scale->release();
    }

    if (identity != nullptr)
        identity->release();
    view->release();
}

//==================================================================================================
namespace
{
// A host that follows the program list (IUnitHandler) and offers its run loop through its component
// handler, as Ardour does, or keeps it for the view's frame. Its loop is turned by the test, on the
// test's thread, by hand: every call it receives is recorded with the thread it came on.
class RunLoopHost final : public test_support::HandlerDouble, public Vst::IUnitHandler
{
public:
    struct Call
    {
        std::string what;
        int32 flags = 0;
        std::thread::id thread;
        bool nested = false;
    };

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        return HandlerDouble::queryInterface (queried, obj);
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return record ("beginEdit", 0); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return record ("performEdit", 0); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return record ("endEdit", 0); }
    tresult PLUGIN_API restartComponent (int32 flags) override { return record ("restartComponent", flags); }
    tresult PLUGIN_API notifyUnitSelection (Vst::UnitID) override { return record ("notifyUnitSelection", 0); }
    tresult PLUGIN_API notifyProgramListChange (Vst::ProgramListID, int32) override
    {
        return record ("notifyProgramListChange", 0);
    }

    void runLoopOnce() { loop.runOnce(); }

    // Turns the loop until a call meets the condition, for at most ten seconds.
    template <typename Condition>
    bool runLoopUntil (Condition&& condition)
    {
        return loop.runUntil (
            [&]
            {
                const auto now = calls();
                return std::any_of (now.begin(), now.end(), condition);
            });
    }

    size_t timerCount() const { return loop.timerCount(); }

    std::vector<Call> calls() const
    {
        const std::lock_guard lock (mutex);
        return recorded;
    }

    bool offersRunLoop = true;
    test_support::HostRunLoop loop;

private:
    void* otherInterface (const TUID queried) override
    {
        if (FUnknownPrivate::iidEqual (queried, Vst::IUnitHandler_iid))
            return static_cast<Vst::IUnitHandler*> (this);
        if (offersRunLoop && FUnknownPrivate::iidEqual (queried, Linux::IRunLoop_iid))
            return static_cast<Linux::IRunLoop*> (&loop);
        return nullptr;
    }

    tresult record (const char* what, int32 flags)
    {
        const std::lock_guard lock (mutex);
        recorded.push_back ({ what, flags, std::this_thread::get_id(), insideHostCall });
        return kResultOk;
    }

    mutable std::mutex mutex;
    std::vector<Call> recorded;
};

struct RunLoopInstance
{
    RunLoopHost host;
    RawInstance instance;

    explicit RunLoopInstance (bool offersRunLoop)
    {
        host.offersRunLoop = offersRunLoop;
        if (instance.ready())
            asHost ([&] { return instance.controller->setComponentHandler (&host); });
    }

    Vst::ParamID programParameter() const { return instance.programParameter(); }

    // As Ardour applies a MIDI program change: from its audio thread.
    void chooseProgramFromAnotherThread (int program)
    {
        std::thread ([&]
                     { asHost ([&] { return instance.controller->setParamNormalized (programParameter(), program / 3.0); }); })
            .join();
    }
};

bool isValueRestart (const RunLoopHost::Call& call)
{
    return call.what == "restartComponent" && (call.flags & Vst::kParamValuesChanged) != 0;
}
} // namespace

// With the host's run loop known, the restart a program asks for, and the news that the plug-in
// plays another program, come from a timer on that loop: on the host's thread, after its call, the
// news after the restart.
TEST (HostCallsWithARunLoop, AProgramWrittenFromTheAudioThreadIsDeliveredOnTheHostsLoopRestartThenProgramNews)
{
    RunLoopInstance recorded (true);
    ASSERT_TRUE (recorded.instance.ready());
    ASSERT_EQ (recorded.host.timerCount(), 1u) << "the plug-in did not take the host's run loop";

    recorded.chooseProgramFromAnotherThread (2);
    ASSERT_TRUE (recorded.host.runLoopUntil ([] (const auto& call) { return call.what == "notifyProgramListChange"; }))
        << "the program news never came";

    const auto calls = recorded.host.calls();
    std::vector<std::string> order;
    for (const auto& call : calls)
    {
        EXPECT_EQ (call.thread, std::this_thread::get_id()) << call.what << " did not come on the host's loop";
        EXPECT_FALSE (call.nested) << call.what;
        order.push_back (call.what);
    }
    ASSERT_EQ (order, (std::vector<std::string> { "restartComponent", "notifyProgramListChange" }));
    EXPECT_TRUE (isValueRestart (calls.front()));
}

// Without a run loop, the module's own thread delivers the restart; the program news, which a host
// may act on at once on the thread it comes on, waits for the host's loop.
TEST (HostCallsWithARunLoop, WithoutARunLoopTheModulesThreadStillDeliversTheRestart)
{
    RunLoopInstance recorded (false);
    ASSERT_TRUE (recorded.instance.ready());
    ASSERT_EQ (recorded.host.timerCount(), 0u);

    recorded.chooseProgramFromAnotherThread (3);
    bool delivered = false;
    for (int polls = 0; polls < 500 && ! delivered; ++polls)
    {
        for (const auto& call : recorded.host.calls())
            delivered = delivered || isValueRestart (call);
        if (! delivered)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ASSERT_TRUE (delivered) << "the restart never came";

    for (const auto& call : recorded.host.calls())
    {
        EXPECT_NE (call.thread, std::this_thread::get_id()) << call.what;
        EXPECT_FALSE (call.nested) << call.what;
        EXPECT_NE (call.what, "notifyProgramListChange") << "the program news came off the host's UI thread";
    }
}

// A restart queued for an instance that is then terminated is dropped, and the plug-in lets go of
// the host's loop.
TEST (HostCallsWithARunLoop, WhatIsQueuedWhenTheInstanceIsTerminatedIsDropped)
{
    RunLoopInstance recorded (true);
    ASSERT_TRUE (recorded.instance.ready());

    recorded.chooseProgramFromAnotherThread (1);
    asHost ([&] { return recorded.instance.controller->terminate(); });
    EXPECT_EQ (recorded.host.timerCount(), 0u) << "the terminated instance kept its timer on the host's loop";
    recorded.host.runLoopOnce();
    EXPECT_TRUE (recorded.host.calls().empty()) << recorded.host.calls().front().what << " reached the host after terminate";
}

// A host that offers its run loop only through the view's frame, as JUCE's own host, Bitwig and
// Reaper do: while the view is in its window, the restart and the program news come on the host's
// loop; the framework's view still finds that loop through the frame, and a resize it asks for names
// the view the host holds. Once the view has left the window and is gone, the module's own thread
// still delivers the restart, and the controller holds what the host reads back.
TEST (HostCallsThroughTheScreen, AHostThatOffersItsRunLoopOnlyThroughTheViewsFrameIsCalledOnItsLoopWhileTheViewIsThere)
{
    test_support::XScreen screen;
    ASSERT_TRUE (screen.isOpen()) << "no X display: run under xvfb-run";
    const auto parent = screen.createWindow ({ 40, 40, 720, 400 });
    ASSERT_NE (parent.id, 0u);

    RunLoopInstance recorded (false);
    ASSERT_TRUE (recorded.instance.ready());
    ASSERT_EQ (recorded.host.timerCount(), 0u);

    test_support::FrameWithRunLoop frame (recorded.host.loop);
    auto* view = asHost ([&] { return recorded.instance.controller->createView (Vst::ViewType::kEditor); });
    ASSERT_NE (view, nullptr);
    ASSERT_EQ (asHost ([&] { return view->setFrame (&frame); }), kResultOk);
    EXPECT_EQ (recorded.host.timerCount(), 1u) << "the plug-in did not take the run loop the view's frame offers";
    ASSERT_EQ (asHost ([&] { return view->attached (reinterpret_cast<void*> (parent.id), kPlatformTypeX11EmbedWindowID); }),
               kResultOk);
    EXPECT_GT (recorded.host.loop.eventHandlerCount(), 0u) << "the framework's view did not find the host's loop through the frame";
    EXPECT_FALSE (frame.resizedViews.empty());
    for (auto* resized : frame.resizedViews)
        EXPECT_EQ (resized, view) << "a resize named another view than the one the host holds";

    recorded.chooseProgramFromAnotherThread (2);
    ASSERT_TRUE (recorded.host.runLoopUntil ([] (const auto& call) { return call.what == "notifyProgramListChange"; }))
        << "the program news never came";

    std::vector<std::string> order;
    for (const auto& call : recorded.host.calls())
    {
        EXPECT_EQ (call.thread, std::this_thread::get_id()) << call.what << " did not come on the host's loop";
        EXPECT_FALSE (call.nested) << call.what;
        order.push_back (call.what);
    }
    ASSERT_EQ (order, (std::vector<std::string> { "restartComponent", "notifyProgramListChange" }));
    EXPECT_TRUE (isValueRestart (recorded.host.calls().front()));
    expectTheControllerHoldsPreset (recorded.instance, 2);

    asHost ([&] { return view->removed(); });
    EXPECT_EQ (recorded.host.timerCount(), 0u) << "the plug-in kept its timer on the frame's loop after the view left the window";
    EXPECT_EQ (recorded.host.loop.eventHandlerCount(), 0u);
    asHost ([&] { return view->setFrame (nullptr); });
    view->release();
    screen.destroyWindow (parent);

    const auto callsWithTheView = recorded.host.calls().size();
    recorded.chooseProgramFromAnotherThread (3);
    const auto restartedSince = [&]
    {
        const auto calls = recorded.host.calls();
        return std::any_of (calls.begin() + static_cast<std::ptrdiff_t> (callsWithTheView), calls.end(), isValueRestart);
    };
    for (int polls = 0; polls < 500 && ! restartedSince(); ++polls)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (restartedSince()) << "without the view the restart never came";

    const auto calls = recorded.host.calls();
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t> (callsWithTheView); call != calls.end(); ++call)
    {
        EXPECT_NE (call->thread, std::this_thread::get_id()) << call->what << " came on the host's thread with no loop turning";
        EXPECT_FALSE (call->nested) << call->what;
        EXPECT_NE (call->what, "notifyProgramListChange") << "the program news came off the host's UI thread";
    }
    expectTheControllerHoldsPreset (recorded.instance, 3);
}

namespace
{
// Turns the framework's message loop until the host's own parameters hold factory preset
// `program`, for at most ten seconds.
bool hostFollowsPreset (juce::AudioPluginInstance& instance, int program)
{
    const auto holdsPreset = [&]
    {
        for (const auto& [id, value] : Presets::getFactoryPresets()[static_cast<size_t> (program)].values)
            if (std::abs (instance.getParameters()[indexOfParameter (id)]->getValue() - normalised (id.toRawUTF8(), value)) > 1.0e-6)
                return false;
        return true;
    };

    for (int turns = 0; turns < 400 && ! holdsPreset(); ++turns)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (25);

    return holdsPreset();
}
} // namespace

// The framework's own host (in this process) gives its run loop only through the editor's frame and
// takes a resize only from the view it holds: the editor opens in the host's window at its size, and
// the host follows a program it sets while the editor is open and after it has closed.
TEST (HostCallsThroughTheScreen, TheFrameworksOwnHostFollowsEveryProgramWithTheEditorOpenAndAfterItHasClosed)
{
    test_support::XScreen screen;
    ASSERT_TRUE (screen.isOpen()) << "no X display: run under xvfb-run";
    auto instance = test_support::HostedModule::create (48000.0, 512);
    ASSERT_NE (instance, nullptr);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (false);
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_NE (editor->getPeer(), nullptr);

        const test_support::XScreen::Window hostWindow {
            static_cast<unsigned long> (reinterpret_cast<juce::pointer_sized_uint> (editor->getPeer()->getNativeHandle())),
            editor->getScreenBounds(), {}
        };
        const auto shown = [&] { return ! screen.windowsInsideOfSize (hostWindow, 720, 400).empty(); };
        for (int turns = 0; turns < 400 && ! shown(); ++turns)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
        ASSERT_TRUE (shown()) << screen.describeAllWindows();
        EXPECT_EQ (editor->getBounds().getWidth(), 720);
        EXPECT_EQ (editor->getBounds().getHeight(), 400);

        instance->setCurrentProgram (2);
        EXPECT_TRUE (hostFollowsPreset (*instance, 2)) << "with the editor open";
    }

    instance->setCurrentProgram (3);
    EXPECT_TRUE (hostFollowsPreset (*instance, 3)) << "after the editor has closed";
}
