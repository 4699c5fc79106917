#include "StandaloneWindow.h"

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (
        title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), settings,
        false),
      keeper (getDeviceManager())
{
    juce::Component::addChildComponent (lostLine);
    keeper.onLostChanged = [this] { deviceLostChanged(); };
}

StandaloneWindow::~StandaloneWindow() { keeper.onLostChanged = nullptr; }

void StandaloneWindow::deviceLostChanged()
{
    const auto lost = keeper.isDeviceLost();
    if (lost)
        lostLine.setDeviceName (keeper.getKeptDeviceName());
    lostLine.setVisible (lost);

    // The same words for whoever started the app from a terminal.
    juce::Logger::writeToLog (lost ? lostLine.getText() : "Audio device back (" + keeper.getKeptDeviceName() + ")");
}

void StandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();

    // Over the title text: right of the wrapper's Options button (8 px in, 60 px wide), left of the
    // window's own buttons.
    auto bar = getTitleBarArea().reduced (0, 3);
    bar.setLeft (8 + 60 + 8);
    for (auto* button : { static_cast<juce::Component*> (getMinimiseButton()), static_cast<juce::Component*> (getCloseButton()) })
        if (button != nullptr)
            bar.setRight (juce::jmin (bar.getRight(), button->getX() - 8));
    lostLine.setBounds (bar);
}
