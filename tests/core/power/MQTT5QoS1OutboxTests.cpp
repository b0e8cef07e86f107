/*
 * Checks the queue that sends QoS 1 publications one at a time. Documents enter through enqueue,
 * nextPacket encodes the oldest and holds it as pending, and acknowledge must name its identifier
 * before the next one goes out. The limit of 48 counts queued and pending documents together, and
 * packet identifiers run on through refusals and resets.
 */
#include "core/power/MQTT5QoS1Outbox.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/power/MQTT5PacketEncoder.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using OutboxCase = MQTT5QoS1OutboxError::Case;

HomeAssistantPublishDocument document(std::string topic = "zolvat/mac/status") {
    return HomeAssistantPublishDocument{std::move(topic), Bytes{'{', '}'}, false, 90};
}

// The packet identifier of an encoded PUBLISH to "zolvat/mac/status".
std::uint16_t identifierOf(const Bytes& packet) {
    // Two header bytes (type and a one-byte length), two for the topic length and 17 for the topic
    // itself put the identifier at offset 21, high byte first. Another topic would move it.
    std::size_t offset = 2 + 2 + 17;
    return static_cast<std::uint16_t>((packet[offset] << 8) | packet[offset + 1]);
}

TEST(MQTT5QoS1OutboxTests, PublishesOneAtATimeWithWrappingIdentifiers) {
    MQTT5QoS1Outbox outbox(2);
    outbox.enqueue({document(), document(), document()});
    auto first = outbox.nextPacket();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, MQTT5PacketEncoder::publish("zolvat/mac/status", 2, Bytes{'{', '}'}, false, 90));
    EXPECT_EQ(outbox.nextPacket(), std::nullopt);  // waits for the acknowledgement
    // The count still includes the document that was sent, because it stays pending until
    // acknowledged.
    EXPECT_EQ(outbox.count(), 3u);
    outbox.acknowledge(MQTT5PubAck{2, 0x10});  // no matching subscribers still counts as delivered
    EXPECT_EQ(identifierOf(*outbox.nextPacket()), 3);

    // Zero is not a valid identifier, so a start of 0 is raised to 1; for the same reason 0xFFFF
    // is followed by 1.
    for (std::uint16_t start : {0, 1}) EXPECT_EQ(MQTT5QoS1Outbox(start).nextIdentifier(), 1);
    MQTT5QoS1Outbox wrapping(0xFFFF);
    wrapping.enqueue({document(), document()});
    EXPECT_EQ(identifierOf(*wrapping.nextPacket()), 0xFFFF);
    wrapping.acknowledge(MQTT5PubAck{0xFFFF, 0});
    EXPECT_EQ(identifierOf(*wrapping.nextPacket()), 1);
}

std::optional<OutboxCase> outboxRefusal(const std::function<void()>& call) {
    return testing::thrownCase<MQTT5QoS1OutboxError>(call);
}

TEST(MQTT5QoS1OutboxTests, BoundsTheQueueAtFortyEight) {
    MQTT5QoS1Outbox outbox;
    outbox.enqueue(std::vector<HomeAssistantPublishDocument>(47, document()));
    // A batch goes in whole or not at all: 47 + 2 would be 49, so neither document is added and
    // the count stays 47.
    EXPECT_EQ(outboxRefusal([&] { outbox.enqueue({document(), document()}); }), OutboxCase::queueLimitExceeded);
    EXPECT_EQ(outbox.count(), 47u);
    outbox.enqueue({document()});
    EXPECT_EQ(outboxRefusal([&] { outbox.enqueue({document()}); }), OutboxCase::queueLimitExceeded);
    outbox.nextPacket();  // one pending and 47 queued is still 48
    EXPECT_EQ(outboxRefusal([&] { outbox.enqueue({document()}); }), OutboxCase::queueLimitExceeded);
}

TEST(MQTT5QoS1OutboxTests, MatchesAcknowledgementsAndKeepsRejectedPending) {
    MQTT5QoS1Outbox outbox(5);
    // Identifier 5 is the next to be used, but nothing has been sent yet, so an acknowledgement
    // for it matches nothing.
    EXPECT_EQ(outboxRefusal([&] { outbox.acknowledge(MQTT5PubAck{5, 0}); }), OutboxCase::unexpectedAcknowledgement);
    outbox.enqueue({document()});
    outbox.nextPacket();
    EXPECT_EQ(outboxRefusal([&] { outbox.acknowledge(MQTT5PubAck{6, 0}); }), OutboxCase::unexpectedAcknowledgement);
    try {
        // Reason codes from 0x80 up mean failure. The error carries the code and the document
        // stays pending, so a later success for the same identifier can still clear it.
        outbox.acknowledge(MQTT5PubAck{5, 0x87});
        ADD_FAILURE();
    } catch (const MQTT5QoS1OutboxError& error) {
        EXPECT_EQ(error, MQTT5QoS1OutboxError::publishRejected(0x87));
    }
    EXPECT_TRUE(outbox.hasPendingAcknowledgement());
    outbox.acknowledge(MQTT5PubAck{5, 0});
    EXPECT_FALSE(outbox.hasPendingAcknowledgement());
}

TEST(MQTT5QoS1OutboxTests, DropsADocumentTheEncoderRefusesAndResetKeepsTheIdentifier) {
    MQTT5QoS1Outbox outbox(2);
    // enqueue takes the wildcard topic without complaint; the encoder refuses it once nextPacket
    // reaches it.
    outbox.enqueue({document("zolvat/#"), document()});
    try {
        outbox.nextPacket();
        ADD_FAILURE();
    } catch (const MQTT5CodecError& error) {
        EXPECT_EQ(error.kind(), MQTT5CodecError::Case::invalidTopic);
    }
    EXPECT_FALSE(outbox.hasPendingAcknowledgement());
    // The refused document is gone and has used up identifier 2, so the valid one behind it is
    // sent as 3.
    EXPECT_EQ(identifierOf(*outbox.nextPacket()), 3);

    outbox.enqueue({document(), document()});
    // Drops the pending document as well as the two queued ones, but the next identifier stays 4,
    // so a late acknowledgement for 3 cannot match a new packet at once.
    outbox.reset();
    EXPECT_EQ(outbox.count(), 0u);
    EXPECT_EQ(outbox.nextIdentifier(), 4);
    EXPECT_EQ(outbox.nextPacket(), std::nullopt);
}

}  // namespace
}  // namespace zolvat
