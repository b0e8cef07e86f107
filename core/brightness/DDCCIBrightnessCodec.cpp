/*
 * Builds luminance request frames and decodes the luminance reply, working purely on byte vectors
 * without touching a display. Both writers and the reader go through one framing helper, and the
 * normalized writer scales its fraction and then hands over to the raw writer, so range checks and
 * checksum exist once. Input that breaks a rule throws an error naming the first failed check.
 */
#include "core/brightness/DDCCIBrightnessCodec.hpp"

#include <array>
#include <cmath>
#include <string>

namespace zolvat {

namespace {

using DDCCICodecCase = DDCCIBrightnessCodecError::Case;

[[noreturn]] void failDDCCICodec(DDCCICodecCase kind) { throw DDCCIBrightnessCodecError(kind); }

// Host address, length byte (0x80 | N), payload, then the checksum seeded with the display's
// address. Callers pass payloads of 1...127 bytes.
Bytes makeFrame(const Bytes& payload) {
    Bytes frame;
    frame.push_back(DDCCIBrightnessCodec::hostAddress);
    frame.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The seed takes part in the XOR but is not sent. For the read request, 0x6E ^ 0x51 ^ 0x82 ^
    // 0x01 ^ 0x10 gives 0xAC.
    std::uint8_t checksum = DDCCIBrightnessCodec::displayAddress;
    for (std::uint8_t byte : frame) checksum ^= byte;
    frame.push_back(checksum);
    return frame;
}

}  // namespace

namespace DDCCIBrightnessCodec {

Bytes makeLuminanceReadRequest() { return makeFrame(Bytes{0x01, luminanceFeatureCode}); }

Bytes makeLuminanceWriteRequest(std::uint16_t value, std::uint16_t maximumValue) {
    if (maximumValue == 0) failDDCCICodec(DDCCICodecCase::invalidMaximumValue);
    if (value > maximumValue) failDDCCICodec(DDCCICodecCase::invalidValueRange);
    // High byte first: 50 of 100 becomes 51 84 03 10 00 32 9A.
    return makeFrame(Bytes{0x03, luminanceFeatureCode, static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value & 0xFF)});
}

Bytes makeNormalizedLuminanceWriteRequest(double fraction, std::uint16_t maximumValue) {
    // NaN compares false with both bounds, so the isfinite test is what stops it from reaching the
    // integer cast. 0.5 of 255 gives 127.5 and is sent as 128.
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0) failDDCCICodec(DDCCICodecCase::invalidNormalizedValue);
    if (maximumValue == 0) failDDCCICodec(DDCCICodecCase::invalidMaximumValue);
    double value = std::round(fraction * maximumValue);  // halves go away from zero
    value = std::fmin(std::fmax(value, 0.0), static_cast<double>(maximumValue));
    return makeLuminanceWriteRequest(static_cast<std::uint16_t>(value), maximumValue);
}

DDCCIBrightnessReading parseLuminanceReply(const Bytes& reply) {
    // Has to come first, since the checks below index up to byte 10.
    if (reply.size() != 11) failDDCCICodec(DDCCICodecCase::invalidReplyLength);
    if (reply[0] != displayAddress) failDDCCICodec(DDCCICodecCase::invalidReplyAddress);
    if (reply[1] != 0x88) failDDCCICodec(DDCCICodecCase::invalidPayloadLength);
    if (reply[2] != 0x02) failDDCCICodec(DDCCICodecCase::invalidReplyCommand);
    if (reply[3] != 0x00) failDDCCICodec(DDCCICodecCase::displayReportedFailure);
    if (reply[4] != luminanceFeatureCode) failDDCCICodec(DDCCICodecCase::unsupportedFeature);
    if (reply[5] != 0x00) failDDCCICodec(DDCCICodecCase::unsupportedFeatureType);
    std::uint8_t checksum = replyChecksumSeed;
    for (std::size_t i = 0; i < 10; ++i) checksum ^= reply[i];
    if (checksum != reply[10]) failDDCCICodec(DDCCICodecCase::invalidChecksum);
    const auto maximum = static_cast<std::uint16_t>((reply[6] << 8) | reply[7]);
    const auto current = static_cast<std::uint16_t>((reply[8] << 8) | reply[9]);
    // A zero maximum would make normalizedValue divide by zero. Bytes 00 64 00 32 give maximum 100
    // and current 50, which passes.
    if (maximum == 0 || current > maximum) failDDCCICodec(DDCCICodecCase::invalidValueRange);
    return DDCCIBrightnessReading{current, maximum};
}

}  // namespace DDCCIBrightnessCodec

}  // namespace zolvat
