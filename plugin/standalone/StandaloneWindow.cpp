#include "StandaloneWindow.h"

#include "SoundFile.h"
#include "SoundFileBrowser.h"

namespace
{
const juce::String notSavingLine = "Another copy of the app is running: this copy saves neither its sound nor its settings";
} // namespace

StandaloneWindowGround::StandaloneWindowGround (juce::PropertiesFile& settingsFile) : settings (settingsFile)
{
    // The framework's manager scans its own JACK device type while the window is built.
    JackDeviceType::keepJackMessages();

    // A setup naming no device: the framework's manager opens nothing and falls back to nothing.
    savedAudioSetup = settings.getSavedAudioChoice();
    juce::XmlElement noDevice ("DEVICESETUP");
    noDevice.setAttribute ("deviceType", "");
    noDevice.setAttribute ("audioOutputDeviceName", "");
    noDevice.setAttribute ("audioInputDeviceName", "");
    settings.getWorkingSet().setValue (SettingsKeeper::audioSetupKey, &noDevice);
}

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertiesFile& settingsFile, const juce::File& soundToOpen)
    : StandaloneWindowGround (settingsFile), juce::StandaloneFilterWindow (title,
                                                                           juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                                                               juce::ResizableWindow::backgroundColourId),
                                                                           &settings.getWorkingSet(), false),
      keeper (getDeviceManager(), "JACK")
{
    // The framework's own JACK device type gives way to this one before any JACK device is made.
    auto& manager = getDeviceManager();
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
        {
            manager.removeAudioDeviceType (type);
            break;
        }
    manager.addAudioDeviceType (std::make_unique<JackDeviceType> (jackMidi));
    playWithJackMidi();

    // The framework's Options button gives way to one with this app's menu, in the same place.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
            button->setVisible (false);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };
    juce::Component::addAndMakeVisible (optionsButton);

    // The framework has restored the last sound; a sound named on the command line replaces it, and a
    // file that is not one leaves it as it was.
    if (soundToOpen != juce::File())
        if (const auto line = SoundFile::load (*pluginHolder->processor, soundToOpen); line.isNotEmpty())
            juce::Logger::writeToLog (line);

    juce::Component::addChildComponent (lostLine);
    keeper.onStateChanged = [this] (AudioDeviceKeeper::State previous) { deviceStateChanged (previous); };
    if (settings.isReadOnly())
        showLine (notSavingLine);
    keeper.open (savedAudioSetup.get(), pluginHolder->getNumInputChannels(), pluginHolder->getNumOutputChannels());
    if (keeper.getState() == AudioDeviceKeeper::State::none)
        deviceStateChanged (AudioDeviceKeeper::State::none);

    settings.beforeSave = [this] { putSettings(); };
    resized();
}

StandaloneWindow::~StandaloneWindow()
{
    keeper.onStateChanged = nullptr;
    // The framework writes the window's place into the working copy only after this; written here too,
    // with the sound, for the last save.
    settings.getWorkingSet().setValue ("windowX", getX());
    settings.getWorkingSet().setValue ("windowY", getY());
    settings.saveNow();
    settings.beforeSave = nullptr;

    // The player and the device stop before what they play through goes.
    pluginHolder->stopPlaying();
    getDeviceManager().closeAudioDevice();
}

void StandaloneWindow::putSettings()
{
    pluginHolder->savePluginState();
    settings.setAudioChoice (keeper.getChoice());
}

void StandaloneWindow::playWithJackMidi()
{
    auto& player = pluginHolder->player;
    auto* instrument = pluginHolder->processor.get();
    if (instrument == nullptr)
        return;

    auto next = std::make_unique<JackMidiProcessor> (*instrument, jackMidi);
    player.setProcessor (next.get());
    jackMidiProcessor = std::move (next);
}

void StandaloneWindow::deviceStateChanged (AudioDeviceKeeper::State previous)
{
    const auto state = keeper.getState();
    const auto device = keeper.getKeptDeviceName();

    if (state == AudioDeviceKeeper::State::playing)
    {
        // A second JACK client of the same name is renamed by the server ("ONDREL ZEVEV-01"): the
        // title says which one this window is.
        if (auto* jack = dynamic_cast<JackDevice*> (getDeviceManager().getCurrentAudioDevice()))
            setName (jack->getClientName());

        if (previous != state)
            juce::Logger::writeToLog ((previous == AudioDeviceKeeper::State::lost ? "Audio device back (" : "Audio device ready (")
                                      + device + ")");
        showLine (settings.isReadOnly() ? notSavingLine : juce::String());
        return;
    }

    // The same words in the window and for whoever started the app from a terminal.
    showLine (DeviceLostLine::textFor (state, device, keeper.getReason()));
}

void StandaloneWindow::showLine (const juce::String& text)
{
    lostLine.setVisible (text.isNotEmpty());
    if (text == lostLine.getText())
        return;
    lostLine.setText (text);
    if (text.isNotEmpty())
        juce::Logger::writeToLog (text);
}

void StandaloneWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem ("Audio/MIDI Settings...", [this] { pluginHolder->showAudioSettingsDialog(); });
    menu.addSeparator();
    menu.addItem ("Save current state...", [this] { askToSaveSound(); });
    menu.addItem ("Load a saved state...", [this] { askToLoadSound(); });
    menu.addSeparator();
    menu.addItem ("Reset to default state",
                  [this]
                  {
                      resetToDefaultState();
                      playWithJackMidi();
                  });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton));
}

void StandaloneWindow::askToSaveSound()
{
    soundChooser = std::make_unique<juce::FileChooser> ("Save current state", pluginHolder->getLastFile(), SoundFile::pattern);
    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting;
    soundChooser->launchAsync (chooserFlags,
                               [this] (const juce::FileChooser& chooser)
                               {
                                   if (chooser.getResult() == juce::File())
                                       return;
                                   pluginHolder->setLastFile (chooser);
                                   const auto file = SoundFile::withSuffix (chooser.getResult());
                                   report ("Save current state", SoundFile::save (*pluginHolder->processor, file));
                               });
}

void StandaloneWindow::askToLoadSound()
{
    soundBrowser = std::make_unique<SoundFileBrowser> (pluginHolder->getLastFile());
    auto* dialog = new juce::FileChooserDialogBox ("Load a saved state", {}, *soundBrowser, false,
                                                   findColour (juce::ResizableWindow::backgroundColourId));
    dialog->centreWithDefaultSize (this);
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [this] (int result)
                                 {
                                     const auto file = soundBrowser != nullptr ? soundBrowser->getSelectedFile (0) : juce::File();
                                     if (result == 0 || file == juce::File())
                                         return;
                                     settings.getWorkingSet().setValue ("lastStateFile", file.getFullPathName());
                                     report ("Load a saved state", SoundFile::load (*pluginHolder->processor, file));
                                 }),
                             true);
}

void StandaloneWindow::report (const juce::String& title, const juce::String& line)
{
    if (line.isEmpty())
        return;
    juce::Logger::writeToLog (line);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, line);
}

void StandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);

    // Over the title text: right of the Options button, left of the window's own buttons.
    auto bar = getTitleBarArea().reduced (0, 3);
    bar.setLeft (8 + 60 + 8);
    for (auto* button : { static_cast<juce::Component*> (getMinimiseButton()), static_cast<juce::Component*> (getCloseButton()) })
        if (button != nullptr)
            bar.setRight (juce::jmin (bar.getRight(), button->getX() - 8));
    lostLine.setBounds (bar);
}
