#pragma once

#include "AudioDeviceKeeper.h"
#include "DeviceLostLine.h"
#include "JackDeviceType.h"
#include "JackMidiBlock.h"
#include "JackMidiProcessor.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// What the window needs before the framework's window is built: the JACK MIDI block outlives the
// framework's device manager, and the saved audio settings are set aside while the framework builds
// its window, so that it opens no device of its own (it would fall back to another device when the
// saved one is absent, and the keeper would not own the first open).
struct StandaloneWindowGround
{
    explicit StandaloneWindowGround (juce::PropertySet* settings);

    JackMidiBlock jackMidi;
    std::unique_ptr<juce::XmlElement> savedAudioSetup;
};

// The framework's standalone window (editor, saved settings) with an audio device the app owns from
// the first open: JACK through the app's own device type (audio and MIDI ports in one client), the
// keeper reopening the chosen device whenever it is not playing, and one line over the title bar saying
// why nothing plays. Its Options menu saves and loads a sound as a ".zevev" file. Message thread only.
class StandaloneWindow : private StandaloneWindowGround, public juce::StandaloneFilterWindow
{
public:
    StandaloneWindow (const juce::String& title, juce::PropertySet* settings);
    ~StandaloneWindow() override;

    void resized() override;

private:
    void playWithJackMidi();
    void deviceStateChanged (AudioDeviceKeeper::State previous);
    void showOptionsMenu();
    void askToSaveSound();
    void askToLoadSound();
    void report (const juce::String& title, const juce::String& line);

    std::unique_ptr<JackMidiProcessor> jackMidiProcessor;
    AudioDeviceKeeper keeper;
    DeviceLostLine lostLine;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<juce::FileChooser> soundChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
