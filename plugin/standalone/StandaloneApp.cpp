// The standalone app: the framework's standalone application, with the window that owns its audio
// device and its settings file. Settings live where the framework's own app keeps them
// (~/.config/ONDREL ZEVEV.settings), so existing settings carry over. SIGINT, SIGTERM and SIGHUP quit
// it as its close button does.
#include "CommandLine.h"
#include "QuitSignals.h"
#include "StandaloneWindow.h"

namespace
{
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        QuitSignals::install (
            []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });

        // The one argument that is not an option is a sound to open.
        juce::File soundToOpen;
        for (const auto& argument : getCommandLineParameterArray())
            if (! argument.startsWith ("-"))
                soundToOpen = juce::File::getCurrentWorkingDirectory().getChildFile (argument);

        mainWindow = std::make_unique<StandaloneWindow> (getApplicationName(), *appProperties.getUserSettings(), soundToOpen);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // A modal dialog (the Options window, a file chooser) closes first; then the quit is asked again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (StandaloneApp)

// The command line is answered before the framework starts, so that --help and --version work
// without a display, and a missing display ends the app at once instead of leaving it windowless.
int main (int argc, char* argv[])
{
    if (const auto exitCode = CommandLine::answer (argc, argv, JucePlugin_VersionString))
        return *exitCode;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
