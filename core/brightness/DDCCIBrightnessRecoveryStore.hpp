#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/CaseError.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"
#include "core/records/CrashSafeJournalCases.hpp"
#include "core/records/CrashSafeJournalStage.hpp"

namespace zolvat {

// Makes or verifies the owner-only folder chain of the DDC/CI recovery journal.
struct DDCCIBrightnessRecoveryProvisioner {
    static constexpr const char* defaultComponent = "Zolvat-DDC-Recovery";

    std::filesystem::path anchorURL;
    std::vector<std::string> components{defaultComponent};
    std::uint32_t expectedOwnerUID = 0;
    std::uint32_t expectedOwnerGID = 0;

    // The innermost folder; throws FanRecoveryJournalProvisioningError unchanged.
    std::filesystem::path provision() const;
};

// The shared steps of the crash-safe journal stores, under this store's name.
using DDCCIBrightnessRecoveryStoreStage = CrashSafeJournalStage;

class DDCCIBrightnessRecoveryStoreError : public CaseError<DDCCIBrightnessRecoveryStoreError> {
public:
    ZOLVAT_ERROR_CASES(
        journalMalformed,
        ioFailure,
        invalidConfiguration,
        ZOLVAT_CRASH_SAFE_JOURNAL_FILE_CASES,
        compareAndSwapMismatch,
        readBackMismatch)
    static constexpr std::string_view textPrefix = "DDCCIBrightnessRecoveryStoreError.";

    using CaseError::CaseError;
    static DDCCIBrightnessRecoveryStoreError journalMalformed(DDCCIBrightnessRecoveryCodecError::Case reason);
    static DDCCIBrightnessRecoveryStoreError ioFailure(DDCCIBrightnessRecoveryStoreStage stage);

    // Present for journalMalformed.
    std::optional<DDCCIBrightnessRecoveryCodecError::Case> codecReason() const { return codecReason_; }
    // Present for ioFailure.
    std::optional<DDCCIBrightnessRecoveryStoreStage> stage() const { return stage_; }
    bool operator==(const DDCCIBrightnessRecoveryStoreError&) const = default;

private:
    DDCCIBrightnessRecoveryStoreError(Case kind, std::optional<DDCCIBrightnessRecoveryCodecError::Case> codecReason,
                                      std::optional<DDCCIBrightnessRecoveryStoreStage> stage);
    std::optional<DDCCIBrightnessRecoveryCodecError::Case> codecReason_;
    std::optional<DDCCIBrightnessRecoveryStoreStage> stage_;
};

// The one DDC/CI recovery journal file: checked folder and file before every use, compare-and-swap
// writes made durable and read back, and a refused file left exactly where it is as evidence.
struct DDCCIBrightnessRecoveryStore {
    static constexpr const char* defaultFileName = "ddc-brightness-recovery-v1.json";
    static constexpr std::size_t maximumFileNameBytes = 96;

    std::filesystem::path directoryURL;
    std::string fileName = defaultFileName;
    std::uint32_t expectedOwnerUID = 0;
    std::uint32_t expectedOwnerGID = 0;

    std::optional<DDCCIBrightnessRecoveryJournal> load(Date now) const;
    // A replacement writes it; none removes `expected`; neither is invalidConfiguration.
    void replace(const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                 const std::optional<DDCCIBrightnessRecoveryJournal>& expected, Date now) const;
    // Writes only when the stored journal is exactly `expected` (none: no file).
    void write(const DDCCIBrightnessRecoveryJournal& journal, const std::optional<DDCCIBrightnessRecoveryJournal>& expected,
               Date now) const;
    // Removes the file only when it holds exactly `expected`.
    void remove(const DDCCIBrightnessRecoveryJournal& expected, Date now) const;

    bool operator==(const DDCCIBrightnessRecoveryStore&) const = default;
};

}  // namespace zolvat
