#pragma once

#include <juce_core/juce_core.h>

// How ondrel-render names things in its one-sentence messages.
inline juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

// A path as the user most likely typed it: relative when it lies under the working directory.
inline juce::String describe (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return quoted (file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName());
}
