/*
 * Turns rendered audio into a spectrogram image. While rendering, add mixes each block to mono,
 * and push keeps the newest fftSize samples in a ring. Whenever a frame's window is complete, push
 * calls analyseFrame, which windows and transforms the samples, stores one palette step per plot
 * row, and merges pairs of frames once maxFrames have gathered. draw then pads the stream with
 * silence to finish the last windows, paints each column from the loudest frames it covers, and
 * adds the labels, grid and colour bar. Because draw pushes samples itself, it changes the
 * analysis state.
 */
#include "Spectrogram.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <vector>

namespace spectrogram
{
namespace
{
// Pixels around the plot: left for the frequency labels, top for the title, bottom for the time
// labels, and right for the colour bar, whose gap, bar and labels take 12 + 14 + 5 + 40 = 71 of
// the 74.
constexpr int leftMargin = 58;
constexpr int rightMargin = 74;
constexpr int topMargin = 26;
constexpr int bottomMargin = 30;
constexpr int colourBarWidth = 14;
constexpr float labelHeight = 13.0f;
constexpr double windowSeconds = 0.085; // long enough to separate neighbouring semitones at 100 Hz

const juce::Colour background { 0xff0d0d12 };
const juce::Colour textColour { 0xffc8c8d0 };
const juce::Colour gridColour { 0x26ffffff };

// Dark to bright through purple and orange, close to the "inferno" map: quiet stays dark,
// loud reads hot, and the steps stay visible in grey-scale print.
std::array<juce::Colour, 256> makePalette()
{
    juce::ColourGradient gradient;
    gradient.addColour (0.00, juce::Colour (0xff000004));
    gradient.addColour (0.15, juce::Colour (0xff1f0c48));
    gradient.addColour (0.30, juce::Colour (0xff550f6d));
    gradient.addColour (0.45, juce::Colour (0xff88226a));
    gradient.addColour (0.60, juce::Colour (0xffba3655));
    gradient.addColour (0.72, juce::Colour (0xffe35933));
    gradient.addColour (0.85, juce::Colour (0xfff98e09));
    gradient.addColour (0.94, juce::Colour (0xfff5db4c));
    gradient.addColour (1.00, juce::Colour (0xfffcffa4));

    std::array<juce::Colour, 256> palette;
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = gradient.getColourAtPosition (static_cast<double> (i) / 255.0);
    return palette;
}

// Maps floorDb to 0 dB linearly onto steps 0 to 255, clamping outside that range: -25 dB is
// position 0.75, step 191, and anything at or below -100 dB is step 0.
juce::uint8 levelStep (float db)
{
    const float position = juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
    return static_cast<juce::uint8> (juce::roundToInt (position * 255.0f));
}

juce::Colour colourForLevel (const std::array<juce::Colour, 256>& palette, float db) { return palette[levelStep (db)]; }

// Row edges follow a geometric series from lowHz to highHz, row 0 at the top, given in fractional
// bins: over 456 rows of 20 Hz to 20 kHz each row spans about 1.5%, and with 11.72 Hz bins the
// bottom row runs from bin 1.71 to 1.73.
std::vector<RowBand> makeRowBands (int rows, float lowHz, float highHz, double binHz)
{
    std::vector<RowBand> bands (static_cast<size_t> (rows));
    const auto hzAt = [&] (double fromBottom) { return lowHz * std::pow (highHz / lowHz, fromBottom / rows); };

    for (int row = 0; row < rows; ++row)
    {
        const int fromBottom = rows - 1 - row;
        bands[static_cast<size_t> (row)] = { static_cast<float> (hzAt (fromBottom) / binHz),
                                             static_cast<float> (hzAt (fromBottom + 1) / binHz),
                                             static_cast<float> (hzAt (fromBottom + 0.5) / binHz) };
    }
    return bands;
}

// The loudest bin in the band; where a row is narrower than a bin (low down), interpolate instead,
// so the bottom of the image is smooth rather than stepped.
float magnitudeForRow (const std::vector<float>& magnitudes, const RowBand& band)
{
    const int lastBin = static_cast<int> (magnitudes.size()) - 1;

    if (band.highBin - band.lowBin < 1.0f)
    {
        // Interpolates between the bins either side of the centre; the clamps keep both indices
        // inside the spectrum.
        const int below = juce::jlimit (0, lastBin, static_cast<int> (band.centreBin));
        const int above = juce::jmin (lastBin, below + 1);
        const float fraction = band.centreBin - static_cast<float> (below);
        return magnitudes[static_cast<size_t> (below)] * (1.0f - fraction) + magnitudes[static_cast<size_t> (above)] * fraction;
    }

    // A band at least one bin wide always contains a whole bin index, so the range is not empty: a
    // band from 40.3 to 41.9 reads bin 41 alone.
    const int first = juce::jlimit (0, lastBin, static_cast<int> (std::ceil (band.lowBin)));
    const int last = juce::jlimit (first, lastBin, static_cast<int> (std::floor (band.highBin)));
    float loudest = 0.0f;
    for (int bin = first; bin <= last; ++bin)
        loudest = juce::jmax (loudest, magnitudes[static_cast<size_t> (bin)]);
    return loudest;
}

// The smallest listed step giving at most ten intervals: 45 s gives 5 s, 0.5 s gives 0.1 s, and
// anything over 6000 s gets 1200 s.
double niceTimeStep (double seconds)
{
    for (double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (seconds / step <= 10.0)
            return step;
    return 1200.0;
}

// Sub-second steps show one decimal, steps of a minute or longer show whole minutes, and the
// others whole seconds.
juce::String timeLabel (double seconds, double step)
{
    if (step < 1.0)
        return juce::String (seconds, 1) + " s";
    if (step >= 60.0)
        return juce::String (juce::roundToInt (seconds / 60.0)) + " min";
    return juce::String (juce::roundToInt (seconds)) + " s";
}

juce::String frequencyLabel (float hz)
{
    return hz >= 1000.0f ? juce::String (juce::roundToInt (hz / 1000.0f)) + "k" : juce::String (juce::roundToInt (hz));
}
} // namespace

// The initialisers use one another and run in the header's declaration order, so that order must
// stay. The FFT size is the power of two nearest windowSeconds of audio, kept within 512 to 32768
// points: at 48 kHz, 4080 samples give 4096 points and a 512-sample hop. A default 1024 by 512
// image has an 892 by 456 plot, so at most 1784 frames are kept.
Accumulator::Accumulator (double rate, int imageWidth, int imageHeight)
    : sampleRate (rate), width (imageWidth), height (imageHeight),
      plot (leftMargin, topMargin, width - leftMargin - rightMargin, height - topMargin - bottomMargin), lowHz (lowestHz),
      highHz (juce::jmin (highestHz, static_cast<float> (sampleRate * 0.5))),
      fftOrder (juce::jlimit (9, 15, juce::roundToInt (std::log2 (sampleRate * windowSeconds)))), fftSize (1 << fftOrder),
      fft (fftOrder), window (static_cast<size_t> (fftSize)), recent (static_cast<size_t> (fftSize), 0.0f),
      frame (static_cast<size_t> (2 * fftSize)), magnitudes (static_cast<size_t> (fftSize / 2 + 1)),
      bands (makeRowBands (plot.getHeight(), lowHz, highHz, sampleRate / fftSize)), maxFrames (2 * plot.getWidth()),
      hop (fftSize / 8)
{
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), window.size(),
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    double windowSum = 0.0;
    for (float w : window)
        windowSum += w;

