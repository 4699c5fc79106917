// The standalone app in process: on an audio system of the test's own, the keeper owns the chosen
// device from the first open (one absent at start and one that stops before its first block are
// joined once they work), counts a device that stops or closes by itself as lost but one that pauses
// as playing, reopens the user's whole choice (channels included) once it is back, and gives way to a
// device the user picks meanwhile; with nothing chosen it plays the default device (kept as the choice
// only for the preferred audio system), also one that appears later; the line that reports it in the
// window; the processor that adds JACK MIDI at its frames; saving and loading a sound as a .zevev
// file, and the Load dialog's browser. And the app's command line, run as a user runs it, with and
// without a display.
#include "PluginProcessor.h"
#include "ondrel/ui/Theme.h"
#include "standalone/AudioDeviceKeeper.h"
#include "standalone/DeviceLostLine.h"
#include "standalone/JackMidiProcessor.h"
#include "standalone/SoundFile.h"
#include "standalone/SoundFileBrowser.h"
#include "support/OwnedProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace
{
// The audio system's one device ("card"); `present` says whether it can be opened.
struct FakeWorld
{
    bool present = true;
    bool stopsOnStart = false;       // the device stops as soon as it has started, before its first block
    bool plays = true;               // the device calls back when the test plays a block
    bool reportsAllChannels = false; // as the framework's JACK device reports its connected ports
    struct FakeDevice* current = nullptr;
};

// Plays a block only when the test asks, on the test's thread.
struct FakeDevice : juce::AudioIODevice
{
    explicit FakeDevice (FakeWorld& w, const juce::String& typeName = "Fake") : juce::AudioIODevice ("card", typeName), world (w)
    {
        world.current = this;
    }
    ~FakeDevice() override
    {
        close();
        if (world.current == this)
            world.current = nullptr;
    }

    juce::StringArray getOutputChannelNames() override { return { "left", "right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override
    {
        if (! world.present)
            return lastError = "no such card";
        lastError.clear();
        isOpenNow = true;
        requestedOutputs = outputs;
        activeOutputs = world.reportsAllChannels ? juce::BigInteger (3) : outputs;
        sampleRate = rate;
        bufferSize = size;
        return {};
    }

    void close() override
    {
        stop();
        isOpenNow = false;
    }

    bool isOpen() override { return isOpenNow; }
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (isOpenNow && newCallback != nullptr && callback == nullptr)
        {
            newCallback->audioDeviceAboutToStart (this);
            callback = newCallback;
            if (world.stopsOnStart)
                stop();
        }
    }
    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    void playBlock()
    {
        if (callback == nullptr || ! world.plays)
            return;
        juce::AudioBuffer<float> outputs (2, bufferSize);
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, outputs.getArrayOfWritePointers(), 2, bufferSize, {});
        lastOutputSample = outputs.getSample (1, bufferSize - 1);
    }

    FakeWorld& world;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::String lastError;
    juce::BigInteger activeOutputs, requestedOutputs;
    bool isOpenNow = false;
    double sampleRate = 0.0;
    int bufferSize = 0;
    float lastOutputSample = 0.0f;
};

struct FakeType : juce::AudioIODeviceType
{
    explicit FakeType (FakeWorld& w, const juce::String& name = "Fake") : juce::AudioIODeviceType (name), world (w) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray { "card" };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr && ! asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return outputName == "card" ? new FakeDevice (world, getTypeName()) : nullptr;
    }

    FakeWorld& world;
};

// Stands for the app's processor player: what plays through the manager and must come through a
// lost device untouched.
struct Listener : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            juce::FloatVectorOperations::fill (outputs[channel], 0.5f, numSamples);
        ++blocks;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override {}

    int blocks = 0, starts = 0;
};

