#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "ondrel/Float4.h"

namespace ondrel
{

// Eight-line feedback-delay-network reverb: the mono sum of a stereo block goes through a
// pre-delay and four allpass diffusers into eight damped delay lines mixed by an orthonormal
// Hadamard matrix; left and right take the even and odd mix outputs. The output is wet only, and
// it depends only on the samples fed in, never on how they are split into blocks.
// prepare() (setup thread, positive sample rate) is the only call that allocates and must come
// first; setParameters() and process() are for the audio thread and never allocate or lock.
// The object has no internal synchronisation: one thread at a time.
class Reverb
{
public:
    static constexpr std::size_t numLines = 8;
    static constexpr std::size_t numDiffusers = 4;

    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;

        for (std::size_t k = 0; k < numLines; ++k)
        {
            combDelayMs[k] = lineDelaysMs[k];
            combBuffers[k].assign (
                samplesFor (combDelayMs[k] * secondsPerMillisecond * sampleRate * largestSizeScale) + guardSamples, 0.0f);
        }

        for (std::size_t j = 0; j < numDiffusers; ++j)
        {
            const double samples = diffuserDelaysMs[j] * secondsPerMillisecond * sampleRate;
            allpassBuffers[j].assign (samplesFor (samples) + guardSamples, 0.0f);
            allpassLength[j] = static_cast<int> (samples);
        }

        preDelayBuffer.assign (samplesFor (preDelayCapacitySeconds * sampleRate) + guardSamples, 0.0f);

        appliedParameters.reset();
        setParameters (defaultSizeScale, defaultDecaySeconds, defaultDamping, defaultPreDelaySeconds);

        combWritePos.fill (0);
        combDampState.fill (0.0f);
        allpassWritePos.fill (0);
        preDelayWritePos = 0;

        for (std::size_t k = 0; k < numLines; ++k)
            combZeroRun[k] = capacity (combBuffers[k]);
        for (std::size_t j = 0; j < numDiffusers; ++j)
            allpassZeroRun[j] = capacity (allpassBuffers[j]);
        preDelayZeroRun = capacity (preDelayBuffer);
    }

    // Takes effect at once, without crossfade: a changed length makes that line's read position jump.
    // The same values as last time change nothing and cost a comparison, so an owner may call this
    // before every block.
    void setParameters (float sizeScale, float decaySeconds, float newDamping, double preDelaySeconds) noexcept
    {
        const Settings settings { sizeScale, decaySeconds, newDamping, preDelaySeconds };

        if (appliedParameters.has_value() && *appliedParameters == settings)
            return;

        appliedParameters = settings;

        for (std::size_t k = 0; k < numLines; ++k)
            combLength[k] = limitedLength (combDelayMs[k] * secondsPerMillisecond * sampleRate * static_cast<double> (sizeScale),
                                           1, capacity (combBuffers[k]) - 1);

        // Written so that a NaN decay also falls back to the minimum.
        const float decay = decaySeconds >= minDecaySeconds ? decaySeconds : minDecaySeconds;
        const double decayInSamples = static_cast<double> (decay) * sampleRate;

        // decayDecibels after decay seconds of circulation, whatever the line's length.
        constexpr double decayExponent = decayDecibels / 20.0;
        for (std::size_t k = 0; k < numLines; ++k)
            combFeedback[k] = static_cast<float> (std::pow (10.0, decayExponent * combLength[k] / decayInSamples));

        damping = newDamping;
        preDelayLength = limitedLength (sampleRate * preDelaySeconds, 0, capacity (preDelayBuffer) - 1);
    }

