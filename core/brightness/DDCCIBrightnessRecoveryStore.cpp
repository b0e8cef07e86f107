/*
 * Loads, writes and removes the DDC/CI journal file by joining the recovery codec to the shared
 * crash-safe folder code. load, write and remove all enter through inDDCCIJournalFolder, which
 * hands over the store's folder, file name, owner and size limit. Journals to be written or
 * compared are encoded before the folder is entered, so one the codec refuses leaves the disk
 * untouched. Codec refusals in either direction surface as journalMalformed with the codec's
 * reason.
 */
#include "core/brightness/DDCCIBrightnessRecoveryStore.hpp"

#include <array>
#include <string_view>

#include "core/fan/FanRecoveryJournalProvisioner.hpp"
#include "core/records/CrashSafeJournalDirectory.hpp"

namespace zolvat {

namespace {

using DDCCIStoreStage = DDCCIBrightnessRecoveryStoreStage;
using DDCCIStoreError = DDCCIBrightnessRecoveryStoreError;
using DDCCIStoreCase = DDCCIStoreError::Case;


[[noreturn]] void failDDCCIStore(DDCCIStoreCase kind) { throw DDCCIStoreError(kind); }

// The name must be a single path component, so that joining it to the folder cannot lead
// elsewhere. 96 bytes pass and 97 do not.
bool isValidDDCCIJournalFileName(std::string_view name) {
    return !name.empty() && name.size() <= DDCCIBrightnessRecoveryStore::maximumFileNameBytes && name != "." &&
           name != ".." && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Returns what `operation` returns. The validity of the file name is passed along as a flag, not
// thrown from here, and the mismatch case tells the shared code which error of this store means a
// failed comparison.
template <class Operation>
auto inDDCCIJournalFolder(const DDCCIBrightnessRecoveryStore& store, Operation operation) {
    const CrashSafeJournalLocation location{store.directoryURL,     store.fileName, store.expectedOwnerUID,
                                            store.expectedOwnerGID, DDCCIBrightnessRecoveryCodec::maximumEncodedByteCount,
                                            true,                   ".ddc-recovery-"};
    return inJournalDirectory<DDCCIStoreError>(location, isValidDDCCIJournalFileName(store.fileName), DDCCIStoreCase::compareAndSwapMismatch, operation);
}

// Codec refusals are the journal's fault; other failures report `otherStage`, or pass unchanged.
template <class Operation>
auto throughDDCCICodec(Operation operation, std::optional<DDCCIStoreStage> otherStage = std::nullopt) {
    // The codec handler has to stand before the general one, which would otherwise take codec
    // errors too and lose their reason.
    try {
        return operation();
    } catch (const DDCCIBrightnessRecoveryCodecError& error) {
        throw DDCCIStoreError::journalMalformed(error.kind());
    } catch (const std::exception&) {
        if (otherStage) throw DDCCIStoreError::ioFailure(*otherStage);
        throw;
    }
}

Bytes encoded(const DDCCIBrightnessRecoveryJournal& journal, Date now, std::optional<DDCCIStoreStage> otherStage = std::nullopt) {
    return throughDDCCICodec([&] { return DDCCIBrightnessRecoveryCodec::encode(journal, now); }, otherStage);
}

// The decoded journal is thrown away; what matters is whether decoding throws.
void proveDDCCIJournalDecodable(const Bytes& bytes, Date now) {
    throughDDCCICodec([&] { return DDCCIBrightnessRecoveryCodec::decode(bytes, now); });
}

}  // namespace


// The message includes the stage when there is one. The codec reason is not part of the message
// and is reached through codecReason().
DDCCIBrightnessRecoveryStoreError::DDCCIBrightnessRecoveryStoreError(Case kind,
                                                                     std::optional<DDCCIBrightnessRecoveryCodecError::Case> codecReason,
                                                                     std::optional<DDCCIBrightnessRecoveryStoreStage> stage)
    : CaseError(kind, stage ? caseText(kind, toString(*stage)) : caseText(kind)),
      codecReason_(codecReason),
      stage_(stage) {}

DDCCIBrightnessRecoveryStoreError DDCCIBrightnessRecoveryStoreError::journalMalformed(DDCCIBrightnessRecoveryCodecError::Case reason) {
    return DDCCIBrightnessRecoveryStoreError(Case::journalMalformed, reason, std::nullopt);
}

DDCCIBrightnessRecoveryStoreError DDCCIBrightnessRecoveryStoreError::ioFailure(DDCCIBrightnessRecoveryStoreStage stage) {
    return DDCCIBrightnessRecoveryStoreError(Case::ioFailure, std::nullopt, stage);
}

// The folders are made or verified first, so a path is returned only after that has succeeded.
// With no components the result is the anchor itself.
std::filesystem::path DDCCIBrightnessRecoveryProvisioner::provision() const {
    FanRecoveryJournalProvisioner(anchorURL, components, expectedOwnerUID, expectedOwnerGID).provision();
    std::filesystem::path directory = anchorURL;
    for (const auto& component : components) directory /= component;
    return directory;
}

std::optional<DDCCIBrightnessRecoveryJournal> DDCCIBrightnessRecoveryStore::load(Date now) const {
    return inDDCCIJournalFolder(*this, [&](const CrashSafeJournalDirectory& folder) -> std::optional<DDCCIBrightnessRecoveryJournal> {
        // No stored journal is a normal outcome and gives nullopt, while a file that is there but
        // refused by the codec throws.
        std::optional<Bytes> bytes = folder.readJournal(CrashSafeJournalStage::readJournal);
        if (!bytes) return std::nullopt;
        return throughDDCCICodec([&] { return DDCCIBrightnessRecoveryCodec::decode(*bytes, now); });
    });
}

// Chooses between write and remove, so one call can serve the coordinator's Persist once a date is
// bound. With neither journal there is nothing to do or compare, which is reported as an error and
// not passed over.
void DDCCIBrightnessRecoveryStore::replace(const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                                           const std::optional<DDCCIBrightnessRecoveryJournal>& expected, Date now) const {
    if (replacement) return write(*replacement, expected, now);
    if (expected) return remove(*expected, now);
    failDDCCIStore(DDCCIStoreCase::invalidConfiguration);
}

void DDCCIBrightnessRecoveryStore::write(const DDCCIBrightnessRecoveryJournal& journal,
                                         const std::optional<DDCCIBrightnessRecoveryJournal>& expected, Date now) const {
    // Failures outside the codec's own errors are reported as writeTemporary for the new journal;
    // for the expected one they pass unchanged.
    const Bytes bytes = encoded(journal, now, DDCCIStoreStage::writeTemporary);
    std::optional<Bytes> expectedBytes;
    // The comparison works on bytes, so it relies on the codec encoding equal journals the same
    // way. Left empty, it states that no file should exist yet.
    if (expected) expectedBytes = encoded(*expected, now);
    inDDCCIJournalFolder(*this, [&](const CrashSafeJournalDirectory& folder) {
        folder.compareAndReplace(bytes, [&] { return expectedBytes; }, [&](const Bytes& stored) { proveDDCCIJournalDecodable(stored, now); });
        return 0;
    });
}

void DDCCIBrightnessRecoveryStore::remove(const DDCCIBrightnessRecoveryJournal& expected, Date now) const {
    const Bytes expectedBytes = encoded(expected, now);
    inDDCCIJournalFolder(*this, [&](const CrashSafeJournalDirectory& folder) {
        // Unlike write, removal asks for the comparison to come before the stored bytes are proved
        // decodable.
        folder.compareAndRemove(expectedBytes, [&](const Bytes& stored) { proveDDCCIJournalDecodable(stored, now); },
                                CrashSafeJournalDirectory::RemovalOrder::compareBeforeProving);
        return 0;
    });
}

}  // namespace zolvat
