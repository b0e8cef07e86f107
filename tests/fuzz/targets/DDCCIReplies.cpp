// A display's DDC/CI reply to the luminance read: a reading that decodes has a maximum to divide by.
#include <cmath>

#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    DDCCIBrightnessReading reading;
    try {
        reading = DDCCIBrightnessCodec::parseLuminanceReply(fuzz::bytes(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    ZOLVAT_FUZZ_CHECK(reading.maximumValue > 0 && reading.currentValue <= reading.maximumValue);
    ZOLVAT_FUZZ_CHECK(std::isfinite(reading.normalizedValue()));
    return 0;
}
