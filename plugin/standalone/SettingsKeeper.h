#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

// The settings file's one writer. The framework's window reads and writes a working copy
// (getWorkingSet(), the file's values to start with); twice a second, and at saveNow(), the keeper
// lets the app put what it keeps into the copy (beforeSave: the sound, the audio choice), copies what
// changed into the file and writes it. So no way of ending the app loses more than the last half
// second, and the framework's own idea of the audio settings never reaches the file: the audio
// choice is only what setAudioChoice() was given.
//
// One copy of the app writes a given settings file: the first to start holds a lock beside it (released
// by the system however the copy ends). A copy started while another holds it works from the same
// settings and writes nothing (isReadOnly()). Message thread only.
class SettingsKeeper : private juce::Timer
{
public:
    static constexpr int saveMilliseconds = 500;
    static constexpr const char* audioSetupKey = "audioSetup";

    explicit SettingsKeeper (juce::PropertiesFile& file);
    ~SettingsKeeper() override;

    juce::PropertySet& getWorkingSet() noexcept { return working; }
    bool isReadOnly() const noexcept { return lockHandle < 0; }

    // The audio choice saved with the settings; nullptr saves none (the next start picks a device again).
    std::unique_ptr<juce::XmlElement> getSavedAudioChoice() const { return file.getXmlValue (audioSetupKey); }
    void setAudioChoice (const juce::XmlElement* choice);

    // Called on the message thread before each save.
    std::function<void()> beforeSave;

    // Writes the file now if anything changed (nothing in a read-only copy).
    void saveNow();

private:
    void timerCallback() override { saveNow(); }

    juce::PropertiesFile& file;
    juce::PropertySet working;
    std::unique_ptr<juce::XmlElement> audioChoice;
    int lockHandle = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsKeeper)
};
