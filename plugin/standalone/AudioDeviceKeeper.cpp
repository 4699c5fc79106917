#include "AudioDeviceKeeper.h"

namespace
{
bool sameChoice (const juce::XmlElement* a, const juce::XmlElement* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEquivalentTo (b, false);
}
} // namespace

AudioDeviceKeeper::AudioDeviceKeeper (juce::AudioDeviceManager& managerToKeep) : manager (managerToKeep)
{
    manager.addChangeListener (this);
    manager.addAudioCallback (this);
    keepIfPlaying();
    startTimer (checkMilliseconds);
}

AudioDeviceKeeper::~AudioDeviceKeeper()
{
    stopTimer();
    manager.removeAudioCallback (this);
    manager.removeChangeListener (this);
}

juce::String AudioDeviceKeeper::getKeptDeviceName() const
{
    if (keptType.isEmpty())
        return {};
    const auto& device = keptSetup.outputDeviceName.isNotEmpty() ? keptSetup.outputDeviceName : keptSetup.inputDeviceName;
    return keptType + ": " + device;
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

void AudioDeviceKeeper::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Change messages arrive after the manager has finished whatever it was doing on this thread, so
    // a device that is only being reconfigured is already playing again here.
    auto* device = manager.getCurrentAudioDevice();
    if (! lost && device != nullptr && device == keptDevice && ! isAlive (*device))
        markLost();
    else
        keepIfPlaying();
}

void AudioDeviceKeeper::timerCallback()
{
    if (lost)
    {
        reopen();
        return;
    }

    auto* device = manager.getCurrentAudioDevice();
    if (device != nullptr && device == keptDevice && (! isAlive (*device) || hasStalled (*device)))
        markLost();
    else
        keepIfPlaying();
}

bool AudioDeviceKeeper::isAlive (juce::AudioIODevice& device)
{
    // Both, because JACK's shutdown on its own thread can race a reconnection of ports on this one and
    // leave a closed device with its callback set again.
    return device.isOpen() && device.isPlaying();
}

bool AudioDeviceKeeper::hasStalled (juce::AudioIODevice& device)
{
    // JACK calls back only while some port of the app is connected, so a device counts as stalled
    // only if it had active channels over the whole period. JACK's server can also die without
    // telling its clients, and then this is how its loss shows.
    const auto blocks = blocksPlayed.load (std::memory_order_relaxed);
    const auto active = ! device.getActiveOutputChannels().isZero() || ! device.getActiveInputChannels().isZero();
    const auto stalled = blocks == blocksAtLastCheck && active && activeAtLastCheck;
    blocksAtLastCheck = blocks;
    activeAtLastCheck = active;
    return stalled;
}

void AudioDeviceKeeper::keepIfPlaying()
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! isAlive (*device))
    {
        // Not lost, so the user closed the device or chose one that would not open: nothing to keep.
        if (! lost)
            keptDevice = nullptr;
        return;
    }

    if (device != keptDevice)
    {
        blocksAtLastCheck = blocksPlayed.load (std::memory_order_relaxed);
        activeAtLastCheck = false;
    }

    keptDevice = device;
    keptType = device->getTypeName();
    keptSetup = manager.getAudioDeviceSetup();
    setLost (false);
}

void AudioDeviceKeeper::markLost()
{
    choiceWhenLost = manager.createStateXml();
    keptDevice = nullptr;
    startTimer (checkMilliseconds); // the first try a whole period from now
    setLost (true);
}

void AudioDeviceKeeper::reopen()
{
    // A device or audio system the user picked meanwhile wins, even one that did not open.
    if (manager.getCurrentAudioDeviceType() != keptType || ! sameChoice (manager.createStateXml().get(), choiceWhenLost.get()))
    {
        setLost (false);
        keepIfPlaying();
        return;
    }

    // The dead device cannot be reopened (JACK has dropped its client), so it goes and a new one is
    // made each try. JACK closes it from its own thread, which is a few returns from done when the
    // loss shows; the first try comes a check period later, so that thread is long gone.
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();

    manager.setAudioDeviceSetup (keptSetup, false);

    keepIfPlaying();
}

void AudioDeviceKeeper::setLost (bool isLost)
{
    if (lost == isLost)
        return;

    lost = isLost;
    if (onLostChanged != nullptr)
        onLostChanged();
}
