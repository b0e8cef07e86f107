/*
 * Decodes the bytes of one SMC reading according to its type code. decode checks the key, resolves
 * the type and confirms the byte count before value() touches the bytes, because value() indexes
 * and casts without checks of its own.
 */
#include "core/sensors/SMCValueDecoder.hpp"

#include <cmath>
#include <cstring>

#include "core/fan/FanTextChecks.hpp"

namespace zolvat {

namespace {

// The first byte is the most significant: 0x12, 0x34 gives 0x1234, or 4660.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

// The signed fixed-point codes: the second hexadecimal digit is the number of fraction bits.
int fractionBits(SMCDataType type) {
    // The two digits add up to 15, which with the sign bit fills 16 bits.
    switch (type) {
        case SMCDataType::signed1E: return 14;
        case SMCDataType::signed3C: return 12;
        case SMCDataType::signed4B: return 11;
        case SMCDataType::signed5A: return 10;
        case SMCDataType::signed69: return 9;
        case SMCDataType::signed78: return 8;
        case SMCDataType::signed87: return 7;
        case SMCDataType::signed96: return 6;
        case SMCDataType::signedA5: return 5;
        case SMCDataType::signedB4: return 4;
        default: return 0;
    }
}

double value(SMCDataType type, const std::vector<std::uint8_t>& bytes) {
    switch (type) {
        case SMCDataType::unsigned8:
        case SMCDataType::unsigned16:
        case SMCDataType::unsigned32: return static_cast<double>(bigEndian(bytes));
        case SMCDataType::floatingPoint: {
            // The only little-endian type.
            std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                 (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                 (static_cast<std::uint32_t>(bytes[3]) << 24);
            // Copying the bits reinterprets them without breaking aliasing rules. Bytes 00 00 28
            // 42 form 0x42280000, which is 42.0.
            float number = 0;
            std::memcpy(&number, &bits, sizeof number);
            return static_cast<double>(number);
        }
        // Two fraction bits: 0x1F40 is 8000, giving 2000.
        case SMCDataType::unsignedE2: return static_cast<double>(bigEndian(bytes)) / 4.0;
        case SMCDataType::unsigned2E: return static_cast<double>(bigEndian(bytes)) / 16384.0;
        default: {
            // The narrowing to 16 signed bits restores the sign before scaling. For signed78,
            // 0x2A80 is 10880 / 256 = 42.5, and 0xFF00 is -256 / 256 = -1.
            auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(bigEndian(bytes)));
            return std::ldexp(static_cast<double>(raw), -fractionBits(type));
        }
    }
}

}  // namespace

double SMCValueDecoder::decode(const SMCRawReading& reading) {
    using Case = SMCDecodeError::Case;
    if (reading.key.size() != 4 || containsNonPrintableASCII(reading.key)) throw SMCDecodeError(Case::invalidKey);
    auto type = fromString<SMCDataType>(reading.dataType);
    if (!type) throw SMCDecodeError(Case::unsupportedType);
    if (reading.bytes.size() != byteCount(*type)) throw SMCDecodeError(Case::invalidByteCount);
    double result = value(*type, reading.bytes);
    // Only floatingPoint can fail here, with an infinity or a NaN; the other types scale integers.
    if (!std::isfinite(result)) throw SMCDecodeError(Case::nonFiniteValue);
    return result;
}

}  // namespace zolvat
