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

// A file the tool could not write, with the reason when there is one.
inline juce::String cannotWrite (const juce::File& file, const juce::String& reason = {})
{
    return "cannot write " + describe (file) + (reason.isEmpty() ? juce::String() : " (" + reason + ")") + ".";
}
