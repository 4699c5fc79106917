#pragma once

#include <juce_core/juce_core.h>

// The candidate closest to what was typed, for a "did you mean" in a message: compared without
// case, spaces, dashes and underscores, by edit distance, and only when the two are close enough
// that the typed text looks like a slip (at most a third of its letters, and no more than 3).
// Empty when none is.
juce::String nearestName (const juce::String& typed, const juce::StringArray& candidates);

// The message for a name that is none of the candidates: 'unknown preset "shimer"; did you mean
// "Shimmer"? The presets are ...' or, with none close, 'unknown preset "x"; the presets are ...'.
juce::String unknownName (const juce::String& kind, const juce::String& typed, const juce::StringArray& candidates,
                          const juce::String& listed);
