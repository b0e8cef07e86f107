#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/CaseError.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

// Thrown by the admission and by the response validator; never crosses the socket.
class ZolvatMCPBridgeAdmissionError : public CaseError<ZolvatMCPBridgeAdmissionError> {
public:
    ZOLVAT_ERROR_CASES(
        unsupportedProtocolVersion,
        invalidIdentity,
        invalidNonce,
        staleRequest,
        futureRequest,
        replayedRequest,
        requestLimitExceeded,
        mutationUnavailable,
        invalidToolCall)
    static constexpr std::string_view textPrefix = "ZolvatMCPBridgeAdmissionError.";
    using CaseError::CaseError;
};

namespace ZolvatMCPBridgeClock {
// Issue and response times may be this far from the reader's clock; remembered requests are
// forgotten after it.
inline constexpr std::int64_t windowMilliseconds = 5000;
}  // namespace ZolvatMCPBridgeClock

// The server's check of each decoded request, with the replay memory of the last 5,000 ms. Its
// holder serialises the calls.
struct ZolvatMCPBridgeAdmission {
    static constexpr std::size_t replayMemoryCapacity = 256;

    // Admission time, in milliseconds, of every remembered request identifier and nonce.
    std::unordered_map<UUID, std::int64_t> requestIDs;
    std::unordered_map<std::string, std::int64_t> nonces;

    // Throws ZolvatMCPBridgeAdmissionError. A request that passes the clock check is remembered
    // even when its tool call is then refused.
    ZolvatMCPBridgeAdmittedOperation admit(const ZolvatMCPBridgeRequest& request, const UUID& expectedClientInstanceID,
                                           std::int64_t nowMilliseconds);
    // As `admit`, letting through only reads (the call) and health (nothing).
    std::optional<ZolvatMCPValidatedToolCall> admitReadOnly(const ZolvatMCPBridgeRequest& request,
                                                           const UUID& expectedClientInstanceID,
                                                           std::int64_t nowMilliseconds);

    // Forgets the requests admitted more than the clock window before now, as each admission does
    // first; lets a holder of several admissions count what they remember.
    void forgetExpired(std::int64_t nowMilliseconds);
    // Admission time of the oldest request remembered; none when nothing is.
    std::optional<std::int64_t> oldestAdmissionMilliseconds() const;
    // Forgets the oldest request remembered before its time, so that a holder whose memory of
    // several admissions is full can make room; harmless when nothing is remembered.
    void forgetOldest();

private:
    struct RememberedRequest {
        UUID requestID;
        std::string nonce;
    };

    // The remembered requests by admission time, so that forgetting the expired ones looks only
    // at those and not at every request still remembered.
    std::multimap<std::int64_t, RememberedRequest> byAdmissionTime_;
};

}  // namespace zolvat