// The user's choice as the manager saves it: "card" at a setup other than the device's defaults,
// with the output channels given as the Options window writes them ("10": the second channel alone).
std::unique_ptr<juce::XmlElement> savedChoice (const juce::String& outputChannels = {})
{
    auto choice = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    choice->setAttribute ("deviceType", "Fake");
    choice->setAttribute ("audioOutputDeviceName", "card");
    choice->setAttribute ("audioInputDeviceName", "");
    choice->setAttribute ("audioDeviceRate", 44100.0);
    choice->setAttribute ("audioDeviceBufferSize", 256);
    if (outputChannels.isNotEmpty())
        choice->setAttribute ("audioDeviceOutChans", outputChannels);
    return choice;
}

// A manager on the fake audio system with its keeper, which opens the saved choice.
struct KeptDevice : ::testing::Test
{
    KeptDevice()
    {
        manager.addAudioDeviceType (std::make_unique<FakeType> (world));
        manager.addAudioCallback (&listener);
        keeper = std::make_unique<AudioDeviceKeeper> (manager);
    }

    void SetUp() override { open(); }

    void open (const juce::String& outputChannels = {})
    {
        keeper->open (savedChoice (outputChannels).get(), 0, 2);
        startsWhenKept = listener.starts;
    }

    ~KeptDevice() override
    {
        keeper = nullptr;
        manager.removeAudioCallback (&listener);
        manager.closeAudioDevice();
    }

    // Runs the message loop, the device playing a block each round while it plays (unless stalled),
    // until the condition holds or the deadline passes.
    bool runUntil (std::function<bool()> condition, bool devicePlays = true)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        {
            if (devicePlays && world.current != nullptr)
                world.current->playBlock();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return condition();
    }

    FakeWorld world;
    juce::AudioDeviceManager manager;
    Listener listener;
    std::unique_ptr<AudioDeviceKeeper> keeper;
    int startsWhenKept = 0;
};

TEST_F (KeptDevice, APlayingDeviceStaysKeptAndSoundsAsItWasMade)
{
    ASSERT_NE (world.current, nullptr);
    const auto playedFrom = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (
        runUntil ([&] { return juce::Time::getMillisecondCounter() > playedFrom + 2 * AudioDeviceKeeper::checkMilliseconds; }));

    EXPECT_FALSE (keeper->isDeviceLost());
    EXPECT_EQ (keeper->getKeptDeviceName(), "Fake: card");
    EXPECT_EQ (listener.starts, startsWhenKept);

    // The keeper's own callback adds silence: the device gets what the listener made.
    ASSERT_NE (world.current, nullptr);
    EXPECT_EQ (world.current->lastOutputSample, 0.5f);
}

enum class Loss
{
    stopsItself,  // as JACK's device does when its server shuts down
    closesItself, // as an ALSA device does when its card goes away
};

struct LostDevice : KeptDevice, ::testing::WithParamInterface<Loss>
{
    void loseDevice()
    {
        ASSERT_TRUE (runUntil ([&] { return listener.blocks >= 5; }));
        world.present = false;
        if (GetParam() == Loss::stopsItself)
            world.current->stop();
        else
            world.current->close();
        ASSERT_TRUE (runUntil ([&] { return keeper->isDeviceLost(); }, false));
    }
};

TEST_P (LostDevice, IsReopenedWithTheSameSetupOnceItIsBack)
{
    int lostChanges = 0;
    keeper->onStateChanged = [&] (AudioDeviceKeeper::State previous) { lostChanges += previous != keeper->getState() ? 1 : 0; };
    loseDevice();
    EXPECT_EQ (lostChanges, 1);
    EXPECT_EQ (keeper->getKeptDeviceName(), "Fake: card");

    // While the card is away, tries fail and the device stays lost.
    const auto triedFrom = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (
        runUntil ([&] { return juce::Time::getMillisecondCounter() > triedFrom + 2 * AudioDeviceKeeper::checkMilliseconds; }));
    EXPECT_TRUE (keeper->isDeviceLost());
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);

    world.present = true;
    ASSERT_TRUE (runUntil ([&] { return ! keeper->isDeviceLost(); }));
    EXPECT_EQ (lostChanges, 2);

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isPlaying());
    EXPECT_EQ (device->getName(), "card");
    EXPECT_EQ (device->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);

    // The same listener plays on: started once more, never replaced.
    EXPECT_EQ (listener.starts, startsWhenKept + 1);
    const auto blocksBefore = listener.blocks;
    ASSERT_TRUE (runUntil ([&] { return listener.blocks > blocksBefore; }));
}

