#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/gui/iplugview.h>
#pragma GCC diagnostic pop

class HostHandlerFront;

// Puts a front before the framework's editor view, so that the controller's handler front learns
// the run loop a host offers only through the view's frame (IPlugView::setFrame), and lets go of it
// before the frame can go away. Takes over the caller's reference to `view`; returns the front with
// one reference, or nullptr for no view.
Steinberg::IPlugView* frontView (Steinberg::IPlugView* view, HostHandlerFront& handlerFront);
