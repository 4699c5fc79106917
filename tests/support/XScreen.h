#pragma once

// What the X server on $DISPLAY shows, read through a connection of the test's own: another
// process's windows, found by the process id their toolkit records on them, and the screen's pixels.
// Xlib's names stay inside XScreen.cpp (its macros clash with the framework's).
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace test_support
{
class XScreen
{
public:
    struct Window
    {
        unsigned long id = 0;
        juce::Rectangle<int> bounds; // in screen coordinates
        juce::String name;
    };

    XScreen();
    ~XScreen();

    bool isOpen() const;

    // The mapped top-level windows whose _NET_WM_PID is pid.
    std::vector<Window> windowsOfProcess (int pid) const;

    // The mapped windows anywhere inside `top` that are exactly this size.
    std::vector<Window> windowsInsideOfSize (const Window& top, int width, int height) const;

    // What the screen shows in `area` (opaque ARGB), or an invalid image when it cannot be read.
    juce::Image grab (juce::Rectangle<int> area) const;

    // Every window on the screen with its size, position and name, one per line, indented by depth,
    // for failure messages (what xwininfo -root -tree shows).
    juce::String describeAllWindows() const;

    // Puts the pointer in the screen's bottom-right corner, so no control under test shows hover.
    void parkPointer() const;

    // Gives `window` the keyboard focus, then presses and releases the key with this keysym name
    // ("F10", "Down", "Return") as a person would (XTEST). False when either cannot be done.
    bool pressKey (const Window& window, const char* keysymName) const;

    // Moves the pointer to `point` (screen coordinates) and clicks the first button there (XTEST).
    bool click (juce::Point<int> point) const;

    // A plain top-level window of the test's own, mapped at `bounds`, for a plug-in view to be
    // embedded in as a host embeds it; destroyed with destroyWindow. An invalid window (id 0) when it
    // cannot be made. Makes sure the window manager's atoms exist, as on a desktop.
    Window createWindow (juce::Rectangle<int> bounds) const;
    void destroyWindow (const Window& window) const;

    // Unmaps or maps a window of the test's own, as a host hides and shows the window of a view it
    // keeps; returns once the server has done it.
    void setMapped (const Window& window, bool mapped) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace test_support
