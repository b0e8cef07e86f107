#pragma once

// The hardware helper's read-only connection to the SMC. A key the controller does not know is a
// rejection like any other here; only the fan guardian tells it apart.

#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Clock.hpp"
#include "daemons/shared/SMCKeyReader.hpp"

namespace zolvat {

class SMCReadError : public CaseError<SMCReadError> {
public:
    ZOLVAT_ERROR_CASES(unavailable, invalidStructLayout, invalidKey, driverFailure, firmwareRejection, invalidMetadata)
    static constexpr std::string_view textPrefix = "SMC read failed: ";
    using CaseError::CaseError;
};

class SMCReadConnection {
public:
    // Throws SMCReadError(unavailable) when the user client cannot be opened.
    SMCReadConnection(const platform::SMCConnectionOpener& opener, const Clock& clock);

    // Throws SMCReadError; a failed read leaves the connection usable.
    SMCRawReading read(std::string_view key);

private:
    SMCKeyReader reader_;
};

// The Mac model identifier ("hw.model"), or none when it cannot be read.
std::optional<std::string> hardwareModelIdentifier();

}  // namespace zolvat
