#pragma once

#include <juce_core/juce_core.h>

#include <map>

// How ondrel-render names things in its one-sentence messages.
inline juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

// The text typed on the command line for each path it names, by full path, so that messages name a
// path as the user wrote it ("." rather than the folder's own name).
inline std::map<juce::String, juce::String>& typedPaths()
{
    static std::map<juce::String, juce::String> paths;
    return paths;
}

inline void rememberTypedPath (const juce::File& file, const juce::String& typed) { typedPaths()[file.getFullPathName()] = typed; }

// A path as the user typed it; one the tool made up (a preset's file, a folder) relative when it
// lies under the working directory.
inline juce::String describe (const juce::File& file)
{
    if (const auto typed = typedPaths().find (file.getFullPathName()); typed != typedPaths().end())
        return quoted (typed->second);
    const auto here = juce::File::getCurrentWorkingDirectory();
    return quoted (file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName());
}

// A file the tool could not write, with the reason when there is one.
inline juce::String cannotWrite (const juce::File& file, const juce::String& reason = {})
{
    return "cannot write " + describe (file) + (reason.isEmpty() ? juce::String() : " (" + reason + ")") + ".";
}
