#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

#include <atomic>

// COM-style reference counting: created with one reference, deleted when the last one goes. One
// count serves every interface the object implements.
template <typename... Interfaces>
class Vst3RefCounted : public Interfaces...
{
public:
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

protected:
    virtual ~Vst3RefCounted() = default;

private:
    std::atomic<Steinberg::uint32> refCount { 1 };
};
