#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Keeps an AudioDeviceManager's device open across its audio server or sound card going away.
//
// A device counts as lost when the device last seen playing closes or stops without being asked to
// (JACK closes its clients when the server shuts down) or when its callbacks stall for a whole check
// period while it has active channels (an ALSA device that vanishes ends its thread and reports
// nothing; a JACK server can die without telling its clients).
// From then on the keeper reopens the setup that was playing once per check period, leaving the
// user's saved choice as it was, until the device plays again or the user picks another device or
// audio system. Only the device is reopened: whatever plays through the manager keeps its state.
//
// Message thread only, except the audio callback, which counts blocks in an atomic and writes silence
// (the manager adds every further callback's output to the first's) without allocating or locking.
class AudioDeviceKeeper : private juce::ChangeListener, private juce::Timer, private juce::AudioIODeviceCallback
{
public:
    static constexpr int checkMilliseconds = 1000;

    explicit AudioDeviceKeeper (juce::AudioDeviceManager& managerToKeep);
    ~AudioDeviceKeeper() override;

    bool isDeviceLost() const noexcept { return lost; }

    // The device kept (or being waited for) as "<audio system>: <device>", such as "JACK: system";
    // empty while none has played.
    juce::String getKeptDeviceName() const;

    // Called on the message thread whenever isDeviceLost() changes.
    std::function<void()> onLostChanged;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void keepIfPlaying();
    static bool isAlive (juce::AudioIODevice& device);
    bool hasStalled (juce::AudioIODevice& device);
    void markLost();
    void reopen();
    void setLost (bool isLost);

    juce::AudioDeviceManager& manager;

    // The device last seen playing, and what it takes to open it again.
    juce::AudioIODevice* keptDevice = nullptr;
    juce::String keptType;
    juce::AudioDeviceManager::AudioDeviceSetup keptSetup;
    std::unique_ptr<juce::XmlElement> choiceWhenLost;

    std::atomic<std::uint32_t> blocksPlayed { 0 };
    std::uint32_t blocksAtLastCheck = 0;
    bool activeAtLastCheck = false;
    bool lost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceKeeper)
};
