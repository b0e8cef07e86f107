#pragma once

// The fan guardian's read-only connection to the SMC. Unlike the hardware helper's it tells a key
// the controller does not know apart, so optional fan keys can be recorded as absent.

#include <optional>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Clock.hpp"
#include "daemons/shared/SMCKeyReader.hpp"

namespace zolvat {

class GuardianSMCReadError : public CaseError<GuardianSMCReadError> {
public:
    ZOLVAT_ERROR_CASES(
        unavailable,
        invalidStructLayout,
        invalidKey,
        keyNotFound,
        driverFailure,
        firmwareRejection,
        invalidMetadata)
    static constexpr std::string_view textPrefix = "Guardian SMC read failed: ";
    using CaseError::CaseError;
};

class GuardianSMCReadConnection {
public:
    // Throws GuardianSMCReadError(unavailable) when the user client cannot be opened.
    GuardianSMCReadConnection(const platform::SMCConnectionOpener& opener, const Clock& clock);

    // Throws GuardianSMCReadError; the reading carries `capturedAt` (the pass time) when given.
    SMCRawReading read(std::string_view key, std::optional<Date> capturedAt = std::nullopt);

    // None when the controller does not know the key; every other error is thrown.
    std::optional<SMCRawReading> readIfPresent(std::string_view key, std::optional<Date> capturedAt = std::nullopt);

private:
    SMCKeyReader reader_;
};

}  // namespace zolvat
