// "telemetry-v1.json" as the telemetry recorder reads it.
#include "core/records/TelemetryBuffer.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zolvat::fuzz::checkRecordRoundTrip<zolvat::TelemetryBuffer>(zolvat::fuzz::text(data, size));
    return 0;
}
