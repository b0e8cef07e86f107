#include "core/power/MQTT5Packets.hpp"

#include <array>
#include <string>

#include "base/Unicode.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 12> kCodecErrorNames{
    "unsupportedPacketType", "malformedPacket",   "packetTooLarge",       "bufferLimitExceeded",
    "unsupportedQoS",        "invalidPacketIdentifier", "invalidUTF8",     "invalidTopic",
    "invalidProperty",       "duplicateProperty", "missingMessageExpiry", "invalidConfiguration"};
}  // namespace

MQTT5CodecError::MQTT5CodecError(Case kind, std::uint8_t packetType)
    : Error("MQTT5CodecError." + std::string(kCodecErrorNames.at(static_cast<std::size_t>(kind))) +
            (kind == Case::unsupportedPacketType ? "(" + std::to_string(packetType) + ")" : std::string())),
      kind_(kind),
      packetType_(kind == Case::unsupportedPacketType ? packetType : 0) {}

bool isValidTopic(std::string_view topic) {
    if (topic.empty() || topic.size() > 256) return false;
    if (Unicode::trimmingWhitespacesAndNewlines(topic) != topic) return false;
    if (topic.starts_with("$SYS/")) return false;
    return topic.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

}  // namespace zolvat
