#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

// The module's three class identifiers, built from the manufacturer and plug-in codes. The
// framework's component also asks its controller for the controller's class identifier, as a private
// interface, to find the controller it works with.
namespace classIds
{
inline const Steinberg::TUID compatibility =
    INLINE_UID (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
inline const Steinberg::TUID component = INLINE_UID (0xABCDEF01, 0x9182FAEB, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
inline const Steinberg::TUID controller = INLINE_UID (0xABCDEF01, 0x1234ABCD, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
} // namespace classIds
