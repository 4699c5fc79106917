#include "AudioDeviceKeeper.h"

namespace
{
bool sameChoice (const juce::XmlElement* a, const juce::XmlElement* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEquivalentTo (b, false);
}

juce::String outputNameIn (const juce::XmlElement& choice)
{
    const auto both = choice.getStringAttribute ("audioDeviceName");
    return both.isNotEmpty() ? both : choice.getStringAttribute ("audioOutputDeviceName");
}

juce::String inputNameIn (const juce::XmlElement& choice)
{
    const auto both = choice.getStringAttribute ("audioDeviceName");
    return both.isNotEmpty() ? both : choice.getStringAttribute ("audioInputDeviceName");
}

bool namesADevice (const juce::XmlElement* choice)
{
    return choice != nullptr && (outputNameIn (*choice).isNotEmpty() || inputNameIn (*choice).isNotEmpty());
}

bool isAlive (juce::AudioIODevice& device) { return device.isOpen() && device.isPlaying(); }
} // namespace

AudioDeviceKeeper::AudioDeviceKeeper (juce::AudioDeviceManager& managerToKeep) : manager (managerToKeep)
{
    manager.addChangeListener (this);
    manager.addAudioCallback (this);
}

AudioDeviceKeeper::~AudioDeviceKeeper()
{
    stopTimer();
    manager.removeAudioCallback (this);
    manager.removeChangeListener (this);
}

void AudioDeviceKeeper::open (const juce::XmlElement* savedChoice, int numInputChannelsNeeded, int numOutputChannelsNeeded)
{
    // A saved device that does not open stays the choice (no falling back to another one); only a
    // first start takes the default device.
    reason = manager.initialise (numInputChannelsNeeded, numOutputChannelsNeeded, savedChoice, savedChoice == nullptr);
    opened = true;

    // The saved choice as it was saved: the manager rewrites its copy with the channels the device
    // reports as active.
    managerChoiceSeen = manager.createStateXml();
    choice = savedChoice != nullptr ? std::make_unique<juce::XmlElement> (*savedChoice) : manager.createStateXml();

    // The default device of a first start is not the user's choice in the manager's eyes; kept all the
    // same, as the manager would save it.
    if (choice == nullptr)
        if (auto* device = manager.getCurrentAudioDevice())
        {
            choice = std::make_unique<juce::XmlElement> ("DEVICESETUP");
            choice->setAttribute ("deviceType", manager.getCurrentAudioDeviceType());
            choice->setAttribute ("audioOutputDeviceName", manager.getAudioDeviceSetup().outputDeviceName);
            choice->setAttribute ("audioInputDeviceName", manager.getAudioDeviceSetup().inputDeviceName);
            choice->setAttribute ("audioDeviceRate", device->getCurrentSampleRate());
        }

    refresh (false);
    startTimer (checkMilliseconds);
}

juce::String AudioDeviceKeeper::getKeptDeviceName() const
{
    if (! namesADevice (choice.get()))
        return {};
    const auto output = outputNameIn (*choice);
    return choice->getStringAttribute ("deviceType") + ": " + (output.isNotEmpty() ? output : inputNameIn (*choice));
}

void AudioDeviceKeeper::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputChannelData,
                                                          int numOutputChannels, int numSamples,
                                                          const juce::AudioIODeviceCallbackContext&)
{
    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    blocksPlayed.fetch_add (1, std::memory_order_relaxed);
}

void AudioDeviceKeeper::changeListenerCallback (juce::ChangeBroadcaster*) { refresh (false); }

void AudioDeviceKeeper::timerCallback() { refresh (true); }

void AudioDeviceKeeper::adoptUsersChoice()
{
    // The manager's saved settings change only when the user picks something in the Options window
    // (the keeper's own tries leave them alone); nothing there yet means nothing was picked.
    auto current = manager.createStateXml();
    if (sameChoice (current.get(), managerChoiceSeen.get()))
        return;

    managerChoiceSeen = std::move (current);
    if (managerChoiceSeen == nullptr)
        return;

    choice = std::make_unique<juce::XmlElement> (*managerChoiceSeen);
    reason.clear();
    if (state == State::lost)
        setState (State::waiting);
}

void AudioDeviceKeeper::refresh (bool periodCheck)
{
    if (! opened)
        return;

    adoptUsersChoice();

    auto* device = manager.getCurrentAudioDevice();
    if (device != nullptr && device != stalledDevice && isAlive (*device))
    {
        if (device != keptDevice)
        {
            keptDevice = device;
            blocksAtLastCheck = blocksPlayed.load (std::memory_order_relaxed);
            checkedSinceKept = false;
        }

        if (! (periodCheck && hasStalled (*device)))
        {
            reason.clear();
            setState (State::playing);
            return;
        }

        reason = "it played nothing for a second";
        stalledDevice = device;
    }

    keptDevice = nullptr;

    if (! namesADevice (choice.get()))
    {
        setState (State::none);
        return;
    }

    if (state == State::playing)
    {
        setState (State::lost);
        // The first try comes a whole period later: a device closing itself on a thread of its own
        // (as JACK's does) is done with it by then.
        startTimer (checkMilliseconds);
        return;
    }

    if (state == State::none)
        setState (State::waiting);
    else if (periodCheck)
        reopen();
}

bool AudioDeviceKeeper::hasStalled (juce::AudioIODevice& device)
{
    const auto blocks = blocksPlayed.load (std::memory_order_relaxed);
    const auto requested = ! device.getActiveOutputChannels().isZero() || ! device.getActiveInputChannels().isZero();
    const auto stalled = checkedSinceKept && requested && blocks == blocksAtLastCheck;
    blocksAtLastCheck = blocks;
    checkedSinceKept = true;
    return stalled;
}

juce::AudioDeviceManager::AudioDeviceSetup AudioDeviceKeeper::setupOfChoice() const
{
    // As the manager reads its own saved settings.
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = outputNameIn (*choice);
    setup.inputDeviceName = inputNameIn (*choice);
    setup.bufferSize = choice->getIntAttribute ("audioDeviceBufferSize", setup.bufferSize);
    setup.sampleRate = choice->getDoubleAttribute ("audioDeviceRate", setup.sampleRate);
    setup.inputChannels.parseString (choice->getStringAttribute ("audioDeviceInChans", "11"), 2);
    setup.outputChannels.parseString (choice->getStringAttribute ("audioDeviceOutChans", "11"), 2);
    setup.useDefaultInputChannels = ! choice->hasAttribute ("audioDeviceInChans");
    setup.useDefaultOutputChannels = ! choice->hasAttribute ("audioDeviceOutChans");
    return setup;
}

void AudioDeviceKeeper::reopen()
{
    // A dead device cannot be reopened (JACK has dropped its client): it goes, and a new one is made.
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();
    stalledDevice = nullptr;

    const auto type = choice->getStringAttribute ("deviceType");
    if (type.isNotEmpty() && type != manager.getCurrentAudioDeviceType())
        manager.setCurrentAudioDeviceType (type, false);

    // A new scan finds a server or card that was not there at the last one.
    if (auto* deviceType = manager.getCurrentDeviceTypeObject())
        deviceType->scanForDevices();

    // Not as the user's choice: the saved settings stay as the user left them.
    reason = manager.setAudioDeviceSetup (setupOfChoice(), false);
    refresh (false);
}

void AudioDeviceKeeper::setState (State newState)
{
    if (state == newState)
        return;

    const auto previous = std::exchange (state, newState);
    if (onStateChanged != nullptr)
        onStateChanged (previous);
}