    // A sine of amplitude A peaks at A * windowSum / 2 in its bin; scale that to A.
    toFullScale = static_cast<float> (2.0 / windowSum);
    // analyseFrame merges the moment levels reaches maxFrames frames, so this one reservation
    // covers a render of any length.
    levels.reserve (static_cast<size_t> (maxFrames * plot.getHeight()));
}

void Accumulator::add (const juce::AudioBuffer<float>& audio, int numChannels, int numSamples)
{
    // Averaging rather than summing keeps a full-scale sine on every channel at 0 dBFS.
    const float scale = 1.0f / static_cast<float> (juce::jmax (1, numChannels));
    for (int i = 0; i < numSamples; ++i)
    {
        float mono = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            mono += audio.getSample (channel, i) * scale;
        push (mono);
    }
    length += numSamples;
}

void Accumulator::push (float sample)
{
    // recent is a ring indexed by the running count: after the increment, pushed % fftSize is the
    // oldest sample's slot, where analyseFrame starts reading. Frame k covers samples k * hop to
    // (k + 1) * hop; at 48 kHz frame 0 fires after 2304 samples, and its window reaches back to
    // sample -1792 in the ring's initial zeros.
    recent[static_cast<size_t> (pushed % fftSize)] = sample;
    ++pushed;

    // The frame's window is centred on the middle of its span, so it is complete half a window later.
    if (pushed == frameCount * hop + hop / 2 + fftSize / 2)
        analyseFrame();
}

// The newest fftSize samples are the frame's window; its spectrum is kept as one colour step per row.
void Accumulator::analyseFrame()
{
    // frame holds 2 × fftSize floats, the size JUCE's frequency-only transform works in, and is
    // cleared before each frame.
    std::fill (frame.begin(), frame.end(), 0.0f);
    for (int i = 0; i < fftSize; ++i)
        frame[static_cast<size_t> (i)] = recent[static_cast<size_t> ((pushed + i) % fftSize)] * window[static_cast<size_t> (i)];

    // Asking only for non-negative frequencies leaves fftSize / 2 + 1 useful magnitudes, the size
    // of magnitudes.
    fft.performFrequencyOnlyForwardTransform (frame.data(), true);
    for (size_t bin = 0; bin < magnitudes.size(); ++bin)
        magnitudes[bin] = frame[bin] * toFullScale;

    for (const auto& band : bands)
        levels.push_back (levelStep (juce::Decibels::gainToDecibels (magnitudeForRow (magnitudes, band), floorDb)));
    ++frameCount;

    // Full: pairs of frames become one frame spanning both, keeping the louder step in each row.
    if (frameCount == maxFrames)
    {
        const auto rows = static_cast<size_t> (plot.getHeight());
        // Pair p writes slot p and reads slots 2p and 2p + 1, never below p, so merging in place
        // overwrites only frames already read.
        for (size_t pair = 0; pair < static_cast<size_t> (maxFrames / 2); ++pair)
            for (size_t row = 0; row < rows; ++row)
                levels[pair * rows + row] = std::max (levels[2 * pair * rows + row], levels[(2 * pair + 1) * rows + row]);
        levels.resize (static_cast<size_t> (maxFrames / 2) * rows);
        // Halving frameCount while doubling hop leaves frameCount * hop, the start of the next
        // span, unchanged, so push's completion test carries on without a gap.
        frameCount = maxFrames / 2;
        hop *= 2;
    }
}

// E.g. 10000 samples at a 512-sample hop need 20 frames; frame 19 fires when pushed reaches 12032,
// so draw adds 2032 zeros.
juce::Image Accumulator::draw (const juce::String& title)
{
    // The windows of the frames that reach past the end are completed with silence.
    while (frameCount * hop < length)
        push (0.0f);

    const auto palette = makePalette();
    const double durationSeconds = static_cast<double> (length) / sampleRate;
    juce::Image image (juce::Image::RGB, width, height, true);
    const auto rows = static_cast<size_t> (plot.getHeight());

    if (length > 0)
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        std::vector<juce::uint8> column (rows);

        for (int x = 0; x < plot.getWidth(); ++x)
        {
            // The loudest of the frames whose spans meet the column's.
            const auto from = static_cast<juce::int64> (x) * length / plot.getWidth();
            // Column x covers samples from x * length / width up to (x + 1) * length / width; the
            // jmax keeps at least one sample when there are fewer samples than columns.
            const auto to = juce::jmax (from + 1, static_cast<juce::int64> (x + 1) * length / plot.getWidth());
            // The padding made frameCount * hop reach length, so first never passes last.
            const auto first = from / hop, last = juce::jmin ((to - 1) / hop, frameCount - 1);

            std::fill (column.begin(), column.end(), juce::uint8 (0));
            for (auto index = first; index <= last; ++index)
                for (size_t row = 0; row < rows; ++row)
                    column[row] = std::max (column[row], levels[static_cast<size_t> (index) * rows + row]);

            for (size_t row = 0; row < rows; ++row)
                pixels.setPixelColour (plot.getX() + x, plot.getY() + static_cast<int> (row), palette[column[row]]);
        }
    }

