#pragma once

// The two envelopes of the hardware helper protocol: a request or response with its identifier,
// protocol version and sending time. Built and read without checks; the protocol validator judges
// them where they are received.

#include <cstdint>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/helper/HardwareHelperResponse.hpp"

namespace zolvat {

struct HardwareHelperRequestEnvelope {
    UUID requestID;
    std::int64_t protocolVersion = 0;
    Date sentAt;
    HardwareHelperRequest request = HardwareHelperRequest::health;

    bool operator==(const HardwareHelperRequestEnvelope&) const = default;
};

struct HardwareHelperResponseEnvelope {
    UUID requestID;
    std::int64_t protocolVersion = 0;
    Date sentAt;
    HardwareHelperResponse response;

    bool operator==(const HardwareHelperResponseEnvelope&) const = default;
};

ZOLVAT_DECLARE_CODING(HardwareHelperRequestEnvelope)
ZOLVAT_DECLARE_CODING(HardwareHelperResponseEnvelope)

}  // namespace zolvat