    void process (float* left, float* right, int numSamples) noexcept
    {
        // Each operation rounds to float on its own: a fused multiply-add would change the output.
        // Clang obeys the pragma; GCC needs -ffp-contract=off wherever FMA instructions are enabled.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
        assert (! preDelayBuffer.empty() && "prepare() must precede process()");

        // Every index moves by one per sample, so the read positions are tracked next to the write
        // positions and wrapped by a comparison instead of a modulo.
        float* const pre = preDelayBuffer.data();
        const int preSize = capacity (preDelayBuffer);
        int preWrite = preDelayWritePos;
        int preRead = wrappedBack (preWrite - preDelayLength, preSize);

        std::array<float*, numDiffusers> apBuf {};
        std::array<int, numDiffusers> apSize {}, apWrite {}, apRead {};
        for (std::size_t j = 0; j < numDiffusers; ++j)
        {
            apBuf[j] = allpassBuffers[j].data();
            apSize[j] = capacity (allpassBuffers[j]);
            apWrite[j] = allpassWritePos[j];
            apRead[j] = wrappedBack (apWrite[j] - allpassLength[j], apSize[j]);
        }

        std::array<float*, numLines> lineBuf {};
        std::array<int, numLines> lineSize {}, lineWrite {}, lineRead {};
        std::array<float, numLines> gain = combFeedback, lowpass = combDampState;
        for (std::size_t k = 0; k < numLines; ++k)
        {
            lineBuf[k] = combBuffers[k].data();
            lineSize[k] = capacity (combBuffers[k]);
            lineWrite[k] = combWritePos[k];
            lineRead[k] = wrappedBack (lineWrite[k] - combLength[k], lineSize[k]);
        }

        const float damp = damping;

        // The reverb is a chain of stages that each own their memory: pre-delay, four diffusers,
        // line network. Each stage's output for a sample depends only on its inputs up to that sample
        // and on its own memory, so running one stage over a whole run of samples before the next gives
        // the same results as passing every sample through the whole chain. The runs also stop before
        // any index reaches the end of its buffer, so no access needs a wrap check.
        for (int i = 0; i < numSamples;)
        {
            int run = std::min (numSamples - i, maxRun);
            const auto limit = [&run] (int index, int size) { run = std::min (run, size - index); };
            limit (preWrite, preSize);
            limit (preRead, preSize);
            for (std::size_t j = 0; j < numDiffusers; ++j)
            {
                limit (apWrite[j], apSize[j]);
                limit (apRead[j], apSize[j]);
            }
            for (std::size_t k = 0; k < numLines; ++k)
            {
                limit (lineWrite[k], lineSize[k]);
                limit (lineRead[k], lineSize[k]);
            }

            float* const outL = left + i;
            float* const outR = right + i;
            std::array<float, maxRun> mono; // the signal on its way through the stages

            preDelay (outL, outR, mono.data(), pre + preRead, pre + preWrite, preDelayLength, preSize, run);

            for (std::size_t j = 0; j < numDiffusers; ++j)
                diffuse (mono.data(), apBuf[j] + apRead[j], apBuf[j] + apWrite[j], allpassLength[j], run);

            Lines lineR {}, lineW {};
            for (std::size_t k = 0; k < numLines; ++k)
            {
                lineR[k] = lineBuf[k] + lineRead[k];
                lineW[k] = lineBuf[k] + lineWrite[k];
            }
            int t = 0;
#if ONDREL_HAS_FLOAT4
            if (*std::min_element (combLength.begin(), combLength.end()) >= minimumLineLengthForFours)
                t = networkInFours (mono.data(), outL, outR, run, lineR, lineW, gain, lowpass, damp);
#endif
            for (; t < run; ++t)
                networkSample (mono[static_cast<std::size_t> (t)], outL[t], outR[t], t, lineR, lineW, gain, lowpass, damp);

            const auto moveOn = [run] (int& index, int size) { index = index + run == size ? 0 : index + run; };
            moveOn (preWrite, preSize);
            moveOn (preRead, preSize);
            for (std::size_t j = 0; j < numDiffusers; ++j)
            {
                moveOn (apWrite[j], apSize[j]);
                moveOn (apRead[j], apSize[j]);
            }
            for (std::size_t k = 0; k < numLines; ++k)
            {
                moveOn (lineWrite[k], lineSize[k]);
                moveOn (lineRead[k], lineSize[k]);
            }

            i += run;
        }

        preDelayWritePos = preWrite;
        allpassWritePos = apWrite;
        combWritePos = lineWrite;
        combDampState = lowpass;

        preDelayZeroRun = zeroRunAfterWriting (preDelayBuffer, preWrite, numSamples, preDelayZeroRun);
        for (std::size_t j = 0; j < numDiffusers; ++j)
            allpassZeroRun[j] = zeroRunAfterWriting (allpassBuffers[j], apWrite[j], numSamples, allpassZeroRun[j]);
        for (std::size_t k = 0; k < numLines; ++k)
            combZeroRun[k] = zeroRunAfterWriting (combBuffers[k], lineWrite[k], numSamples, combZeroRun[k]);
    }

