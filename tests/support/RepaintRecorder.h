#pragma once

// What a window shows of a component, kept as a window's backing store keeps it: the picture the
// component last drew, redrawn only where a repaint was asked for since (patterned on the
// framework's own cached image). Installed with setCachedComponentImage; it counts the repaint
// requests that reach the component and the redraws they cost, and the picture is what a parent
// drawing the component shows.
#include <juce_gui_basics/juce_gui_basics.h>

namespace test_support
{
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (juce::Component& componentToKeep) : owner (componentToKeep) {}

    void paint (juce::Graphics& g) override
    {
        const auto bounds = owner.getLocalBounds();
        if (picture.isNull() || picture.getBounds() != bounds)
        {
            picture =
                juce::Image (juce::Image::ARGB, juce::jmax (1, bounds.getWidth()), juce::jmax (1, bounds.getHeight()), true);
            valid.clear();
        }

        if (! valid.containsRectangle (bounds))
        {
            juce::Graphics drawing (picture);
            auto& context = drawing.getInternalContext();
            for (const auto& area : valid)
                context.excludeClipRectangle (area);
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (bounds, true);
            context.setFill (juce::Colours::black);
            owner.paintEntireComponent (drawing, true);
            ++redraws;
        }

        valid = bounds;
        g.drawImageAt (picture, 0, 0);
    }

    bool invalidateAll() override
    {
        valid.clear();
        ++requests;
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        valid.subtract (area);
        ++requests;
        return true;
    }

    void releaseResources() override { picture = {}; }

    int requests = 0; // repaints asked of the component or any child
    int redraws = 0;  // times the picture had to be drawn again

private:
    juce::Component& owner;
    juce::Image picture;
    juce::RectangleList<int> valid;
};
} // namespace test_support
