#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether the native window a component is drawn into can be seen. A host may hide the window it
// gave the plug-in's view (unmap it, or a window it sits in) and keep the view: the framework still
// thinks the component is showing and paints every repaint it is asked for. Message thread only.
namespace WindowViewable
{
// False only when the component is on a native window that is not viewable (it or a window it sits
// in is unmapped); true without a native window, where repaints reach no screen anyway.
bool isViewable (const juce::Component& component);
} // namespace WindowViewable