    // True when every delay line, diffuser, pre-delay sample and filter state is exactly zero. Such a
    // reverb turns silence into silence whatever its positions, so an owner may skip process()
    // for silent input until the next sound arrives. Costs next to nothing: process() keeps count of
    // the zeros each buffer has last been written, and a buffer is all zeros once that count covers it.
    bool isSilent() const noexcept
    {
        const auto covers = [] (int zeroRun, const std::vector<float>& buffer) { return zeroRun == capacity (buffer); };

        for (std::size_t k = 0; k < numLines; ++k)
            if (combDampState[k] != 0.0f || ! covers (combZeroRun[k], combBuffers[k]))
                return false;

        for (std::size_t j = 0; j < numDiffusers; ++j)
            if (! covers (allpassZeroRun[j], allpassBuffers[j]))
                return false;

        return covers (preDelayZeroRun, preDelayBuffer);
    }

    // The same answer as isSilent(), found by reading all memory: for tests and diagnostics.
    bool scanFindsSilence() const noexcept
    {
        const auto allZero = [] (const std::vector<float>& buffer)
        { return std::all_of (buffer.begin(), buffer.end(), [] (float v) { return v == 0.0f; }); };

        return std::all_of (combDampState.begin(), combDampState.end(), [] (float v) { return v == 0.0f; })
               && std::all_of (combBuffers.begin(), combBuffers.end(), allZero)
               && std::all_of (allpassBuffers.begin(), allpassBuffers.end(), allZero) && allZero (preDelayBuffer);
    }

    // Read-only views of the derived state, for tests and diagnostics.
    int getCombLength (int k) const noexcept { return combLength[idx (k)]; }
    float getCombFeedback (int k) const noexcept { return combFeedback[idx (k)]; }
    int getCombCapacity (int k) const noexcept { return capacity (combBuffers[idx (k)]); }
    int getAllpassLength (int j) const noexcept { return allpassLength[idx (j)]; }
    int getAllpassCapacity (int j) const noexcept { return capacity (allpassBuffers[idx (j)]); }
    int getPreDelayLength() const noexcept { return preDelayLength; }
    int getPreDelayCapacity() const noexcept { return capacity (preDelayBuffer); }

private:
    static constexpr std::array<double, numLines> lineDelaysMs { 23, 29, 31, 37, 41, 43, 47, 53 };
    static constexpr std::array<double, numDiffusers> diffuserDelaysMs { 8, 11, 13, 17 }; // in processing order
    static constexpr double secondsPerMillisecond = 0.001;
    // The lines' memory holds them lengthened by a size scale of up to this.
    static constexpr double largestSizeScale = 2.0;
    static constexpr double decayDecibels = -60.0; // the level a line's echo has fallen to after the decay time
    static constexpr double preDelayCapacitySeconds = 0.2;
    static constexpr std::size_t guardSamples = 4;
    static constexpr int maxRun = 512; // samples per stage pass, for the stack buffer between stages
    // networkInFours keeps the per-sample order only where every line is at least two steps of four long.
    static constexpr int minimumLineLengthForFours = 2 * 4;
    static constexpr float monoSumScale = 0.5f;
    static constexpr float allpassGain = 0.6f;
    static constexpr float matrixScale = 0.35355338f; // 1 / sqrt(8): keeps the feedback matrix orthonormal
    static_assert (numLines == 8, "matrixScale and hadamard() are written for eight lines");
    static constexpr float outputScale = 0.5f;
    static constexpr float minDecaySeconds = 0.1f;

