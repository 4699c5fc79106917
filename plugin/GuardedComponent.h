#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

// The framework's component behind a thin front that checks a saved state before the framework's
// wrapper reads it (see StateFormat::wrapperLayout): a damaged project must not take the host down.
// Every other call, and every other interface, goes straight to the wrapped component, so the audio
// path is untouched. Takes over the caller's reference to component and returns one to the front.
Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* component);
