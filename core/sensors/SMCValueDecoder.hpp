#pragma once

// The one rule that turns a raw SMC reading into a finite number.

#include <string_view>

#include "base/Error.hpp"
#include "core/sensors/SMCRawReading.hpp"

namespace zolvat {

class SMCDecodeError : public Error {
public:
    enum class Case { invalidKey, unsupportedType, invalidByteCount, nonFiniteValue };

    explicit SMCDecodeError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const SMCDecodeError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view toString(SMCDecodeError::Case kind);

namespace SMCValueDecoder {

// Checks key, type, byte count and finiteness in that order; `capturedAt` plays no part.
double decode(const SMCRawReading& reading);

}  // namespace SMCValueDecoder

}  // namespace zolvat