    static constexpr float defaultSizeScale = 1.0f;
    static constexpr float defaultDecaySeconds = 2.5f;
    static constexpr float defaultDamping = 0.41f;
    static constexpr double defaultPreDelaySeconds = 0.02;

    static constexpr std::size_t idx (int i) noexcept { return static_cast<std::size_t> (i); }
    static int capacity (const std::vector<float>& buffer) noexcept { return static_cast<int> (buffer.size()); }
    static std::size_t samplesFor (double samples) noexcept { return static_cast<std::size_t> (samples); }

    // Same result as truncating towards zero and then limiting to [lo, hi] (hi first), but the
    // limiting happens in double so that huge, negative or NaN values never overflow the int.
    static int limitedLength (double samples, int lo, int hi) noexcept
    {
        if (! (samples < static_cast<double> (hi)))
            samples = static_cast<double> (hi);
        if (samples < static_cast<double> (lo))
            samples = static_cast<double> (lo);
        return static_cast<int> (samples);
    }

    static void butterfly (float& a, float& b) noexcept
    {
        const float sum = a + b;
        b = a - b;
        a = sum;
    }

#if ONDREL_HAS_FLOAT4
    static void butterfly (float4::Vec& a, float4::Vec& b) noexcept
    {
        const float4::Vec sum = float4::add (a, b);
        b = float4::sub (a, b);
        a = sum;
    }
#endif

    // 8-point Walsh-Hadamard transform in natural order: one butterfly stage per index bit,
    // bit 0 first. The pairing and order fix the rounding of every output; keep them.
    // Works on eight floats or on eight vectors, each lane then being a separate transform.
    template <typename Values>
    static void hadamard (Values& m) noexcept
    {
        butterfly (m[0], m[1]);
        butterfly (m[2], m[3]);
        butterfly (m[4], m[5]);
        butterfly (m[6], m[7]);
        butterfly (m[0], m[2]);
        butterfly (m[1], m[3]);
        butterfly (m[4], m[6]);
        butterfly (m[5], m[7]);
        butterfly (m[0], m[4]);
        butterfly (m[1], m[5]);
        butterfly (m[2], m[6]);
        butterfly (m[3], m[7]);
    }

    static int wrappedBack (int index, int size) noexcept { return index < 0 ? index + size : index; }

    // A ring buffer's count of zeros last written in a row, after written more samples ending just
    // before writePos. Looks back from the newest sample, so a sounding buffer costs one comparison.
    static int zeroRunAfterWriting (const std::vector<float>& buffer, int writePos, int written, int zeroRunBefore) noexcept
    {
        const int size = capacity (buffer);
        const int newest = std::min (written, size);
        int index = writePos;

        for (int n = 0; n < newest; ++n)
        {
            index = index == 0 ? size - 1 : index - 1;

            if (buffer[static_cast<std::size_t> (index)] != 0.0f)
                return n;
        }

        return written >= size ? size : std::min (size, zeroRunBefore + written);
    }

    using Lines = std::array<float*, numLines>;

    // The mono sum of a run through the pre-delay, into x.
    static void preDelay (const float* left, const float* right, float* x, const float* readAt, float* writeAt,
                          [[maybe_unused]] int length, [[maybe_unused]] int size, int run) noexcept
    {
#if defined(__clang__)
#pragma clang fp contract(off) // as in process()
#endif
        int t = 0;
#if ONDREL_HAS_FLOAT4
        // Four samples are written before any of the four is read. That is the per-sample order
        // unless one of them reads what a later one writes, which needs the read position to be 1 to
        // 3 samples ahead of the write position: a length of 1 to 3 samples short of the memory.
        if (length <= size - 4)
        {
            const float4::Vec scale = float4::broadcast (monoSumScale);
            for (; t + 4 <= run; t += 4)
            {
                float4::store (writeAt + t, float4::mul (float4::add (float4::load (left + t), float4::load (right + t)), scale));
                float4::store (x + t, float4::load (readAt + t));
            }
        }
#endif
        for (; t < run; ++t)
        {
            // Written before it is read, so a pre-delay of 0 passes the input straight through.
            writeAt[t] = (left[t] + right[t]) * monoSumScale;
            x[t] = readAt[t];
        }
    }