TEST_P (LostDevice, GivesWayToADeviceTheUserPicks)
{
    loseDevice();

    // The user chooses no device at all in the Options window.
    auto none = manager.getAudioDeviceSetup();
    none.outputDeviceName.clear();
    none.inputDeviceName.clear();
    manager.setAudioDeviceSetup (none, true);

    world.present = true;
    ASSERT_TRUE (runUntil ([&] { return ! keeper->isDeviceLost(); }));
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Standalone, LostDevice, ::testing::Values (Loss::stopsItself, Loss::closesItself),
                          [] (const auto& testCase) { return testCase.param == Loss::stopsItself ? "StopsItself" : "ClosesItself"; });

// A device that plays no block for several check periods (a JACK server stopped or suspended, a burst
// of load) is the same device when it plays again: not reopened, not restarted.
TEST_F (KeptDevice, APauseIsNotALoss)
{
    ASSERT_TRUE (runUntil ([&] { return listener.blocks >= 5; }));
    auto* device = world.current;
    int changes = 0;
    keeper->onStateChanged = [&] (AudioDeviceKeeper::State) { ++changes; };

    world.plays = false;
    const auto pausedFrom = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (
        runUntil ([&] { return juce::Time::getMillisecondCounter() > pausedFrom + 3 * AudioDeviceKeeper::checkMilliseconds; }));
    EXPECT_EQ (keeper->getState(), AudioDeviceKeeper::State::playing);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (world.current, device);

    world.plays = true;
    const auto blocksBefore = listener.blocks;
    ASSERT_TRUE (runUntil ([&] { return listener.blocks > blocksBefore; }));
    EXPECT_EQ (world.current, device);
    EXPECT_EQ (listener.starts, startsWhenKept);
}

// The moments around the first open, where a keeper made after the open used to lose the device.
enum class StartUp
{
    absent,                // no such card (no JACK server) when the app starts
    stopsBeforeFirstBlock, // it opens and starts, then stops at once (its server went meanwhile)
};

struct StartingDevice : KeptDevice, ::testing::WithParamInterface<StartUp>
{
    void SetUp() override
    {
        world.present = GetParam() != StartUp::absent;
        world.stopsOnStart = GetParam() == StartUp::stopsBeforeFirstBlock;
        open();
    }
};

TEST_P (StartingDevice, IsJoinedAsSavedOnceItWorks)
{
    ASSERT_TRUE (runUntil ([&] { return keeper->isDeviceLost(); }));
    EXPECT_EQ (keeper->getKeptDeviceName(), "Fake: card");
    if (GetParam() == StartUp::absent)
    {
        EXPECT_EQ (keeper->getReason(), "no such card");
    }

    world.present = true;
    world.stopsOnStart = false;
    ASSERT_TRUE (runUntil ([&] { return keeper->getState() == AudioDeviceKeeper::State::playing; }));

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isPlaying());
    EXPECT_EQ (device->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);
    const auto blocksBefore = listener.blocks;
    ASSERT_TRUE (runUntil ([&] { return listener.blocks > blocksBefore; }));

    // Playing, it stays kept over further checks.
    const auto playedFrom = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (
        runUntil ([&] { return juce::Time::getMillisecondCounter() > playedFrom + 2 * AudioDeviceKeeper::checkMilliseconds; }));
    EXPECT_EQ (keeper->getState(), AudioDeviceKeeper::State::playing);
}

INSTANTIATE_TEST_SUITE_P (Standalone, StartingDevice,
                          ::testing::Values (StartUp::absent, StartUp::stopsBeforeFirstBlock),
                          [] (const auto& testCase)
                          { return testCase.param == StartUp::absent ? "Absent" : "StopsBeforeItsFirstBlock"; });

// The user chose the second output alone; the device reports every channel as active (as the
// framework's JACK device reports whatever is connected). The reopened device is asked for the
// user's channel, not for what was reported.
struct ChosenChannels : KeptDevice
{
    void SetUp() override
    {
        world.reportsAllChannels = true;
        open ("10");
    }
};

