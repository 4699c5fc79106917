#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#pragma GCC diagnostic pop

// Plays a block longer than the host announced in setupProcessing as pieces of the announced size,
// each with the notes, parameter changes and play position that fall in it, so that the framework's
// wrapper never renders past the buffers it sized for the announced length.
Steinberg::tresult processInPieces (Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::ProcessData& data,
                                    Steinberg::int32 pieceSize);
