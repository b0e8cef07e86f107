#pragma once

// The one rule that turns a raw SMC reading into a finite number.

#include <string_view>

#include "base/CaseError.hpp"
#include "core/sensors/SMCRawReading.hpp"

namespace zolvat {

class SMCDecodeError : public CaseError<SMCDecodeError> {
public:
    ZOLVAT_ERROR_CASES(invalidKey, unsupportedType, invalidByteCount, nonFiniteValue)
    static constexpr std::string_view textPrefix = "SMCDecodeError.";
    using CaseError::CaseError;
};

namespace SMCValueDecoder {

// Checks key, type, byte count and finiteness in that order; `capturedAt` plays no part.
double decode(const SMCRawReading& reading);

}  // namespace SMCValueDecoder

}  // namespace zolvat
