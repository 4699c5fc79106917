#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

// The framework's edit controller (JUCE 7.0.5) behind a thin front that keeps what a host shows in
// step with what the plug-in holds, by the VST3 rules:
//   - text a host hands back for one of the plug-in's parameters is answered with a failure when it
//     holds no number the parameter can take, instead of being read as some value;
//   - a program applied through the host's "Program" parameter brings the controller's view of
//     every value up to date, and the host is asked to re-read them all, then told the plug-in
//     plays another program, from the host's run loop (or the module's thread) once its call has
//     returned; from the host's audio thread this costs no allocation and no lock; writing the
//     current program again does nothing;
//   - the framework reaches the host's component handler only through a HostHandlerFront, so it
//     never calls the host from inside a call the host is making into the plug-in.
// Every other call goes straight to the wrapped controller; the front answers for each of the
// controller's interfaces itself, and never hands out the wrapped controller. Takes over the
// caller's reference to controller and returns one to the front.
Steinberg::Vst::IEditController* guardController (Steinberg::Vst::IEditController* controller);
