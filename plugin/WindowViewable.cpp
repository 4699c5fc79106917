// The X window system's own answer, through the framework's connection and its loaded Xlib.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowViewable.h"

namespace WindowViewable
{
bool isViewable (const juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return true;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return true;

    // A peer that is being created or destroyed has no window yet or any more.
    const auto window = reinterpret_cast<::Window> (peer->getNativeHandle());
    if (window == 0)
        return true;

    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
#else
    return component.isShowing();
#endif
}
} // namespace WindowViewable
