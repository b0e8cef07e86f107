#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/Date.hpp"
#include "base/Error.hpp"
#include "core/brightness/AutomaticBrightnessRecoveryJournal.hpp"

namespace zolvat {

class AutomaticBrightnessRecoveryStoreError : public Error {
public:
    enum class Case { unsupportedSchema, journalDoesNotExist, notRegularFile, oversized, malformed, unexpectedFields, readBackFailed };

    explicit AutomaticBrightnessRecoveryStoreError(Case kind, std::int64_t foundVersion = 0);

    Case kind() const { return kind_; }
    // The version found, for unsupportedSchema.
    std::int64_t foundVersion() const { return foundVersion_; }
    bool operator==(const AutomaticBrightnessRecoveryStoreError& other) const {
        return kind_ == other.kind_ && foundVersion_ == other.foundVersion_;
    }

private:
    Case kind_;
    std::int64_t foundVersion_;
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
