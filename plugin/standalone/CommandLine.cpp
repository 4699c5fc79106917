/*
 * Decides, before the framework starts, whether the app should run. It reads the arguments for
 * help, version or an unknown dash option, then checks that an X display opens. It returns an exit
 * code to end with, or nothing when the app should go on.
 */
#include "CommandLine.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char* const usage = "Usage: ondrel-zevev [--help] [--version] [SOUND.zevev]\n"
                          "\n"
                          "ONDREL ZEVEV, the granular synthesizer, as a program of its own: it plays into JACK (a client\n"
                          "with the outputs out_1, out_2 and the MIDI input midi_in) or ALSA, and takes MIDI from its JACK\n"
                          "port or from ALSA MIDI inputs (Options > Audio/MIDI Settings...). Options > Save current state...\n"
                          "and Load a saved state... keep a sound in a .zevev file; a .zevev file named here is opened at the\n"
                          "start. Settings (and the last sound): ~/.config/ONDREL ZEVEV.settings\n"
                          "\n"
                          "  --help     print this and exit\n"
                          "  --version  print the version and exit\n";

// Opens the default display and closes it at once, only to learn whether one can be reached; the
// connection is not kept.
bool canOpenDisplay()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}
} // namespace

std::optional<int> CommandLine::answer (int argc, char* argv[], const char* version)
{
    // Arguments are taken in order and the first match decides: with "--version --help" the
    // version is printed and 0 returned. A word without a leading '-', such as a sound file, is
    // passed over here.
    for (int index = 1; index < argc; ++index)
    {
        const char* argument = argv[index];
        if (std::strcmp (argument, "--help") == 0 || std::strcmp (argument, "-h") == 0)
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (std::strcmp (argument, "--version") == 0)
        {
            std::printf ("ondrel-zevev %s\n", version);
            return 0;
        }
        // Any other argument beginning with '-', even a lone "-", is an unknown option and ends
        // with 2 before the display is tried.
        if (argument[0] == '-')
        {
            std::fprintf (stderr, "ondrel-zevev: unknown option %s (ondrel-zevev --help lists the options)\n", argument);
            return 2;
        }
    }

    // The display is tried only after every argument has passed, so --help and --version work
    // without one.
    if (! canOpenDisplay())
    {
        const char* name = std::getenv ("DISPLAY");
        // An unset DISPLAY and an empty one get the same message.
        if (name == nullptr || *name == '\0')
            std::fputs ("no display: DISPLAY is not set; start ondrel-zevev from a desktop session\n", stderr);
        else
            std::fprintf (stderr, "no display: cannot open the X display %s\n", name);
        return 1;
    }
    return std::nullopt;
}
