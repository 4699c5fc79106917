/*
 * Two base classes that implement VST3's IUnitInfo and IConnectionPoint by passing each call, with
 * its arguments and its result unchanged, to an interface pointer kept in a protected field. They
 * define none of queryInterface, addRef or release, so the class deriving from them must supply
 * those and fill the pointer. Beyond that one pointer the forwarders keep no state, add no checks
 * and copy no data.
 */
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

// Interfaces that a front object implements by handing every call to the object behind it. The
// front answers for them itself, so that a host asking any of its interfaces for FUnknown gets the
// front back, never the object behind it. The front sets the pointer before handing itself out and
// holds a reference to the object behind it for as long as the pointer is used.

class UnitInfoForwarder : public Steinberg::Vst::IUnitInfo
{
public:
    using ProgramListID = Steinberg::Vst::ProgramListID;

    // No method tests unitInfo for null: it must be set before the host can reach any of them, or
    // the call dereferences a null pointer.
    Steinberg::int32 PLUGIN_API getUnitCount() override { return unitInfo->getUnitCount(); }

    Steinberg::tresult PLUGIN_API getUnitInfo (Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override
    {
        return unitInfo->getUnitInfo (unitIndex, info);
    }

    Steinberg::int32 PLUGIN_API getProgramListCount() override { return unitInfo->getProgramListCount(); }

    Steinberg::tresult PLUGIN_API getProgramListInfo (Steinberg::int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override
    {
        return unitInfo->getProgramListInfo (listIndex, info);
    }

    // The String128 buffer the host passed is filled in place by the object behind; nothing is
    // copied through the front.
    Steinberg::tresult PLUGIN_API getProgramName (ProgramListID listId, Steinberg::int32 programIndex,
                                                  Steinberg::Vst::String128 name) override
    {
        return unitInfo->getProgramName (listId, programIndex, name);
    }

    Steinberg::tresult PLUGIN_API getProgramInfo (ProgramListID listId, Steinberg::int32 programIndex,
                                                  Steinberg::Vst::CString attributeId, Steinberg::Vst::String128 value) override
    {
        return unitInfo->getProgramInfo (listId, programIndex, attributeId, value);
    }

    Steinberg::tresult PLUGIN_API hasProgramPitchNames (ProgramListID listId, Steinberg::int32 programIndex) override
    {
        return unitInfo->hasProgramPitchNames (listId, programIndex);
    }

    Steinberg::tresult PLUGIN_API getProgramPitchName (ProgramListID listId, Steinberg::int32 programIndex,
                                                       Steinberg::int16 midiPitch, Steinberg::Vst::String128 name) override
    {
        return unitInfo->getProgramPitchName (listId, programIndex, midiPitch, name);
    }

    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override { return unitInfo->getSelectedUnit(); }
    Steinberg::tresult PLUGIN_API selectUnit (Steinberg::Vst::UnitID unitId) override { return unitInfo->selectUnit (unitId); }

    Steinberg::tresult PLUGIN_API getUnitByBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                                Steinberg::int32 busIndex, Steinberg::int32 channel,
                                                Steinberg::Vst::UnitID& unitId) override
    {
        return unitInfo->getUnitByBus (type, dir, busIndex, channel, unitId);
    }

    // The host's stream goes on as the same pointer; the front takes no reference of its own to
    // it.
    Steinberg::tresult PLUGIN_API setUnitProgramData (Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                      Steinberg::IBStream* data) override
    {
        return unitInfo->setUnitProgramData (listOrUnitId, programIndex, data);
    }

protected:
    // Left at nullptr here; the deriving front assigns it and is the one that holds and releases
    // the reference.
    Steinberg::Vst::IUnitInfo* unitInfo = nullptr;
};

// The peer given to connect is handed on as is, so the object behind talks to the host's peer
// directly, while the host's messages to the front reach it through notify.
class ConnectionPointForwarder : public Steinberg::Vst::IConnectionPoint
{
public:
    Steinberg::tresult PLUGIN_API connect (IConnectionPoint* other) override { return connectionPoint->connect (other); }
    Steinberg::tresult PLUGIN_API disconnect (IConnectionPoint* other) override { return connectionPoint->disconnect (other); }
    Steinberg::tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override { return connectionPoint->notify (message); }

protected:
    // Same rule as unitInfo: it must point at the object behind before connect, disconnect or
    // notify can be called.
    Steinberg::Vst::IConnectionPoint* connectionPoint = nullptr;
};
