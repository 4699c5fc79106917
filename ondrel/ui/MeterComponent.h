#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace ondrel::ui
{
// A vertical bar meter with a caption underneath. Every 33 ms it reads one published level (a relaxed
// load; the audio thread writes it without a lock), maps it to 0..1, rises at once and falls by a fifth
// of the gap per tick, and repaints only when the level it shows has changed. Message thread only;
// allocates nothing after construction.
//
// Modes: 0 reads slot 0 on the decibel scale (teal), 1 reads slot 1 on the decibel scale (amber),
// 2 reads slot 2 divided by 18 (dim amber). Decibel modes turn hot above 0.92 of the scale.
class MeterComponent : public juce::Component, public juce::Timer
{
public:
    static constexpr int tickMilliseconds = 33;
    static constexpr float fallPerTick = 0.2f;     // fraction of the gap closed on each falling tick
    static constexpr float settledGap = 1.0e-6f;   // a gap this small closes at once
    static constexpr float floorDecibels = -60.0f; // shown as an empty bar
    static constexpr float hotThreshold = 0.92f;   // about -4.8 dBFS on the decibel scale
    static constexpr float modeTwoFullScale = 18.0f;
    static constexpr int numSlots = 3;
    static constexpr int linearMode = 2; // the one mode not on the decibel scale

    // levels points at the first of numSlots consecutive slots that must outlive the meter.
    MeterComponent (const std::atomic<float>* levels, int mode, const juce::String& caption);
    ~MeterComponent() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // The level currently shown (0..1) and the colour its bar is filled with.
    float getDisplayLevel() const noexcept { return displayLevel; }
    juce::Colour getFillColour() const;

private:
    float targetFor (float value) const noexcept;

    const std::atomic<float>* levels;
    int mode;
    juce::String caption;
    float displayLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
} // namespace ondrel::ui
