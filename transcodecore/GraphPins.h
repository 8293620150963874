#pragma once
// Pins and media types of a filter, as the graph builders walk them, and the
// class identifiers of the filters the graph steps load.
#include <memory>
#include <vector>

#include "LumoClassIds.h"
#include "platform/DShow.h"

namespace lumo {

struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* mt) const { DeleteMediaType(mt); }
};
using OwnedMediaType = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// The filter's pins of one direction, in its order.
inline std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
    std::vector<ComPtr<IPin>> out;
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.Put())) || !pins) return out;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        ComPtr<IPin> held;
        held.Attach(pin);
        PIN_DIRECTION d;
        if (SUCCEEDED(held->QueryDirection(&d)) && d == direction) out.push_back(std::move(held));
    }
    return out;
}

// The media types a pin offers, in its order.
inline std::vector<OwnedMediaType> TypesOf(IPin* pin) {
    std::vector<OwnedMediaType> out;
    ComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(pin->EnumMediaTypes(types.Put())) || !types) return out;
    AM_MEDIA_TYPE* mt = nullptr;
    while (types->Next(1, &mt, nullptr) == S_OK) out.emplace_back(mt);
    return out;
}

inline bool IsPinConnected(IPin* pin) {
    ComPtr<IPin> other;
    return SUCCEEDED(pin->ConnectedTo(other.Put())) && other;
}

// Classes of the graph steps.
inline constexpr GUID kWmvDecoderDmo = {0x82D353DF, 0x90BD, 0x4382, {0x8B, 0xC2, 0x3F, 0x61, 0x92, 0xB7, 0x6E, 0x34}};

}  // namespace lumo