    // One allpass diffuser over a run: x holds its input and receives its output.
    static void diffuse (float* x, const float* readAt, float* writeAt, [[maybe_unused]] int length, int run) noexcept
    {
#if defined(__clang__)
#pragma clang fp contract(off) // as in process()
#endif
        int t = 0;
#if ONDREL_HAS_FLOAT4
        // Four samples read their delayed inputs before any of the four is written. That is the
        // per-sample order unless one of them reads what an earlier one writes, which needs a length
        // of 1 to 3. A length of 0 reads each position just before writing it, in either order.
        if (length == 0 || length >= 4)
        {
            const float4::Vec gain = float4::broadcast (allpassGain), negatedGain = float4::broadcast (-allpassGain);
            for (; t + 4 <= run; t += 4)
            {
                const float4::Vec v = float4::load (x + t);
                const float4::Vec y = float4::add (float4::mul (v, negatedGain), float4::load (readAt + t));
                float4::store (writeAt + t, float4::add (float4::mul (y, gain), v));
                float4::store (x + t, y);
            }
        }
#endif
        for (; t < run; ++t)
        {
            const float v = x[t];
            const float y = v * -allpassGain + readAt[t];
            writeAt[t] = y * allpassGain + v;
            x[t] = y;
        }
    }

    // Sample t of a run through the eight lines: v is the diffused input, the outputs are set.
    static void networkSample (float v, float& outL, float& outR, int t, const Lines& lineR, const Lines& lineW,
                               const std::array<float, numLines>& gain, std::array<float, numLines>& lowpass, float damp) noexcept
    {
#if defined(__clang__)
#pragma clang fp contract(off) // as in process()
#endif
        // All lines are read before any of them is written.
        std::array<float, numLines> m;
        for (std::size_t k = 0; k < numLines; ++k)
        {
            lowpass[k] = (lineR[k][t] - lowpass[k]) * damp + lowpass[k];
            m[k] = gain[k] * lowpass[k];
        }

        hadamard (m);
        for (float& f : m)
            f *= matrixScale;

        // The diffused input enters even lines with +v and odd lines with -v.
        for (std::size_t k = 0; k < numLines; k += 2)
        {
            lineW[k][t] = v + m[k];
            lineW[k + 1][t] = m[k + 1] - v;
        }

        outL = (((m[2] + m[0]) + m[4]) + m[6]) * outputScale;
        outR = (((m[3] + m[1]) + m[5]) + m[7]) * outputScale;
    }

#if ONDREL_HAS_FLOAT4
    // The same as networkSample for the first samples of a run, four at a time; returns how many
    // it did (a multiple of four). Each vector lane does exactly the operations networkSample does
    // for its line and sample.
    // The filters of the next four samples are run before the current four are mixed and written:
    // the filters' chain of dependent operations then comes first in the processor's queue, and the
    // mixing fills the gaps. A sample thus reads the lines before the 1 to 7 samples just before it
    // have written them, which is the per-sample order when every line is at least
    // minimumLineLengthForFours samples long: no sample reads what one of those writes.
    static int networkInFours (const float* in, float* outL, float* outR, int run, const Lines& lineR, const Lines& lineW,
                               const std::array<float, numLines>& gain, std::array<float, numLines>& lowpass, float damp) noexcept
    {
#if defined(__clang__)
#pragma clang fp contract(off) // as in process()
#endif
        if (run < 4)
            return 0;

        const float4::Vec dampV = float4::broadcast (damp), scale = float4::broadcast (matrixScale),
                          outScale = float4::broadcast (outputScale);
        float4::Vec lowLines = float4::load (lowpass.data()), highLines = float4::load (lowpass.data() + 4);

        // Leaves the filter outputs of samples t to t + 3 as one line per vector, m[k] for line k.
        // The filters run from sample to sample, so they work on one sample per vector: lines 0 to 3
        // and lines 4 to 7; everything else works on one line over four samples.
        const auto filter = [&] (int t, float4::Vec (&m)[numLines])
        {
            for (std::size_t k = 0; k < numLines; ++k)
                m[k] = float4::load (lineR[k] + t);

            float4::transpose (m[0], m[1], m[2], m[3]);
            float4::transpose (m[4], m[5], m[6], m[7]);
            for (std::size_t s = 0; s < 4; ++s)
            {
                lowLines = float4::add (float4::mul (float4::sub (m[s], lowLines), dampV), lowLines);
                highLines = float4::add (float4::mul (float4::sub (m[4 + s], highLines), dampV), highLines);
                m[s] = lowLines;
                m[4 + s] = highLines;
            }
            float4::transpose (m[0], m[1], m[2], m[3]);
            float4::transpose (m[4], m[5], m[6], m[7]);
        };

        // Mixes the filter outputs of samples t to t + 3, writes the lines and the outputs.
        const auto mix = [&] (int t, float4::Vec (&m)[numLines])
        {
            for (std::size_t k = 0; k < numLines; ++k)
                m[k] = float4::mul (float4::broadcast (gain[k]), m[k]);
            hadamard (m);
            for (float4::Vec& f : m)
                f = float4::mul (f, scale);

            const float4::Vec v = float4::load (in + t);
            for (std::size_t k = 0; k < numLines; k += 2)
            {
                float4::store (lineW[k] + t, float4::add (v, m[k]));
                float4::store (lineW[k + 1] + t, float4::sub (m[k + 1], v));
            }

            float4::store (outL + t, float4::mul (float4::add (float4::add (float4::add (m[2], m[0]), m[4]), m[6]), outScale));
            float4::store (outR + t, float4::mul (float4::add (float4::add (float4::add (m[3], m[1]), m[5]), m[7]), outScale));
        };

        float4::Vec current[numLines];
        filter (0, current);
        int t = 0;
        for (; t + 8 <= run; t += 4)
        {
            float4::Vec next[numLines];
            filter (t + 4, next);
            mix (t, current);
            std::copy (std::begin (next), std::end (next), std::begin (current));
        }
        mix (t, current);

        float4::store (lowpass.data(), lowLines);
        float4::store (lowpass.data() + 4, highLines);
        return t + 4;
    }
#endif

    // What setParameters was last given since prepare(); compared with ==, so a NaN never matches.
    struct Settings
    {
        float size;
        float decay;
        float lowpass;
        double preDelay;

        bool operator== (const Settings& other) const noexcept
        {
            return size == other.size && decay == other.decay && lowpass == other.lowpass && preDelay == other.preDelay;
        }
    };

    std::optional<Settings> appliedParameters;
    double sampleRate = 48000.0;
    std::array<std::vector<float>, numLines> combBuffers;
    std::array<std::vector<float>, numDiffusers> allpassBuffers;
    std::vector<float> preDelayBuffer;
    std::array<double, numLines> combDelayMs {};
    std::array<int, numLines> combLength {};
    std::array<int, numLines> combWritePos {};
    std::array<float, numLines> combFeedback {};
    std::array<float, numLines> combDampState {};
    std::array<int, numDiffusers> allpassLength {};
    std::array<int, numDiffusers> allpassWritePos {};
    int preDelayWritePos = 0;
    int preDelayLength = 0;
    std::array<int, numLines> combZeroRun {};
    std::array<int, numDiffusers> allpassZeroRun {};
    int preDelayZeroRun = 0;
    float damping = 0.5f;
};

} // namespace ondrel
