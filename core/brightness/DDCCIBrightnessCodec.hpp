#pragma once

#include <cstdint>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"

namespace zolvat {

// One luminance reading in the display's own units. Parsed readings always have
// 1 <= maximumValue and currentValue <= maximumValue.
struct DDCCIBrightnessReading {
    std::uint16_t currentValue = 0;
    std::uint16_t maximumValue = 0;

    double normalizedValue() const { return static_cast<double>(currentValue) / static_cast<double>(maximumValue); }
    bool operator==(const DDCCIBrightnessReading&) const = default;
};

class DDCCIBrightnessCodecError : public CaseError<DDCCIBrightnessCodecError> {
public:
    ZOLVAT_ERROR_CASES(invalidNormalizedValue, invalidMaximumValue, invalidReplyLength, invalidReplyAddress,
                       invalidPayloadLength, invalidReplyCommand, unsupportedFeature, unsupportedFeatureType,
                       displayReportedFailure, invalidChecksum, invalidValueRange)
    static constexpr std::string_view textPrefix = "DDCCIBrightnessCodecError.";
    using CaseError::CaseError;
};
// The only place that knows the bytes of the two DDC/CI requests the system ever sends (luminance
// read and write) and of the luminance reply; everything outside that subset is refused.
namespace DDCCIBrightnessCodec {

inline constexpr std::uint8_t displayAddress = 0x6E;
inline constexpr std::uint8_t hostAddress = 0x51;
inline constexpr std::uint8_t replyChecksumSeed = 0x50;
inline constexpr std::uint8_t luminanceFeatureCode = 0x10;

// 51 82 01 10 AC.
Bytes makeLuminanceReadRequest();
// 51 84 03 10 HH LL CC; throws invalidMaximumValue, then invalidValueRange.
Bytes makeLuminanceWriteRequest(std::uint16_t value, std::uint16_t maximumValue);
// The write request for a fraction of the maximum, rounded half away from zero.
Bytes makeNormalizedLuminanceWriteRequest(double fraction, std::uint16_t maximumValue);
// Parses the 11-byte Get VCP Feature reply for luminance.
DDCCIBrightnessReading parseLuminanceReply(const Bytes& reply);

}  // namespace DDCCIBrightnessCodec

}  // namespace zolvat
