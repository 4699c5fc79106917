#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

// Owns what an AudioDeviceManager plays into, from the first open on. Its whole life is four states,
// decided in one place (refresh()):
//
//   none     nothing is chosen: the default device of each audio system is tried once per check
//            period, the preferred system (JACK) first, until one plays. The preferred system's
//            default becomes the choice once it plays (a JACK user starts the server before the app);
//            another system's default plays without becoming the choice, so the next start tries
//            the preferred one again. A choice of no device at all (made in the Options window) is
//            kept as it is: nothing is tried.
//   waiting  the chosen device has not played yet since it was chosen: it is opened again once per
//            check period until it plays.
//   playing  the device is open and started. Nothing about its blocks is judged: a pause (a stopped
//            or suspended server, a burst of xruns) leaves it alone, with its client and connections.
//   lost     the chosen device played, then reported itself closed or stopped (JACK's shutdown notice,
//            a card's error): it is opened again once per check period until it plays.
//
// The choice is the whole setup the user chose, never what the device reported last (a JACK device
// reports its connected ports), so a channel choice survives every reconnect; a choice the user makes
// meanwhile in the Options window replaces it. Only the device is reopened: whatever plays through the
// manager keeps its state. The manager's own saved settings are not the choice: getChoice() is what the
// app saves. Message thread only.
class AudioDeviceKeeper : private juce::ChangeListener, private juce::Timer
{
public:
    static constexpr int checkMilliseconds = 1000;

    enum class State
    {
        none,
        waiting,
        playing,
        lost,
    };

    // preferredType: the audio system whose default device is tried first and kept once it plays.
    explicit AudioDeviceKeeper (juce::AudioDeviceManager& managerToKeep, juce::String preferredType = {});
    ~AudioDeviceKeeper() override;

    // Opens the saved choice (nothing for a first start: then the default devices, as above) with the
    // channels the player needs. Whatever happens, it is kept from here on.
    void open (const juce::XmlElement* savedChoice, int numInputChannelsNeeded, int numOutputChannelsNeeded);

    State getState() const noexcept { return state; }
    bool isDeviceLost() const noexcept { return state == State::lost || state == State::waiting; }

    // The user's choice as the manager writes one, for the settings; nullptr when nothing is chosen.
    const juce::XmlElement* getChoice() const noexcept { return choice.get(); }

    // The chosen (or playing default) device as "<audio system>: <device>", such as "JACK: system";
    // empty when there is none.
    juce::String getKeptDeviceName() const;

    // Why the last try to open a device failed; empty when it did not fail.
    const juce::String& getReason() const noexcept { return reason; }

    // Called on the message thread after every change of getState() or getReason(), with the state
    // it left.
    std::function<void (State previous)> onStateChanged;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void refresh (bool tryToOpen);
    bool isPlaying() const;
    void adoptUsersChoice();
    void keepPlayingDevice();
    void reopenChoice();
    void openDefault();
    bool openDefaultOf (juce::AudioIODeviceType& type);
    juce::AudioDeviceManager::AudioDeviceSetup setupOfChoice() const;
    void setState (State newState);

    juce::AudioDeviceManager& manager;
    const juce::String preferredType;

    std::unique_ptr<juce::XmlElement> choice;
    std::unique_ptr<juce::XmlElement> managerChoiceSeen; // the manager's saved settings when last looked at
    bool opened = false;

    State state = State::none;
    juce::String reason;
    juce::String reportedReason;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceKeeper)
};
