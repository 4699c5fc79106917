/*
 * The filter's base is listed first, so it is built before the browser that points at it.
 */
#include "SoundFileBrowser.h"

#include "SoundFile.h"

SoundFileBrowser::SoundFileBrowser (const juce::File& initialFileOrFolder)
    : SoundFileBrowserFilter { juce::WildcardFileFilter (SoundFile::pattern, juce::String(), "Sounds") },
      juce::FileBrowserComponent (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  initialFileOrFolder, &filter, nullptr)
{
    // Clearing each text box's focus-lost handler keeps a typed name when focus leaves the box.
    for (auto* child : getChildren())
        if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child))
            nameBox->onFocusLost = nullptr;
}
