/*
 * Finds a likely intended name for a mistyped one: both sides are normalised, scored by prefix or
 * by edit distance, and the best score within a limit set by the typed length wins. unknownName
 * wraps that result in a one-sentence message.
 */
#include "NearestName.h"

#include "Messages.h"

#include <algorithm>
#include <vector>

namespace
{
// "Shim-Mer" and "shim mer" both become "shimmer".
juce::String comparable (const juce::String& name) { return name.toLowerCase().removeCharacters (" -_"); }

// Insertions, deletions, substitutions and swaps of two neighbouring letters, each counting one.
int editDistance (const juce::String& a, const juce::String& b)
{
    const auto columns = static_cast<size_t> (b.length()) + 1;
    // A flattened (len a + 1) by (len b + 1) table; at (i, j) holds the distance between the first
    // i letters of a and the first j letters of b.
    std::vector<int> table ((static_cast<size_t> (a.length()) + 1) * columns);
    const auto at = [&] (int i, int j) -> int& { return table[static_cast<size_t> (i) * columns + static_cast<size_t> (j)]; };

    for (int i = 0; i <= a.length(); ++i)
        at (i, 0) = i;
    for (int j = 0; j <= b.length(); ++j)
        at (0, j) = j;

    for (int i = 1; i <= a.length(); ++i)
        for (int j = 1; j <= b.length(); ++j)
        {
            at (i, j) = std::min ({ at (i - 1, j) + 1, at (i, j - 1) + 1, at (i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1) });
            // A swap of neighbours: "ab" against "ba" costs 2 by substitutions but at (0, 0) + 1 =
            // 1 here.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at (i, j) = std::min (at (i, j), at (i - 2, j - 2) + 1);
        }
    return at (a.length(), b.length());
}
} // namespace

juce::String nearestName (const juce::String& typed, const juce::StringArray& candidates)
{
    const auto wanted = comparable (typed);
    // Six letters such as "shimer" allow 2; one or two letters allow 1; nine or more allow 3.
    const int allowed = juce::jlimit (1, 3, wanted.length() / 3);

    juce::String best;
    // Starting one past the limit means only distances within it win; the strict < keeps the
    // earliest of equal candidates.
    int bestDistance = allowed + 1;
    for (const auto& candidate : candidates)
    {
        const auto other = comparable (candidate);
        // A prefix of three letters or more names the candidate as clearly as a slip does.
        const int distance = wanted.length() >= 3 && other.startsWith (wanted) ? 1 : editDistance (wanted, other);
        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

juce::String unknownName (const juce::String& kind, const juce::String& typed, const juce::StringArray& candidates,
                          const juce::String& listed)
{
    const auto nearest = nearestName (typed, candidates);
    const auto start = "unknown " + kind + " " + quoted (typed) + "; ";
    const auto list = "the " + kind + "s are " + listed + ".";
    // substring (1) drops the lowercase "t" so that the list starts a new sentence after the
    // question mark.
    return nearest.isEmpty() ? start + list : start + "did you mean " + quoted (nearest) + "? T" + list.substring (1);
}
