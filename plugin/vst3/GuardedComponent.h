#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

// The framework's component behind a thin front that keeps hosts from making the framework's
// wrapper (JUCE 7.0.5) read or write outside its memory:
//   - a saved state is checked before the wrapper reads it (see StateFormat::wrapperLayout), so a
//     damaged project is refused instead of taking the host down;
//   - a block longer than the host announced in setupProcessing, which the wrapper would render
//     into buffers of the announced size, is processed in pieces of that size, with the notes,
//     parameter changes and play position of each piece.
// Every other call and every other interface goes straight to the wrapped component. Takes over
// the caller's reference to component and returns one to the front.
Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* component);
