#pragma once

#include <vector>

#include "base/Bytes.hpp"
#include "core/power/MQTT5Packets.hpp"

namespace zolvat {

// Cuts the received byte stream into packets of the system's MQTT 5 subset. One decoder per
// connection attempt; its only state is the bytes not yet decoded.
struct MQTT5PacketStreamDecoder {
    static constexpr std::size_t maximumBufferedBytes = 32'768;

    Bytes buffer;

    // Appends the chunk and returns every packet it completes, in arrival order. A chunk that
    // would buffer more than 32,768 bytes is refused with the buffer unchanged; a frame announced
    // above 8192 bytes is refused as soon as its length is known. When a frame fails to decode the
    // call throws: that frame is consumed, earlier packets of the call are lost, later bytes stay.
    std::vector<MQTT5InboundPacket> append(const Bytes& chunk);

    bool operator==(const MQTT5PacketStreamDecoder&) const = default;
};

}  // namespace zolvat
