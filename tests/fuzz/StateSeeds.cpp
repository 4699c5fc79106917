// Writes the seed corpora of the state fuzzers: real saved states of the processor (default, every
// factory preset, random settings) and the same states as the module's component writes them.
// Usage: zevev_state_seeds <processor corpus dir> <wrapper corpus dir>
#include "support/HostedModule.h"
#include "PluginProcessor.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <processor corpus dir> <wrapper corpus dir>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File processorDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File wrapperDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    auto instance = test_support::HostedModule::create (48000.0, 512);
    auto* component = instance != nullptr ? test_support::HostedModule::componentOf (*instance) : nullptr;

    if (component == nullptr || ! processorDir.createDirectory() || ! wrapperDir.createDirectory())
    {
        std::fprintf (stderr, "cannot load %s or create the corpus directories\n", ZEVEV_VST3_BUNDLE);
        return 1;
    }

    GrainProcessor processor;
    juce::Random random (2024);
    const int numSeeds = processor.getNumPrograms() + 4;

    for (int seed = 0; seed <= numSeeds; ++seed)
    {
        // Seed 0 is the default state, then the presets, then random settings.
        if (seed > 0 && seed <= processor.getNumPrograms())
            processor.setCurrentProgram (seed - 1);
        else if (seed > processor.getNumPrograms())
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto name = "seed-" + juce::String (seed);

        if (! processorDir.getChildFile (name).replaceWithData (state.getData(), state.getSize()))
            return 1;

        test_support::MemoryStream in (state.getData(), state.getSize());
        test_support::MemoryStream out;

        if (component->setState (&in) != Steinberg::kResultTrue || component->getState (&out) != Steinberg::kResultOk
            || ! wrapperDir.getChildFile (name).replaceWithData (out.data().data(), out.data().size()))
            return 1;
    }

    std::printf ("wrote %d seeds into each of %s and %s\n", numSeeds + 1, processorDir.getFullPathName().toRawUTF8(),
                 wrapperDir.getFullPathName().toRawUTF8());
    return 0;
}