TEST_F (ChosenChannels, SurviveAReconnect)
{
    ASSERT_NE (world.current, nullptr);
    ASSERT_EQ (world.current->requestedOutputs.toString (2), "10");
    ASSERT_TRUE (runUntil ([&] { return listener.blocks >= 5; }));

    world.present = false;
    world.current->stop();
    ASSERT_TRUE (runUntil ([&] { return keeper->getState() == AudioDeviceKeeper::State::lost; }, false));
    world.present = true;
    ASSERT_TRUE (runUntil ([&] { return keeper->getState() == AudioDeviceKeeper::State::playing; }));

    ASSERT_NE (world.current, nullptr);
    EXPECT_EQ (world.current->requestedOutputs.toString (2), "10");
}

// A first start: nothing saved. The default device plays; it becomes the choice (what the app saves)
// only when it belongs to the preferred audio system. A default that is not there at the start is
// joined when it appears, and until then nothing is chosen.
struct FirstStartCase
{
    const char* name;
    const char* preferredType;
    bool presentAtStart;
    const char* playingType;
    bool keptAsChoice;
};

class KeeperWithoutChoice : public ::testing::TestWithParam<FirstStartCase>
{
};

TEST_P (KeeperWithoutChoice, PlaysTheDefaultDeviceAndKeepsOnlyThePreferredSystemsAsTheChoice)
{
    const auto& testCase = GetParam();
    FakeWorld world;
    world.present = testCase.presentAtStart;
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<FakeType> (world, "Other"));
    manager.addAudioDeviceType (std::make_unique<FakeType> (world));
    Listener listener;
    manager.addAudioCallback (&listener);
    AudioDeviceKeeper keeper (manager, testCase.preferredType);
    keeper.open (nullptr, 0, 2);

    const auto runUntil = [&] (std::function<bool()> condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return condition();
    };

    if (! testCase.presentAtStart)
    {
        EXPECT_EQ (keeper.getState(), AudioDeviceKeeper::State::none);
        EXPECT_FALSE (keeper.isDeviceLost());
        EXPECT_EQ (keeper.getChoice(), nullptr);
        EXPECT_TRUE (keeper.getReason().contains ("no such card")) << keeper.getReason();
        world.present = true;
    }

    ASSERT_TRUE (runUntil ([&] { return keeper.getState() == AudioDeviceKeeper::State::playing; }));
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), juce::String (testCase.playingType));

    if (testCase.keptAsChoice)
    {
        ASSERT_NE (keeper.getChoice(), nullptr);
        EXPECT_EQ (keeper.getChoice()->getStringAttribute ("deviceType"), testCase.preferredType);
        EXPECT_EQ (keeper.getChoice()->getStringAttribute ("audioOutputDeviceName"), "card");
    }
    else
    {
        EXPECT_EQ (keeper.getChoice(), nullptr);
    }
    EXPECT_TRUE (keeper.getKeptDeviceName().endsWith (": card")) << keeper.getKeptDeviceName();

    manager.removeAudioCallback (&listener);
}

