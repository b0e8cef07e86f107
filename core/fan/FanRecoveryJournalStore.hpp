#pragma once

// The one fan recovery journal file, read only after its folder and itself pass their checks,
// written only by compare-and-swap against the journal the caller last saw, made durable and read
// back before success is reported. An unreadable journal is never moved, repaired or overwritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "core/fan/FanRecoveryJournalCodec.hpp"
#include "core/records/CrashSafeJournalCases.hpp"
#include "core/records/CrashSafeJournalStage.hpp"

namespace zolvat {

// How the guardian's coordinators read and change the journal. Every operation takes the current
// time, against which the codec validates journals on the way in and out.
class FanRecoveryJournalRepository {
public:
    virtual ~FanRecoveryJournalRepository() = default;
    virtual std::optional<FanRecoveryJournal> load(Date now) const = 0;
    // Writes `journal` only when the stored journal is exactly `expected` (none: no file).
    virtual void replace(const FanRecoveryJournal& journal, const std::optional<FanRecoveryJournal>& expected,
                         Date now) const = 0;
    // Removes the file only when it holds exactly `expected`.
    virtual void remove(const FanRecoveryJournal& expected, Date now) const = 0;
};

// The step of a failed system call or journal read: the shared steps of the crash-safe journal
// stores (`openDirectory` is declared but never reported: a failed folder open is
// `directoryUnavailable`).
using FanRecoveryJournalStoreStage = CrashSafeJournalStage;

class FanRecoveryJournalStoreError : public CaseError<FanRecoveryJournalStoreError> {
public:
    ZOLVAT_ERROR_CASES(
        journalMalformed,
        ioFailure,
        invalidConfiguration,
        ZOLVAT_CRASH_SAFE_JOURNAL_FILE_CASES,
        journalCompareAndSwapMismatch,
        readBackMismatch)
    static constexpr std::string_view textPrefix = "Fan recovery journal store: ";

    using CaseError::CaseError;
    static FanRecoveryJournalStoreError journalMalformed(const FanRecoveryJournalCodecError& error);
    static FanRecoveryJournalStoreError ioFailure(FanRecoveryJournalStoreStage stage);

    // Present for `journalMalformed` only.
    const std::optional<FanRecoveryJournalCodecError>& codecError() const { return codecError_; }
    // Present for `ioFailure` only.
    std::optional<FanRecoveryJournalStoreStage> stage() const { return stage_; }

    bool operator==(const FanRecoveryJournalStoreError&) const = default;

private:
    FanRecoveryJournalStoreError(Case kind, std::optional<FanRecoveryJournalCodecError> codecError,
                                 std::optional<FanRecoveryJournalStoreStage> stage);

    std::optional<FanRecoveryJournalCodecError> codecError_;
    std::optional<FanRecoveryJournalStoreStage> stage_;
};

class FanRecoveryJournalStore final : public FanRecoveryJournalRepository {
public:
    FanRecoveryJournalStore(std::filesystem::path directoryURL, std::string fileName, std::uint32_t expectedOwnerUID,
                            std::uint32_t expectedOwnerGID);

    // The guardian's folder, "/var/lib/zolvat/Guardian" on Linux, and "fan-recovery-v1.json".
    static const std::filesystem::path& defaultDirectoryURL();
    static const std::string& defaultFileName();

    const std::filesystem::path& directoryURL() const { return directoryURL_; }
    const std::string& fileName() const { return fileName_; }
    std::uint32_t expectedOwnerUID() const { return expectedOwnerUID_; }
    std::uint32_t expectedOwnerGID() const { return expectedOwnerGID_; }

    // All three throw FanRecoveryJournalStoreError.
    std::optional<FanRecoveryJournal> load(Date now) const override;
    void replace(const FanRecoveryJournal& journal, const std::optional<FanRecoveryJournal>& expected,
                 Date now) const override;
    void remove(const FanRecoveryJournal& expected, Date now) const override;

private:
    std::filesystem::path directoryURL_;
    std::string fileName_;
    std::uint32_t expectedOwnerUID_;
    std::uint32_t expectedOwnerGID_;
};

}  // namespace zolvat
