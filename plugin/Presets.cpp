/*
 * Holds the factory preset table as a function-local static, built on the first call and returned
 * by reference; each entry pairs a name with parameter values in that parameter's own units.
 */
#include "Presets.h"

#include "Params.h"

const std::vector<Presets::Preset>& Presets::getFactoryPresets()
{
    using ids = Params::ids;

    // setCurrentProgram sets only the parameters an entry lists, so unlisted ones keep whatever
    // value they held before.
    static const std::vector<Preset> presets {
        { "Cloud Pad", { { ids::density, 30.0f }, { ids::size, 0.12f }, { ids::spray, 0.25f }, { ids::texture, 0.3f } } },
        { "Shimmer", { { ids::density, 50.0f }, { ids::size, 0.05f }, { ids::spray, 0.6f }, { ids::texture, 0.1f } } },
        { "Rough Swarm",
          { { ids::density, 15.0f }, { ids::size, 0.08f }, { ids::spray, 0.8f }, { ids::texture, 0.9f }, { ids::drive, 0.3f } } },
        { "Slow Dust",
          { { ids::density, 6.0f }, { ids::size, 0.25f }, { ids::spray, 0.4f }, { ids::attack, 1.5f }, { ids::release, 3.0f } } },
    };
    return presets;
}
