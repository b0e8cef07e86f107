// What a broker sends, cut into chunks at the points the first byte picks, through one stream
// decoder, and a meter's publication through the payload decoder.
#include <algorithm>

#include "core/power/ExternalPowerMQTTPayloadDecoder.hpp"
#include "core/power/MQTT5PacketStreamDecoder.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    MQTT5PacketStreamDecoder decoder;
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        try {
            decoder.append(fuzz::bytes(data + offset, std::min(chunk, size - offset)));
        } catch (const std::exception&) {
        }
        ZOLVAT_FUZZ_CHECK(decoder.buffer.size() <= MQTT5PacketStreamDecoder::maximumBufferedBytes);
    }
    const ExternalPowerMQTTSource source{"meter-1", "zolvat/meter/power"};
    try {
        ExternalPowerMQTTPayloadDecoder::decode(fuzz::bytes(data + 1, size - 1), source.topic, source,
                                                {MQTTPowerDeliveryQoS::atLeastOnce, false, 10});
    } catch (const std::exception&) {
    }
    return 0;
}