INSTANTIATE_TEST_SUITE_P (Standalone, KeeperWithoutChoice,
                          ::testing::Values (FirstStartCase { "PreferredSystemPlays", "Fake", true, "Fake", true },
                                             FirstStartCase { "PreferredSystemAppearsLater", "Fake", false, "Fake", true },
                                             FirstStartCase { "OnlyAnotherSystemPlays", "Missing", true, "Other", false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (DeviceLostLine, SaysWhyNothingPlaysAndWhatToDo)
{
    using State = AudioDeviceKeeper::State;
    EXPECT_EQ (DeviceLostLine::textFor (State::none, {}), "No audio device open; choose one in Options > Audio/MIDI Settings...");
    EXPECT_EQ (DeviceLostLine::textFor (State::waiting, "JACK: system", "no JACK server is running"),
               "Audio device not there (JACK: system: no JACK server is running), joining it when it is");
    EXPECT_EQ (DeviceLostLine::textFor (State::lost, "JACK: system", "no JACK server is running"),
               "Audio device gone (JACK: system), reconnecting when it is back");
    EXPECT_EQ (DeviceLostLine::textFor (State::playing, "JACK: system"), "");
}

TEST (DeviceLostLine, SaysWhichDeviceIsGoneInTheThemesColours)
{
    DeviceLostLine line;
    line.setDeviceName ("JACK: system");
    EXPECT_EQ (line.getText(), "Audio device gone (JACK: system), reconnecting when it is back");
    EXPECT_EQ (line.getTitle(), line.getText());

    line.setSize (560, 20);
    const auto image = line.createComponentSnapshot (line.getLocalBounds(), true, 1.0f);
    const auto& theme = ondrel::ui::mutableTheme();

    EXPECT_EQ (image.getPixelAt (line.getWidth() - 4, 10), theme.surface);
    EXPECT_EQ (image.getPixelAt (11, 10), theme.hot);

    // The words are drawn in the accent colour: some pixels are (nearly) it.
    int textPixels = 0;
    for (int x = 24; x < line.getWidth(); ++x)
        for (int y = 0; y < line.getHeight(); ++y)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > theme.amberBright.getPerceivedBrightness() * 0.8f)
                ++textPixels;
    EXPECT_GT (textPixels, 100);
}

// --- JACK MIDI at its frames -----------------------------------------------------------------------

// An instrument that notes where each MIDI event reaches it, counted from the first block.
struct MidiRecorder : juce::AudioProcessor
{
    MidiRecorder() : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo())) {}

    const juce::String getName() const override { return "recorder"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto event : midi)
            frames.push_back (playedSamples + event.samplePosition);
        playedSamples += buffer.getNumSamples();
    }
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::vector<int> frames;
    int playedSamples = 0;
};

void addNoteOn (JackMidiBlock& block, int frame)
{
    const auto message = juce::MidiMessage::noteOn (1, 60, 0.8f);
    block.add (message.getRawData(), message.getRawDataSize(), frame);
}

// A 512-frame JACK block that the framework plays in two parts, 300 and 212 frames; the player's own
// MIDI (from ALSA) comes along in the first part.
TEST (JackMidiProcessor, PutsEachEventAtItsFrameAcrossTheBlocksParts)
{
    JackMidiBlock block;
    MidiRecorder recorder;
    JackMidiProcessor processor (recorder, block);
    processor.setPlayConfigDetails (0, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    block.begin();
    for (const auto frame : { 0, 299, 300, 511 })
        addNoteOn (block, frame);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer fromAlsa;
    fromAlsa.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 5);
    juce::AudioBuffer<float> firstPart (audio.getArrayOfWritePointers(), 2, 0, 300);
    juce::AudioBuffer<float> secondPart (audio.getArrayOfWritePointers(), 2, 300, 212);
    processor.processBlock (firstPart, fromAlsa);
    juce::MidiBuffer none;
    processor.processBlock (secondPart, none);

    EXPECT_EQ (recorder.frames, (std::vector<int> { 0, 5, 299, 300, 511 }));

    // The next block starts empty.
    block.begin();
    juce::MidiBuffer nothing;
    processor.processBlock (audio, nothing);
    EXPECT_EQ (recorder.frames.size(), 5u);
}

TEST (JackMidiProcessor, DropsWhatDoesNotFitInsteadOfAllocating)
{
    JackMidiBlock block;
    block.begin();
    for (int event = 0; event < JackMidiBlock::capacityBytes; ++event)
        addNoteOn (block, event % 512);
    EXPECT_GT (block.getNumEvents(), 0);
    EXPECT_LE (block.getNumEvents() * 9, JackMidiBlock::capacityBytes);
}

