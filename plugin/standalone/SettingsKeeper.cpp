/*
 * Keeps a working copy of the settings and writes its changes to the properties file every half
 * second and at saveNow. Only a process holding an exclusive lock on a file beside the settings
 * writes at all. The audio choice is kept apart from the copy and written only when it differs
 * from the file's.
 */
#include "SettingsKeeper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SettingsKeeper::SettingsKeeper (juce::PropertiesFile& fileToKeep) : file (fileToKeep)
{
    const auto& values = file.getAllProperties();
    for (int index = 0; index < values.size(); ++index)
        working.setValue (values.getAllKeys()[index], values.getAllValues()[index]);
    audioChoice = getSavedAudioChoice();

    const auto lockFile = file.getFile().withFileExtension (".lock");
    lockFile.getParentDirectory().createDirectory();
    // With LOCK_NB, flock fails at once when another process holds the lock; the handle is closed
    // and -1 makes the keeper read-only, as a failed open does.
    lockHandle = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockHandle >= 0 && ::flock (lockHandle, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (lockHandle);
        lockHandle = -1;
    }

    startTimer (saveMilliseconds);
}

SettingsKeeper::~SettingsKeeper()
{
    stopTimer();
    if (lockHandle >= 0)
        ::close (lockHandle);
}

void SettingsKeeper::setAudioChoice (const juce::XmlElement* choice)
{
    audioChoice = choice != nullptr ? std::make_unique<juce::XmlElement> (*choice) : nullptr;
}

void SettingsKeeper::saveNow()
{
    if (beforeSave != nullptr)
        beforeSave();
    if (isReadOnly())
        return;

    const auto& values = working.getAllProperties();
    for (int index = 0; index < values.size(); ++index)
    {
        const auto& key = values.getAllKeys()[index];
        // The working copy's audioSetup entry is skipped, and only changed values are written.
        if (key != audioSetupKey && file.getValue (key) != values.getAllValues()[index])
            file.setValue (key, values.getAllValues()[index]);
    }

    const auto savedChoice = getSavedAudioChoice();
    // Two absent choices count as the same; an absent and a present one differ.
    const auto same = savedChoice == nullptr || audioChoice == nullptr ? savedChoice == audioChoice
                                                                       : savedChoice->isEquivalentTo (audioChoice.get(), false);
    if (! same)
    {
        if (audioChoice != nullptr)
            file.setValue (audioSetupKey, audioChoice.get());
        else
            file.removeValue (audioSetupKey);
    }

    file.saveIfNeeded();
}
