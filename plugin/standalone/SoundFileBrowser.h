#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The file browser of the app's Load dialog: .zevev files, opened by what the name box says. The
// framework's browser, in its open mode, puts the list's highlighted file back into the name box
// whenever the box loses focus, so clicking Open after typing a name opened the highlighted file;
// this one leaves the typed name alone (a click in the list still puts that file's name there).
// Message thread only.
struct SoundFileBrowserFilter
{
    juce::WildcardFileFilter filter;
};

class SoundFileBrowser : private SoundFileBrowserFilter, public juce::FileBrowserComponent
{
public:
    explicit SoundFileBrowser (const juce::File& initialFileOrFolder);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundFileBrowser)
};
