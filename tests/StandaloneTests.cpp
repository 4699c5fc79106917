// The standalone app's audio device keeping, in process: on an audio system of the test's own, a
// device that stops by itself or stalls counts as lost, is reopened with the same setup once it is
// back, and gives way to a device the user picks meanwhile; the line that reports it in the window.
#include "ondrel/ui/Theme.h"
#include "standalone/AudioDeviceKeeper.h"
#include "standalone/DeviceLostLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace
{
// The audio system's one device ("card"); `present` says whether it can be opened.
struct FakeWorld
{
    bool present = true;
    struct FakeDevice* current = nullptr;
};

// Plays a block only when the test asks, on the test's thread.
struct FakeDevice : juce::AudioIODevice
{
    explicit FakeDevice (FakeWorld& w) : juce::AudioIODevice ("card", "Fake"), world (w) { world.current = this; }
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
        activeOutputs = outputs;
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
        if (callback == nullptr)
            return;
        juce::AudioBuffer<float> outputs (2, bufferSize);
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, outputs.getArrayOfWritePointers(), 2, bufferSize, {});
        lastOutputSample = outputs.getSample (1, bufferSize - 1);
    }

    FakeWorld& world;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::String lastError;
    juce::BigInteger activeOutputs;
    bool isOpenNow = false;
    double sampleRate = 0.0;
    int bufferSize = 0;
    float lastOutputSample = 0.0f;
};

struct FakeType : juce::AudioIODeviceType
{
    explicit FakeType (FakeWorld& w) : juce::AudioIODeviceType ("Fake"), world (w) {}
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
        return outputName == "card" ? new FakeDevice (world) : nullptr;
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

// A manager on the fake audio system, playing "card" at a setup other than the device's defaults.
struct KeptDevice : ::testing::Test
{
    KeptDevice()
    {
        manager.addAudioDeviceType (std::make_unique<FakeType> (world));
        manager.addAudioCallback (&listener);
        manager.initialise (0, 2, nullptr, false);
        auto setup = manager.getAudioDeviceSetup();
        setup.sampleRate = 44100.0;
        setup.bufferSize = 256;
        EXPECT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        startsWhenKept = listener.starts;
        keeper = std::make_unique<AudioDeviceKeeper> (manager);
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
    stopsItself, // as JACK's device does when its server shuts down
    stalls,      // as an ALSA device does when its card goes away
};

struct LostDevice : KeptDevice, ::testing::WithParamInterface<Loss>
{
    void loseDevice()
    {
        ASSERT_TRUE (runUntil ([&] { return listener.blocks >= 5; }));
        world.present = false;
        if (GetParam() == Loss::stopsItself)
            world.current->stop();
        ASSERT_TRUE (runUntil ([&] { return keeper->isDeviceLost(); }, false));
    }
};

TEST_P (LostDevice, IsReopenedWithTheSameSetupOnceItIsBack)
{
    int lostChanges = 0;
    keeper->onLostChanged = [&] { ++lostChanges; };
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

INSTANTIATE_TEST_SUITE_P (Standalone, LostDevice, ::testing::Values (Loss::stopsItself, Loss::stalls),
                          [] (const auto& testCase) { return testCase.param == Loss::stopsItself ? "StopsItself" : "Stalls"; });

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
} // namespace
