#pragma once

// The built VST3 module opened as a host that speaks VST3 directly opens it: the shared object with
// its entry and exit functions, its factory, and a component and controller made through the raw
// factory and connected to each other.
#include <juce_core/juce_core.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <array>
#include <cstdint>

namespace test_support
{
using namespace Steinberg;

// A class identifier of the module: the two words given, then the manufacturer and plug-in codes.
inline std::array<uint8_t, 16> classId (uint32_t first, uint32_t second)
{
    std::array<uint8_t, 16> id {};
    for (int i = 0; i < 4; ++i)
    {
        id[(size_t) i] = uint8_t (first >> (24 - 8 * i));
        id[(size_t) (4 + i)] = uint8_t (second >> (24 - 8 * i));
    }
    const char* codes = "QelmHbt2";
    for (int i = 0; i < 8; ++i)
        id[(size_t) (8 + i)] = uint8_t (codes[i]);
    return id;
}

// Opens the module's shared object as a host does, calling its entry and exit functions.
struct LoadedModule
{
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;

    LoadedModule()
    {
        const auto library =
            juce::File (ZEVEV_VST3_BUNDLE).getChildFile ("Contents/" ZEVEV_VST3_BINARY_FOLDER).getChildFile ("ONDREL ZEVEV.so");
        handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
            entry (handle);

        if (auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto* exitFunction = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exitFunction();
            dlclose (handle);
        }
    }
};

// A component and its controller made through the raw factory and connected to each other, as a
// host that speaks VST3 directly sets them up.
struct RawInstance
{
    LoadedModule module;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;

    RawInstance()
    {
        if (module.factory == nullptr)
            return;

        const auto componentId = classId (0xABCDEF01, 0x9182FAEB);
        const auto controllerId = classId (0xABCDEF01, 0x1234ABCD);
        module.factory->createInstance (reinterpret_cast<FIDString> (componentId.data()), Vst::IComponent_iid,
                                        reinterpret_cast<void**> (&component));
        module.factory->createInstance (reinterpret_cast<FIDString> (controllerId.data()), Vst::IEditController_iid,
                                        reinterpret_cast<void**> (&controller));

        if (component == nullptr || controller == nullptr)
            return;

        component->initialize (nullptr);
        controller->initialize (nullptr);
        component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentConnection));
        controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerConnection));

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->connect (controllerConnection);
            controllerConnection->connect (componentConnection);
        }
    }

    ~RawInstance()
    {
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }

        for (FUnknown* connection : { componentConnection, controllerConnection })
            if (connection != nullptr)
                connection->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool ready() const { return componentConnection != nullptr && controllerConnection != nullptr; }

    Vst::ParamID parameterId (int index) const
    {
        Vst::ParameterInfo info {};
        controller->getParameterInfo (index, info);
        return info.id;
    }

    // The framework's "Program" parameter, found by its flag; kNoParamId before the controller has
    // met the component.
    Vst::ParamID programParameter() const
    {
        for (int32 index = 0, count = controller->getParameterCount(); index < count; ++index)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (index, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                return info.id;
        }
        return Vst::kNoParamId;
    }
};

} // namespace test_support
