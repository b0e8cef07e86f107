/*
 * Keeps outgoing documents in arrival order and hands them out as one PUBLISH at a time. enqueue
 * fills the queue, nextPacket moves its front into the pending slot, and acknowledge or
 * finishRejected frees that slot for the next one.
 */
#include "core/power/MQTT5QoS1Outbox.hpp"

#include <array>
#include <string>

#include "core/power/MQTT5PacketEncoder.hpp"

namespace zolvat {

namespace {
}

MQTT5QoS1Outbox::MQTT5QoS1Outbox(std::uint16_t firstPacketIdentifier)
    : nextIdentifier_(firstPacketIdentifier == 0 ? 1 : firstPacketIdentifier) {}

void MQTT5QoS1Outbox::enqueue(const std::vector<HomeAssistantPublishDocument>& documents) {
    // The pending document counts too: 47 queued and 1 pending leave no room.
    if (count() + documents.size() > maximumDocuments) {
        throw MQTT5QoS1OutboxError(MQTT5QoS1OutboxError::Case::queueLimitExceeded);
    }
    queue_.insert(queue_.end(), documents.begin(), documents.end());
}

std::optional<Bytes> MQTT5QoS1Outbox::nextPacket() {
    if (pending_ || queue_.empty()) return std::nullopt;
    HomeAssistantPublishDocument document = std::move(queue_.front());
    queue_.pop_front();
    std::uint16_t identifier = nextIdentifier_;
    // 65535 is followed by 1, since MQTT allows no packet identifier 0.
    nextIdentifier_ = nextIdentifier_ == 0xFFFF ? 1 : static_cast<std::uint16_t>(nextIdentifier_ + 1);
    pending_ = Pending{identifier, std::move(document)};
    try {
        const HomeAssistantPublishDocument& sent = pending_->document;
        return MQTT5PacketEncoder::publish(sent.topic, identifier, sent.payload, sent.retained,
                                           sent.messageExpirySeconds);
    } catch (...) {
        pending_.reset();
        throw;
    }
}

void MQTT5QoS1Outbox::acknowledge(const MQTT5PubAck& acknowledgement) {
    if (!pending_ || pending_->identifier != acknowledgement.packetIdentifier) {
        throw MQTT5QoS1OutboxError(MQTT5QoS1OutboxError::Case::unexpectedAcknowledgement);
    }
    // Codes from 0x80 up are failures in MQTT 5. The document stays pending, so nextPacket returns
    // nothing until finishRejected or reset is called.
    if (acknowledgement.reasonCode >= 0x80) {
        throw MQTT5QoS1OutboxError::publishRejected(acknowledgement.reasonCode);
    }
    pending_.reset();
}

void MQTT5QoS1Outbox::reset() {
    queue_.clear();
    pending_.reset();
}

}  // namespace zolvat
