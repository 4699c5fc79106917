#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

// The framework's edit controller (JUCE 7.0.5) behind a thin front that keeps what a host shows in
// step with what the plug-in holds:
//   - text a host hands back for one of the plug-in's parameters is answered with a failure when it
//     holds no number the parameter can take, instead of being read as some value;
//   - a program applied through the host's "Program" parameter brings the host's view of every
//     parameter the preset set up to date before the call returns, on whichever thread it comes.
// Every other call goes straight to the wrapped controller; the front answers for each of the
// controller's interfaces itself. Takes over the caller's reference to controller and returns one
// to the front.
Steinberg::Vst::IEditController* guardController (Steinberg::Vst::IEditController* controller);
