#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Owns what an AudioDeviceManager plays into, from the first open on: the user's choice of device (the
// manager's settings as saved, channels included) is opened by open(), and from then on whenever that
// device is not playing (it never opened, its server or card went away, or it stopped calling back)
// the keeper opens the choice again once per check period until it plays. The choice is the whole
// setup the user chose, never what the device reported last (a JACK device reports its connected
// ports), so a channel choice survives every reconnect; a choice the user makes meanwhile in the
// Options window replaces it. Only the device is reopened: whatever plays through the manager keeps
// its state.
//
// A device counts as lost when it closes or stops without being asked to, or when it is open with
// channels requested and plays no block for a whole check period.
//
// Message thread only, except the audio callback, which counts blocks in an atomic and writes silence
// (the manager adds every further callback's output to the first's) without allocating or locking.
class AudioDeviceKeeper : private juce::ChangeListener, private juce::Timer, private juce::AudioIODeviceCallback
{
public:
    static constexpr int checkMilliseconds = 1000;

    enum class State
    {
        none,    // no device chosen, or the default one would not open: the user has to pick one
        waiting, // the chosen device has not played yet since it was chosen
        playing,
        lost, // the chosen device played, then went away
    };

    explicit AudioDeviceKeeper (juce::AudioDeviceManager& managerToKeep);
    ~AudioDeviceKeeper() override;

    // Opens the saved choice (nothing for a first start: then the audio system's default device, which
    // is kept if it opens) with the channels the player needs. Whatever happens, it is kept from here on.
    void open (const juce::XmlElement* savedChoice, int numInputChannelsNeeded, int numOutputChannelsNeeded);

    State getState() const noexcept { return state; }
    bool isDeviceLost() const noexcept { return state == State::lost || state == State::waiting; }

    // The chosen device as "<audio system>: <device>", such as "JACK: system"; empty when none is.
    juce::String getKeptDeviceName() const;

    // Why the last try to open the chosen device failed; empty when it did not fail.
    const juce::String& getReason() const noexcept { return reason; }

    // Called on the message thread after every change of getState(), with the state it left.
    std::function<void (State previous)> onStateChanged;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void refresh (bool periodCheck);
    void adoptUsersChoice();
    bool hasStalled (juce::AudioIODevice& device);
    void reopen();
    juce::AudioDeviceManager::AudioDeviceSetup setupOfChoice() const;
    void setState (State newState);

    juce::AudioDeviceManager& manager;

    std::unique_ptr<juce::XmlElement> choice;
    std::unique_ptr<juce::XmlElement> managerChoiceSeen; // the manager's saved settings when last looked at
    bool opened = false;

    juce::AudioIODevice* keptDevice = nullptr;
    juce::AudioIODevice* stalledDevice = nullptr; // open and started, but counted as lost
    std::atomic<std::uint32_t> blocksPlayed { 0 };
    std::uint32_t blocksAtLastCheck = 0;
    bool checkedSinceKept = false;

    State state = State::none;
    juce::String reason;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceKeeper)
};