    // The BitmapData was released when its block ended, so its pixels are written back before
    // Graphics draws on the image.
    juce::Graphics g (image);
    g.setFont (juce::Font (labelHeight));

    // Everything but the plot is background; the plot was drawn straight into the pixels above.
    g.setColour (background);
    g.fillRect (0, 0, width, plot.getY());
    g.fillRect (0, plot.getBottom(), width, height - plot.getBottom());
    g.fillRect (0, plot.getY(), plot.getX(), plot.getHeight());
    g.fillRect (plot.getRight(), plot.getY(), width - plot.getRight(), plot.getHeight());

    g.setColour (textColour);
    g.drawText (title, plot.getX(), 4, plot.getWidth(), topMargin - 6, juce::Justification::centred);

    // Frequency axis.
    const auto yForHz = [&] (float hz)
    {
        const auto fromBottom = std::log (hz / lowHz) / std::log (highHz / lowHz);
        return static_cast<float> (plot.getBottom()) - fromBottom * static_cast<float> (plot.getHeight());
    };

    for (float hz : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
    {
        if (hz < lowHz || hz > highHz)
            continue;
        const float y = yForHz (hz);
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (plot.getX()), static_cast<float> (plot.getRight()));
        g.setColour (textColour);
        g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (plot.getX() - 4), static_cast<float> (plot.getX()));
        g.drawText (frequencyLabel (hz), 0, juce::roundToInt (y - labelHeight * 0.5f), plot.getX() - 8,
                    static_cast<int> (labelHeight), juce::Justification::centredRight);
    }
    g.drawText ("Hz", 0, plot.getY() - static_cast<int> (labelHeight) - 6, plot.getX() - 8, static_cast<int> (labelHeight),
                juce::Justification::centredRight);

    // Time axis.
    if (durationSeconds > 0.0)
    {
        const double step = niceTimeStep (durationSeconds);
        // The tolerance keeps a tick that falls exactly at the end despite rounding in the
        // repeated additions.
        for (double t = 0.0; t <= durationSeconds + 1.0e-9; t += step)
        {
            const int x = plot.getX() + juce::roundToInt (t / durationSeconds * plot.getWidth());
            g.setColour (gridColour);
            g.drawVerticalLine (x, static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom()));
            g.setColour (textColour);
            g.drawVerticalLine (x, static_cast<float> (plot.getBottom()), static_cast<float> (plot.getBottom() + 4));
            g.drawText (timeLabel (t, step), x - 40, plot.getBottom() + 6, 80, static_cast<int> (labelHeight),
                        juce::Justification::centred);
        }
    }

    // Colour bar with its dB scale.
    const juce::Rectangle<int> bar (plot.getRight() + 12, plot.getY(), colourBarWidth, plot.getHeight());
    for (int row = 0; row < bar.getHeight(); ++row)
    {
        const float db = floorDb * static_cast<float> (row) / static_cast<float> (juce::jmax (1, bar.getHeight() - 1));
        g.setColour (colourForLevel (palette, db));
        g.fillRect (bar.getX(), bar.getY() + row, bar.getWidth(), 1);
    }

    g.setColour (textColour);
    for (float db = 0.0f; db >= floorDb; db -= 20.0f)
    {
        const int y = bar.getY() + juce::roundToInt (db / floorDb * static_cast<float> (bar.getHeight() - 1));
        g.drawHorizontalLine (y, static_cast<float> (bar.getRight()), static_cast<float> (bar.getRight() + 3));
        g.drawText (juce::String (juce::roundToInt (db)), bar.getRight() + 5, y - static_cast<int> (labelHeight * 0.5f), 40,
                    static_cast<int> (labelHeight), juce::Justification::centredLeft);
    }
    g.drawText ("dBFS", bar.getX() - 6, plot.getY() - static_cast<int> (labelHeight) - 6, 50, static_cast<int> (labelHeight),
                juce::Justification::centredLeft);

    return image;
}
} // namespace spectrogram
