// A request to the fan guardian as its daemon reads it, then its validation.
#include "core/fan/FanGuardianEnvelopes.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/fan/FanGuardianProtocolValidator.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    auto request = fuzz::checkRecordRoundTrip<FanGuardianRequestEnvelope>(fuzz::text(data, size));
    try {
        if (request) FanGuardianProtocolValidator::validateRequest(*request, Date(fuzz::kNowSinceReferenceDate));
    } catch (const FanGuardianValidationError&) {
    }
    return 0;
}
