/*
 * Builds the instrument half of the help text by creating a real processor and reading its
 * parameters and programs back, so each range, default and preset name shown is what the plug-in
 * itself reports.
 */
#include "InstrumentGuide.h"

#include "PluginProcessor.h"
#include "PluginSetup.h"
#include "TypedValue.h"

juce::String instrumentGuide()
{
    GrainProcessor processor;

    juce::String text;
    text << "Parameters for --set: ID, range, default, and the units a value may carry:\n";
    for (const auto& id : parameterIds())
    {
        auto* parameter = processor.apvts.getParameter (id);
        // Normalised 0 and 1 are the ends of each range, so the range appears as the parameter's
        // own text; the padding widths line the columns up for entries that fit them.
        text << "  " << id.paddedRight (' ', 10)
             << (parameter->getText (0.0f, 32) + " to " + parameter->getText (1.0f, 32)).paddedRight (' ', 21)
             << ("default " + parameter->getText (parameter->getDefaultValue(), 32)).paddedRight (' ', 17) << unitsOf (id)
             << "\n";
    }
    text << "A bare number is read as the parameter's value box reads it (size=90 is 90 ms, spray=30 is\n"
            "30 %). Values outside the range are clamped, with a notice.\n";

    text << "\nFactory presets: program number, name, and its name in files for --preset all. A preset sets\n"
            "only the parameters it lists; a new instance starts at the defaults, with \""
         << processor.getProgramName (0) << "\" as its program.\n";
    // The index printed is the program number that --preset takes.
    for (int index = 0; index < processor.getNumPrograms(); ++index)
        text << "  " << index << " \"" << processor.getProgramName (index) << "\" ("
             << presetFileName (processor.getProgramName (index)) << ")\n";
    return text;
}
