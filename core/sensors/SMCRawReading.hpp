#pragma once

// One SMC key as read: the type code is kept as text so that a code this system does not know
// can still be carried and reported; every check happens when the reading is decoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class SMCDataType {
    unsigned8,
    unsigned16,
    unsigned32,
    signed1E,
    signed3C,
    signed4B,
    signed5A,
    signed69,
    signed78,
    signed87,
    signed96,
    signedA5,
    signedB4,
    signedF0,
    floatingPoint,
    unsignedE2,
    unsigned2E,
};

inline constexpr std::array<SMCDataType, 17> allSMCDataTypes = {
    SMCDataType::unsigned8,  SMCDataType::unsigned16, SMCDataType::unsigned32,    SMCDataType::signed1E,
    SMCDataType::signed3C,   SMCDataType::signed4B,   SMCDataType::signed5A,      SMCDataType::signed69,
    SMCDataType::signed78,   SMCDataType::signed87,   SMCDataType::signed96,      SMCDataType::signedA5,
    SMCDataType::signedB4,   SMCDataType::signedF0,   SMCDataType::floatingPoint, SMCDataType::unsignedE2,
    SMCDataType::unsigned2E,
};

// The raw text is the SMC's own four-character code, trailing space included ("ui8 ", "flt ").
ZOLVAT_DECLARE_ENUM_TEXT(SMCDataType)
std::size_t byteCount(SMCDataType type);

struct SMCRawReading {
    std::string key;
    std::string dataType;
    std::vector<std::uint8_t> bytes;
    Date capturedAt;

    bool operator==(const SMCRawReading&) const = default;
};

ZOLVAT_DECLARE_CODING(SMCDataType)

}  // namespace zolvat
