#include "core/missions/ThermalPressure.hpp"

namespace zolvat {

std::optional<ThermalPressure> thermalPressureFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<ThermalPressure>(rawValue);
}

void Coding<ThermalPressure>::encode(Encoder& encoder, const ThermalPressure& value) { encoder.encode(rawValue(value)); }

ThermalPressure Coding<ThermalPressure>::decode(const Decoder& decoder) {
    // A text is a type mismatch; an integer outside the scale is corrupted data.
    std::int64_t raw = decoder.decodeInt64();
    auto pressure = thermalPressureFromRawValue(raw);
    if (!pressure) {
        decoder.dataCorrupted("Cannot initialize ThermalPressure from invalid Int value " + std::to_string(raw));
    }
    return *pressure;
}

}  // namespace zolvat
