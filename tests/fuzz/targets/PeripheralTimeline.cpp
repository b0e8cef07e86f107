// "peripheral-timeline-v1.json" as the peripheral monitor reads it.
#include "core/records/PeripheralTimeline.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zolvat::fuzz::checkRecordRoundTrip<zolvat::PeripheralTimeline>(zolvat::fuzz::text(data, size));
    return 0;
}