// Notes through the JACK port and notes handed to the instrument at the same frames sound the same,
// sample for sample.
TEST (JackMidiProcessor, PlaysTheInstrumentSampleForSample)
{
    GrainProcessor direct, wrapped;
    JackMidiBlock block;
    JackMidiProcessor throughJack (wrapped, block);
    direct.setPlayConfigDetails (0, 2, 48000.0, 512);
    direct.prepareToPlay (48000.0, 512);
    throughJack.setPlayConfigDetails (0, 2, 48000.0, 512);
    throughJack.prepareToPlay (48000.0, 512);

    const auto noteOn = juce::MidiMessage::noteOn (1, 57, 0.9f);
    const auto noteOff = juce::MidiMessage::noteOff (1, 57);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    for (int index = 0; index < 60; ++index)
    {
        juce::MidiBuffer midiA, midiB;
        block.begin();
        if (index == 1)
        {
            midiA.addEvent (noteOn, 17);
            block.add (noteOn.getRawData(), noteOn.getRawDataSize(), 17);
        }
        if (index == 40)
        {
            midiA.addEvent (noteOff, 400);
            block.add (noteOff.getRawData(), noteOff.getRawDataSize(), 400);
        }
        a.clear();
        b.clear();
        direct.processBlock (a, midiA);
        throughJack.processBlock (b, midiB);
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < 512; ++sample)
                ASSERT_EQ (a.getSample (channel, sample), b.getSample (channel, sample))
                    << "block " << index << ", channel " << channel << ", sample " << sample;
    }
    EXPECT_GT (a.getMagnitude (0, 512), 0.0f);
}

// --- Sounds saved from the app ----------------------------------------------------------------------

struct SoundFiles : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }

    static juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    const juce::File folder = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("sound-files");
};

TEST_F (SoundFiles, ASavedSoundIsTheStateAHostSavesAndLoadsBackTheSame)
{
    GrainProcessor saved;
    saved.setCurrentProgram (2);
    saved.getParameters()[0]->setValueNotifyingHost (0.3f);

    const auto file = SoundFile::withSuffix (folder.getChildFile ("rough"));
    EXPECT_EQ (file.getFileName(), "rough.zevev");
    EXPECT_EQ (SoundFile::withSuffix (file), file);
    ASSERT_EQ (SoundFile::save (saved, file), "");

    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written, stateOf (saved));

    GrainProcessor loaded;
    ASSERT_EQ (SoundFile::load (loaded, file), "");
    EXPECT_EQ (stateOf (loaded), stateOf (saved));
    EXPECT_EQ (loaded.getCurrentProgram(), 2);
    EXPECT_EQ (loaded.getParameters()[0]->getValue(), saved.getParameters()[0]->getValue());
}

