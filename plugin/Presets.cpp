#include "Presets.h"

const std::vector<Presets::Preset>& Presets::getFactoryPresets()
{
    static const std::vector<Preset> presets {
        { "Cloud Pad", { { "density", 30.0f }, { "size", 0.12f }, { "spray", 0.25f }, { "texture", 0.3f } } },
        { "Shimmer", { { "density", 50.0f }, { "size", 0.05f }, { "spray", 0.6f }, { "texture", 0.1f } } },
        { "Rough Swarm", { { "density", 15.0f }, { "size", 0.08f }, { "spray", 0.8f }, { "texture", 0.9f }, { "drive", 0.3f } } },
        { "Slow Dust", { { "density", 6.0f }, { "size", 0.25f }, { "spray", 0.4f }, { "attack", 1.5f }, { "release", 3.0f } } },
    };
    return presets;
}
