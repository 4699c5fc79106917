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
} // namespace

AudioDeviceKeeper::AudioDeviceKeeper (juce::AudioDeviceManager& managerToKeep, juce::String preferred)
    : manager (managerToKeep), preferredType (std::move (preferred))
{
    manager.addChangeListener (this);
}

AudioDeviceKeeper::~AudioDeviceKeeper()
{
    stopTimer();
    manager.removeChangeListener (this);
}

void AudioDeviceKeeper::open (const juce::XmlElement* savedChoice, int numInputChannelsNeeded, int numOutputChannelsNeeded)
{
    // Settings written by earlier versions of the app may hold a setup naming no device that the user
    // never chose (the window's own stand-in): it counts as nothing saved.
    if (! namesADevice (savedChoice))
        savedChoice = nullptr;

    // A saved device that does not open stays the choice (no falling back to another one). With
    // nothing saved the manager is given a setup naming no device: it learns the channels needed and
    // opens nothing, and the default devices are tried below, the preferred system first.
    juce::XmlElement nothingChosen ("DEVICESETUP");
    nothingChosen.setAttribute ("deviceType", preferredType);
    nothingChosen.setAttribute ("audioOutputDeviceName", "");
    nothingChosen.setAttribute ("audioInputDeviceName", "");
    const auto* setup = savedChoice != nullptr ? savedChoice : &nothingChosen;
    reason = manager.initialise (numInputChannelsNeeded, numOutputChannelsNeeded, setup, false);
    opened = true;

    // The saved choice as it was saved: the manager rewrites its copy with the channels the device
    // reports as active.
    managerChoiceSeen = manager.createStateXml();
    choice = savedChoice != nullptr ? std::make_unique<juce::XmlElement> (*savedChoice) : nullptr;

    refresh (savedChoice == nullptr);
    startTimer (checkMilliseconds);
}

juce::String AudioDeviceKeeper::getKeptDeviceName() const
{
    if (namesADevice (choice.get()))
    {
        const auto output = outputNameIn (*choice);
        return choice->getStringAttribute ("deviceType") + ": " + (output.isNotEmpty() ? output : inputNameIn (*choice));
    }
    if (auto* device = manager.getCurrentAudioDevice())
        return device->getTypeName() + ": " + device->getName();
    return {};
}

void AudioDeviceKeeper::changeListenerCallback (juce::ChangeBroadcaster*) { refresh (false); }

void AudioDeviceKeeper::timerCallback() { refresh (true); }

bool AudioDeviceKeeper::isPlaying() const
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

void AudioDeviceKeeper::refresh (bool tryToOpen)
{
    if (! opened)
        return;

    adoptUsersChoice();

    if (isPlaying())
    {
        keepPlayingDevice();
        return;
    }

    // Nothing plays. A chosen device that played is lost: the first try comes a whole period later,
    // so that a device closing itself on a thread of its own (as JACK's does) is done with it by then.
    if (state == State::playing && namesADevice (choice.get()))
    {
        setState (State::lost);
        startTimer (checkMilliseconds);
        return;
    }

    if (choice != nullptr && ! namesADevice (choice.get()))
    {
        // The user chose no device.
        reason.clear();
        setState (State::none);
        return;
    }

    if (tryToOpen)
    {
        if (choice != nullptr)
            reopenChoice();
        else
            openDefault();

        if (isPlaying())
        {
            keepPlayingDevice();
            return;
        }
    }

    if (choice == nullptr)
        setState (State::none);
    else if (state != State::lost)
        setState (State::waiting);
    else
        setState (State::lost); // the reason may have changed
}

void AudioDeviceKeeper::keepPlayingDevice()
{
    auto* device = manager.getCurrentAudioDevice();
    if (choice == nullptr && device != nullptr && device->getTypeName() == preferredType)
    {
        // The preferred system's default device plays: from now on it is the choice, as the manager
        // would write it.
        const auto setup = manager.getAudioDeviceSetup();
        choice = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        choice->setAttribute ("deviceType", preferredType);
        choice->setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
        choice->setAttribute ("audioInputDeviceName", setup.inputDeviceName);
        choice->setAttribute ("audioDeviceRate", device->getCurrentSampleRate());
    }

    reason.clear();
    setState (State::playing);
}

void AudioDeviceKeeper::adoptUsersChoice()
{
    // The manager's saved settings change only when the user picks something in the Options window
    // (the keeper's own tries leave them alone).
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

void AudioDeviceKeeper::reopenChoice()
{
    // A dead device cannot be reopened (JACK has dropped its client): it goes, and a new one is made.
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();

    // Closed first: the manager waits a second and a half when it changes the system under an open device.
    const auto type = choice->getStringAttribute ("deviceType");
    if (type.isNotEmpty() && type != manager.getCurrentAudioDeviceType())
        manager.setCurrentAudioDeviceType (type, false);

    // A new scan finds a server or card that was not there at the last one.
    if (auto* deviceType = manager.getCurrentDeviceTypeObject())
        deviceType->scanForDevices();

    // Not as the user's choice: the manager's saved settings stay as the user left them.
    reason = manager.setAudioDeviceSetup (setupOfChoice(), false);
}

void AudioDeviceKeeper::openDefault()
{
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();

    juce::Array<juce::AudioIODeviceType*> types;
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == preferredType)
            types.insert (0, type);
        else
            types.add (type);

    juce::StringArray reasons;
    for (auto* type : types)
    {
        if (openDefaultOf (*type))
            return;
        if (reason.isNotEmpty())
            reasons.add (reason);
    }
    reason = reasons.joinIntoString (", ");
}

bool AudioDeviceKeeper::openDefaultOf (juce::AudioIODeviceType& type)
{
    type.scanForDevices();
    const auto outputs = type.getDeviceNames (false);
    const auto output = outputs[type.getDefaultDeviceIndex (false)];
    if (output.isEmpty())
    {
        reason = type.getTypeName() + " has no device";
        return false;
    }

    if (type.getTypeName() != manager.getCurrentAudioDeviceType())
    {
        // Nothing is open here, so the manager changes the system at once and tries its default
        // device; when that fails, the try below says why.
        manager.setCurrentAudioDeviceType (type.getTypeName(), false);
        if (isPlaying())
        {
            reason.clear();
            return true;
        }
        manager.closeAudioDevice();
    }

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = output;
    setup.inputDeviceName.clear();
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    reason = manager.setAudioDeviceSetup (setup, false);
    if (reason.isEmpty() && isPlaying())
        return true;

    if (reason.isEmpty())
        reason = type.getTypeName() + ": " + output + " did not start";
    manager.closeAudioDevice();
    return false;
}

void AudioDeviceKeeper::setState (State newState)
{
    if (state == newState && reason == reportedReason)
        return;

    reportedReason = reason;
    const auto previous = std::exchange (state, newState);
    if (onStateChanged != nullptr)
        onStateChanged (previous);
}
