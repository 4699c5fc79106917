#pragma once

// Pictures the tests draw, saved into the build tree's test outputs for a person to look at.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace test_support
{
// Writes the image as <name> among the test outputs, replacing an earlier one.
inline void savePng (const juce::Image& image, const juce::String& name)
{
    const juce::File directory (ZEVEV_TEST_OUTPUT_DIR);
    ASSERT_TRUE (directory.createDirectory());

    const auto file = directory.getChildFile (name);
    file.deleteFile(); // FileOutputStream appends to an existing file
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}
} // namespace test_support
