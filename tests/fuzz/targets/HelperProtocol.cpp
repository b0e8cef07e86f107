// A request to the hardware helper as its daemon reads it, then its validation.
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    auto request = fuzz::checkRecordRoundTrip<HardwareHelperRequestEnvelope>(fuzz::text(data, size));
    try {
        if (request) HardwareHelperProtocolValidator::validate(*request, Date(fuzz::kNowSinceReferenceDate));
    } catch (const HardwareHelperValidationError&) {
    }
    return 0;
}
