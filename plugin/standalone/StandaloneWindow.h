#pragma once

#include "AudioDeviceKeeper.h"
#include "DeviceLostLine.h"
#include "JackDeviceType.h"
#include "JackMidiBlock.h"
#include "JackMidiProcessor.h"
#include "SettingsKeeper.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// What the window needs before the framework's window is built: the JACK MIDI block outlives the
// framework's device manager, and the settings file's keeper hands the framework a working copy whose
// audio settings name no device, so that it opens none of its own (it would fall back to another
// device when the saved one is absent, and the keeper would not own the first open).
struct StandaloneWindowGround
{
    explicit StandaloneWindowGround (juce::PropertiesFile& settingsFile);

    JackMidiBlock jackMidi;
    SettingsKeeper settings;
    std::unique_ptr<juce::XmlElement> savedAudioSetup;
};

// The framework's standalone window (editor, saved settings) with an audio device the app owns from
// the first open: JACK through the app's own device type (audio and MIDI ports in one client), the
// keeper reopening the chosen device whenever it is not playing, and one line over the title bar saying
// why nothing plays (or, in a second copy of the app, that it saves nothing). The sound and the audio
// choice reach the settings file within half a second of a change. Its Options menu saves and loads a
// sound as a ".zevev" file; a sound named on the command line is opened at the start. Message thread only.
class StandaloneWindow : private StandaloneWindowGround, public juce::StandaloneFilterWindow
{
public:
    StandaloneWindow (const juce::String& title, juce::PropertiesFile& settingsFile, const juce::File& soundToOpen);
    ~StandaloneWindow() override;

    void resized() override;

private:
    void playWithJackMidi();
    void deviceStateChanged (AudioDeviceKeeper::State previous);
    void showLine (const juce::String& text);
    void putSettings();
    void showOptionsMenu();
    void askToSaveSound();
    void askToLoadSound();
    void report (const juce::String& title, const juce::String& line);

    std::unique_ptr<JackMidiProcessor> jackMidiProcessor;
    AudioDeviceKeeper keeper;
    DeviceLostLine lostLine;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<juce::FileChooser> soundChooser;
    std::unique_ptr<juce::FileBrowserComponent> soundBrowser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