TEST_F (SoundFiles, AForeignOrDamagedFileIsRefusedWithOneLineAndChangesNothing)
{
    GrainProcessor source;
    source.setCurrentProgram (1);
    const auto good = stateOf (source);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const std::vector<Case> cases {
        { "empty.zevev", {} },
        { "text.zevev", juce::MemoryBlock ("a sound\n", 8) },
        { "wave.zevev", juce::MemoryBlock ("RIFF\x24\0\0\0WAVEfmt ", 16) },
        { "cut.zevev", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
        { "longer.zevev",
          [&]
          {
              auto bytes = good;
              bytes.append ("x", 1);
              return bytes;
          }() },
    };

    for (const auto& testCase : cases)
    {
        const auto file = folder.getChildFile (testCase.name);
        ASSERT_TRUE (file.replaceWithData (testCase.bytes.getData(), testCase.bytes.getSize()));

        GrainProcessor target;
        target.setCurrentProgram (3);
        const auto before = stateOf (target);
        const auto line = SoundFile::load (target, file);
        EXPECT_TRUE (line.contains (testCase.name)) << line;
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
        EXPECT_EQ (stateOf (target), before) << testCase.name;
    }

    GrainProcessor target;
    EXPECT_TRUE (SoundFile::load (target, folder.getChildFile ("missing.zevev")).startsWith ("Could not read"));
}

// The Load dialog's browser, in the situation where the framework's own loaded the wrong file: a
// file highlighted in the list, another name typed, then the name box loses focus (the user clicks
// Open). The framework's browser puts the highlighted name back; the app's keeps the typed one.
TEST_F (SoundFiles, TheLoadDialogOpensTheTypedNameNotTheHighlightedOne)
{
    const auto browserFolder = folder.getChildFile ("browser");
    ASSERT_TRUE (browserFolder.createDirectory());
    for (const auto* name : { "garbage.zevev", "sinepad.zevev" })
        ASSERT_TRUE (browserFolder.getChildFile (name).replaceWithText ("x"));

    const auto typedOver = [&] (juce::FileBrowserComponent& browser)
    {
        auto* list = dynamic_cast<juce::ListBox*> (browser.getDisplayComponent());
        EXPECT_NE (list, nullptr);
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (list != nullptr && list->getModel()->getNumRows() < 2 && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        browser.getDisplayComponent()->setSelectedFile (browserFolder.getChildFile ("garbage.zevev"));

        juce::TextEditor* nameBox = nullptr;
        for (auto* child : browser.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                nameBox = editor;
        EXPECT_NE (nameBox, nullptr);
        if (nameBox == nullptr)
            return juce::File();
        EXPECT_EQ (nameBox->getText(), "garbage.zevev");

        nameBox->setText ("sinepad.zevev", true);
        // What the name box does when it loses focus.
        if (nameBox->onFocusLost != nullptr)
            nameBox->onFocusLost();
        return browser.getSelectedFile (0);
    };

    SoundFileBrowser ours (browserFolder.getChildFile ("garbage.zevev"));
    EXPECT_EQ (typedOver (ours), browserFolder.getChildFile ("sinepad.zevev"));

    juce::WildcardFileFilter filter (SoundFile::pattern, {}, "Sounds");
    juce::FileBrowserComponent frameworks (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                           browserFolder.getChildFile ("garbage.zevev"), &filter, nullptr);
    EXPECT_EQ (typedOver (frameworks), browserFolder.getChildFile ("garbage.zevev")) << "the framework's browser was mended";
}

// --- The command line -------------------------------------------------------------------------------

struct CommandLineCase
{
    const char* name;
    juce::StringArray arguments;
    bool withDisplay;
    int exitCode;
    const char* says;
};

class StandaloneCommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P (StandaloneCommandLine, AnswersAndEnds)
{
    const auto& testCase = GetParam();
    const juce::File app (ZEVEV_STANDALONE_APP);
    const auto output = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile (juce::String ("command-line-") + testCase.name + ".log");
    ASSERT_TRUE (output.getParentDirectory().createDirectory());

    juce::StringArray command { "env" };
    if (! testCase.withDisplay)
        command.addArray ({ "-u", "DISPLAY" });
    command.add (app.getFullPathName());
    command.addArray (testCase.arguments);

    test_support::OwnedProcess process;
    ASSERT_TRUE (process.start (command, output));
    for (int polls = 0; polls < 1200 && process.isRunning(); ++polls)
        juce::Thread::sleep (50);
    ASSERT_FALSE (process.isRunning()) << "still running: " << output.loadFileAsString();

    ASSERT_TRUE (process.waitStatus.has_value());
    EXPECT_TRUE (WIFEXITED (*process.waitStatus)) << test_support::describeWaitStatus (process.waitStatus);
    EXPECT_EQ (WEXITSTATUS (*process.waitStatus), testCase.exitCode);
    const auto said = output.loadFileAsString();
    EXPECT_TRUE (said.startsWith (testCase.says)) << said;
}

INSTANTIATE_TEST_SUITE_P (
    Standalone, StandaloneCommandLine,
    ::testing::Values (CommandLineCase { "Help", { "--help" }, true, 0, "Usage: ondrel-zevev" },
                       CommandLineCase { "HelpWithoutDisplay", { "--help" }, false, 0, "Usage: ondrel-zevev" },
                       CommandLineCase { "Version", { "--version" }, true, 0, "ondrel-zevev " JucePlugin_VersionString "\n" },
                       CommandLineCase {
                           "VersionWithoutDisplay", { "--version" }, false, 0, "ondrel-zevev " JucePlugin_VersionString "\n" },
                       CommandLineCase { "NoDisplay", {}, false, 1, "no display: " },
                       CommandLineCase { "UnknownOption", { "--play" }, false, 2, "ondrel-zevev: unknown option --play" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
} // namespace
