#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ondrel::ui
{
// The editor's colours and sizes. One process-wide instance (mutableTheme) is built on first use and
// then only read, on the message thread; readers fetch the fields they need each time they paint.
struct Theme
{
    juce::Colour background { 0xFF0C0C0E };
    juce::Colour surface { 0xFF141417 };
    juce::Colour knobBody { 0xFF1A1A1E };
    juce::Colour track { 0xFF26262B };
    juce::Colour outline { 0xFF34343B };
    juce::Colour amber { 0xFFE8B24C };
    juce::Colour amberBright { 0xFFF3D38A };
    juce::Colour amberDim { 0xFFC9922F };
    juce::Colour teal { 0xFF37B9A8 };
    juce::Colour textBright { 0xFFECEAE6 };
    juce::Colour textCaption { 0xFFA6988A };
    juce::Colour textDim { 0xFF6F6357 };
    juce::Colour hot { 0xFFFF5C4D };
    float knobLineRatio = 0.16f; // arc thickness as a fraction of the knob radius
    float titleSize = 22.0f;
    float captionSize = 12.0f;
    float smallSize = 10.0f;
};

inline Theme obsidianTheme() { return Theme {}; }

// Thread-safe on first use (function-local static); nothing assigns to it afterwards.
inline Theme& mutableTheme()
{
    static Theme t = obsidianTheme();
    return t;
}

// The only place that knows how this JUCE version builds fonts. Each call builds a new font.
inline juce::Font monoFont (float height, bool bold)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions()
                           .withName (juce::Font::getDefaultMonospacedFontName())
                           .withHeight (height)
                           .withStyle (bold ? "Bold" : "Regular"));
#else
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), bold ? "Bold" : "Regular", height);
#endif
}

inline juce::Font sansFont (float height, bool bold)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}
} // namespace ondrel::ui
