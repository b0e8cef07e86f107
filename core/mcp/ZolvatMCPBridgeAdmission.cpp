/*
 * Decides whether a decoded request may run and returns its validated operation. `admit` checks
 * version, client, nonce form and clock first, then drops expired memory, tests for room and
 * repeats, records the request, and only then validates the tool call. The two lookup tables and
 * the time-ordered map hold the same requests, so whatever adds to or removes from one must do so
 * in all three.
 */
#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"

#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using BridgeAdmissionCase = ZolvatMCPBridgeAdmissionError::Case;
using AdmittedOperation = ZolvatMCPBridgeOperation;
using Admitted = ZolvatMCPBridgeAdmittedOperation;

[[noreturn]] void failBridgeAdmission(BridgeAdmissionCase kind) { throw ZolvatMCPBridgeAdmissionError(kind); }

constexpr std::size_t kNonceLength = 64;

ZolvatMCPValidatedToolCall validatedCall(ZolvatMCPTool tool, const ZolvatMCPJSONValue::Object& arguments,
                                         const std::string& requestSHA256) {
    ZolvatMCPValidatedToolCall call;
    // Whatever the validator throws becomes one admission error, so callers of `admit` need not
    // know the validator's own errors.
    try {
        call = validateToolCall(tool, arguments);
    } catch (...) {
        failBridgeAdmission(BridgeAdmissionCase::invalidToolCall);
    }
    // The hash sent with the request must match the one the validator returned for these
    // arguments.
    if (call.requestSHA256 != requestSHA256) failBridgeAdmission(BridgeAdmissionCase::invalidToolCall);
    return call;
}

}  // namespace

void ZolvatMCPBridgeAdmission::forgetExpired(std::int64_t nowMilliseconds) {
    std::int64_t cutoff = 0;
    // An overflow means the cutoff lies below the 64-bit range, so nothing can be older.
    if (__builtin_sub_overflow(nowMilliseconds, ZolvatMCPBridgeClock::windowMilliseconds, &cutoff)) return;
    // An admission exactly at the cutoff stays: at 10000 the cutoff is 5000, so 4999 goes and 5000
    // remains.
    const auto expired = byAdmissionTime_.lower_bound(cutoff);
    for (auto it = byAdmissionTime_.begin(); it != expired; ++it) {
        requestIDs.erase(it->second.requestID);
        nonces.erase(it->second.nonce);
    }
    byAdmissionTime_.erase(byAdmissionTime_.begin(), expired);
}

std::optional<std::int64_t> ZolvatMCPBridgeAdmission::oldestAdmissionMilliseconds() const {
    if (byAdmissionTime_.empty()) return std::nullopt;
    return byAdmissionTime_.begin()->first;
}

void ZolvatMCPBridgeAdmission::forgetOldest() {
    if (byAdmissionTime_.empty()) return;
    const auto oldest = byAdmissionTime_.begin();
    requestIDs.erase(oldest->second.requestID);
    nonces.erase(oldest->second.nonce);
    byAdmissionTime_.erase(oldest);
}

ZolvatMCPBridgeAdmittedOperation ZolvatMCPBridgeAdmission::admit(const ZolvatMCPBridgeRequest& request,
                                                                 const UUID& expectedClientInstanceID,
                                                                 std::int64_t nowMilliseconds) {
    if (request.protocolVersion != ZolvatMCPBridgeProtocol::protocolVersion) failBridgeAdmission(BridgeAdmissionCase::unsupportedProtocolVersion);
    if (request.clientInstanceID != expectedClientInstanceID) failBridgeAdmission(BridgeAdmissionCase::invalidIdentity);
    if (request.nonce.size() != kNonceLength || containsNonLowercaseHexCharacter(request.nonce)) {
        failBridgeAdmission(BridgeAdmissionCase::invalidNonce);
    }
    std::int64_t age = 0;
    // With a clock at or above zero the subtraction overflows only for a hugely negative issue
    // time, hence stale. At 10000, an issue time of 4000 gives age 6000 and is stale, 16000 gives
    // -6000 and is future, while 5000 and 15000 pass.
    if (__builtin_sub_overflow(nowMilliseconds, request.issuedAtMilliseconds, &age) ||
        age > ZolvatMCPBridgeClock::windowMilliseconds) {
        failBridgeAdmission(BridgeAdmissionCase::staleRequest);
    }
    if (age < -ZolvatMCPBridgeClock::windowMilliseconds) failBridgeAdmission(BridgeAdmissionCase::futureRequest);

    forgetExpired(nowMilliseconds);
    // Comes after expiry, so expired entries take no room. With 256 remembered, the next request
    // is refused without being recorded, even if it is a repeat.
    if (requestIDs.size() >= replayMemoryCapacity) failBridgeAdmission(BridgeAdmissionCase::requestLimitExceeded);
    if (requestIDs.contains(request.requestID) || nonces.contains(request.nonce)) failBridgeAdmission(BridgeAdmissionCase::replayedRequest);
    // Recorded before the tool call is validated, so a retry after a refused call needs a new
    // identifier and nonce.
    requestIDs.emplace(request.requestID, nowMilliseconds);
    nonces.emplace(request.nonce, nowMilliseconds);
    byAdmissionTime_.insert({nowMilliseconds, RememberedRequest{request.requestID, request.nonce}});

    if (const auto* read = std::get_if<AdmittedOperation::ReadTool>(&request.operation.value)) {
        // A mutation tool sent as a read is reported as mutationUnavailable, whereas a read tool
        // sent as a mutation counts as an invalid call.
        if (!isReadTool(read->tool)) failBridgeAdmission(BridgeAdmissionCase::mutationUnavailable);
        return {Admitted::Read{validatedCall(read->tool, read->arguments, read->requestSHA256)}};
    }
    if (const auto* mutation = std::get_if<AdmittedOperation::MutationTool>(&request.operation.value)) {
        if (isReadTool(mutation->tool)) failBridgeAdmission(BridgeAdmissionCase::invalidToolCall);
        return {Admitted::Mutation{validatedCall(mutation->tool, mutation->arguments, mutation->requestSHA256),
                                   mutation->approvalID}};
    }
    return {Admitted::Health{}};
}

std::optional<ZolvatMCPValidatedToolCall> ZolvatMCPBridgeAdmission::admitReadOnly(
    const ZolvatMCPBridgeRequest& request, const UUID& expectedClientInstanceID, std::int64_t nowMilliseconds) {
    // The full admission runs first, so a mutation refused below has already used up its
    // identifier and nonce.
    Admitted admitted = admit(request, expectedClientInstanceID, nowMilliseconds);
    if (const auto* read = std::get_if<Admitted::Read>(&admitted.value)) return read->call;
    if (std::holds_alternative<Admitted::Mutation>(admitted.value)) failBridgeAdmission(BridgeAdmissionCase::mutationUnavailable);
    return std::nullopt;
}

}  // namespace zolvat
