#pragma once

// A plain per-sample model of the reverb (ondrel/Reverb.h), written for clarity rather than speed:
// the reverb tests require the real one to give exactly its samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace reference
{
// A float product rounded on its own: the volatile store keeps any compiler setting from fusing it
// with the following add, so the model below stays the plain single-precision arithmetic.
inline float mul (float a, float b)
{
    volatile float product = a * b;
    return product;
}

// A plain per-sample model of the reverb, written for clarity: modulo wrapping, every index
// recomputed per sample, the Hadamard rows evaluated from their definition, every product rounded
// to float on its own.
class Reverb
{
public:
    void prepare (double sr)
    {
        sampleRate = sr;
        const double lineMs[8] = { 23, 29, 31, 37, 41, 43, 47, 53 };
        const double diffuserMs[4] = { 8, 11, 13, 17 };
        for (int k = 0; k < 8; ++k)
        {
            delayMs[k] = lineMs[k];
            lines[k].assign (static_cast<std::size_t> (lineMs[k] * 0.001 * sr * 2) + 4, 0.0f);
            linePos[k] = 0;
            lowpass[k] = 0.0f;
        }
        for (int j = 0; j < 4; ++j)
        {
            diffusers[j].assign (static_cast<std::size_t> (diffuserMs[j] * 0.001 * sr) + 4, 0.0f);
            diffuserLength[j] = static_cast<int> (diffuserMs[j] * 0.001 * sr);
            diffuserPos[j] = 0;
        }
        preDelay.assign (static_cast<std::size_t> (0.2 * sr) + 4, 0.0f);
        prePos = 0;
        setParameters (1.0f, 2.5f, 0.41f, 0.02);
    }

    void setParameters (float sizeScale, float decaySeconds, float newDamping, double preDelaySeconds)
    {
        const float decay = decaySeconds < 0.1f ? 0.1f : decaySeconds;
        const double T = static_cast<double> (decay);
        for (int k = 0; k < 8; ++k)
        {
            int length = static_cast<int> (delayMs[k] * 0.001 * sampleRate * static_cast<double> (sizeScale));
            length = std::min (length, size (lines[k]) - 1);
            lineLength[k] = std::max (length, 1);
            gain[k] = static_cast<float> (std::pow (10.0, -3.0 * lineLength[k] / (T * sampleRate)));
        }
        damping = newDamping;
        preLength = std::min (static_cast<int> (sampleRate * preDelaySeconds), size (preDelay) - 1);
    }

    void process (float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = mul (left[i] + right[i], 0.5f);
            const int P = size (preDelay);
            at (preDelay, prePos) = x;
            float v = at (preDelay, (prePos + P - preLength) % P);
            prePos = (prePos + 1) % P;

            for (int j = 0; j < 4; ++j)
            {
                const int S = size (diffusers[j]);
                const float r = at (diffusers[j], (diffuserPos[j] - diffuserLength[j] + S) % S);
                const float y = mul (v, -0.6f) + r;
                at (diffusers[j], diffuserPos[j]) = mul (y, 0.6f) + v;
                diffuserPos[j] = (diffuserPos[j] + 1) % S;
                v = y;
            }

            float a[8];
            for (int k = 0; k < 8; ++k)
            {
                const int S = size (lines[k]);
                const float d = at (lines[k], (linePos[k] - lineLength[k] + S) % S);
                lowpass[k] = mul (d - lowpass[k], damping) + lowpass[k];
                a[k] = mul (gain[k], lowpass[k]);
            }

            float f[8];
            for (int m = 0; m < 8; ++m)
                f[m] = mul (hadamardRow (a, m), 0.35355338f);

            for (int k = 0; k < 8; ++k)
            {
                at (lines[k], linePos[k]) = k % 2 == 0 ? v + f[k] : f[k] - v;
                linePos[k] = (linePos[k] + 1) % size (lines[k]);
            }

            left[i] = mul (((f[2] + f[0]) + f[4]) + f[6], 0.5f);
            right[i] = mul (((f[3] + f[1]) + f[5]) + f[7], 0.5f);
        }
    }

private:
    // Row m of the natural-order Walsh-Hadamard transform, grouped the way the butterfly stages
    // combine it: pairs differing in bit 0, then bit 1, then bit 2; bit b of m chooses '-' in stage b.
    static float hadamardRow (const float* a, int m)
    {
        const auto combine = [] (float x, float y, bool subtract) { return subtract ? x - y : x + y; };
        const auto pair = [&] (int base) { return combine (a[base], a[base + 1], (m & 1) != 0); };
        const auto quad = [&] (int base) { return combine (pair (base), pair (base + 2), (m & 2) != 0); };
        return combine (quad (0), quad (4), (m & 4) != 0);
    }

    static int size (const std::vector<float>& v) { return static_cast<int> (v.size()); }
    static float& at (std::vector<float>& v, int i) { return v[static_cast<std::size_t> (i)]; }

    double sampleRate = 48000.0;
    std::vector<float> lines[8], diffusers[4], preDelay;
    double delayMs[8] = {};
    int lineLength[8] = {}, linePos[8] = {}, diffuserLength[4] = {}, diffuserPos[4] = {};
    float gain[8] = {}, lowpass[8] = {}, damping = 0.5f;
    int prePos = 0, preLength = 0;
};
} // namespace reference
