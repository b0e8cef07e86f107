#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "core/brightness/AutomaticBrightnessRecoveryJournal.hpp"

namespace zolvat {

class AutomaticBrightnessRecoveryStoreError : public CaseError<AutomaticBrightnessRecoveryStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, journalDoesNotExist, notRegularFile, oversized, malformed, unexpectedFields,
                       readBackFailed)
    static constexpr std::string_view textPrefix = "AutomaticBrightnessRecoveryStoreError.";
    using CaseError::CaseError;
    static AutomaticBrightnessRecoveryStoreError unsupportedSchema(std::int64_t foundVersion) { return {Case::unsupportedSchema, foundVersion}; }
    // The version found, for unsupportedSchema.
    std::int64_t foundVersion() const { return caseNumber(); }
};

// The only reader and writer of the automatic-dimming journal. The file is the state; a file
// that fails a check is never repaired or overwritten, only moved aside by `quarantine`. Besides
// its own errors, failures of the file system travel as std::system_error.
struct AutomaticBrightnessRecoveryStore {
    static constexpr std::uint64_t maximumFileBytes = 65536;
    static constexpr const char* defaultFileName = "automatic-brightness-recovery.json";

    std::filesystem::path fileURL;

    // The journal, or nothing when no file exists.
    std::optional<AutomaticBrightnessRecoveryJournal> load(Date now) const;
    // Replaces the file atomically and reads it back. Dates are stored to the whole second, so
    // the read-back is compared at that precision.
    void save(const AutomaticBrightnessRecoveryJournal& journal, Date now) const;
    // Moves whatever lies at the path (a link included) to "<name>.invalid-<UUID>.json".
    std::filesystem::path quarantine() const;

    bool operator==(const AutomaticBrightnessRecoveryStore&) const = default;
};

}  // namespace zolvat
