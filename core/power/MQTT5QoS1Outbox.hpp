#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "core/power/HomeAssistantStatusExporter.hpp"
#include "core/power/MQTT5Packets.hpp"

namespace zolvat {

class MQTT5QoS1OutboxError : public CaseError<MQTT5QoS1OutboxError> {
public:
    ZOLVAT_ERROR_CASES(publishRejected, queueLimitExceeded, unexpectedAcknowledgement)
    static constexpr std::string_view textPrefix = "MQTT5QoS1OutboxError.";
    using CaseError::CaseError;
    static MQTT5QoS1OutboxError publishRejected(std::uint8_t reasonCode) { return {Case::publishRejected, reasonCode}; }
    // The broker's reason code of `publishRejected`.
    std::uint8_t reasonCode() const { return caseNumber(); }
};

// The client's bounded queue of outgoing publications: one at a time at QoS 1, the next encoded
// only after the broker acknowledged the previous one. No I/O: the client writes what it returns.
class MQTT5QoS1Outbox {
public:
    static constexpr std::size_t maximumDocuments = 48;

    struct Pending {
        std::uint16_t identifier = 0;
        HomeAssistantPublishDocument document;
        bool operator==(const Pending&) const = default;
    };

    // 0 and 1 both start at 1.
    explicit MQTT5QoS1Outbox(std::uint16_t firstPacketIdentifier = 1);

    std::size_t count() const { return queue_.size() + (pending_ ? 1 : 0); }
    bool hasPendingAcknowledgement() const { return pending_.has_value(); }
    std::uint16_t nextIdentifier() const { return nextIdentifier_; }

    // All or none; queueLimitExceeded when the outbox would hold more than 48.
    void enqueue(const std::vector<HomeAssistantPublishDocument>& documents);
    // The PUBLISH of the next document, or nothing while one is pending or nothing is queued. A
    // document the encoder refuses is dropped (its identifier stays used) and the error rethrown.
    std::optional<Bytes> nextPacket();
    void acknowledge(const MQTT5PubAck& acknowledgement);
    // After publishRejected: the broker has answered the pending publication, so it is finished
    // and the next one may leave.
    void finishRejected() { pending_.reset(); }
    // Forgets everything, so a new connection never resends what an earlier one left; the next
    // identifier stays.
    void reset();

    bool operator==(const MQTT5QoS1Outbox&) const = default;

private:
    std::deque<HomeAssistantPublishDocument> queue_;
    std::optional<Pending> pending_;
    std::uint16_t nextIdentifier_;
};

}  // namespace zolvat
