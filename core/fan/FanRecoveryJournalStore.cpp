/*
 * Loads, replaces and removes one journal file by passing each operation as a callback to a shared
 * folder helper, while the codec turns journals into bytes and back. Codec refusals become
 * journalMalformed, and other standard exceptions from the codec become an ioFailure carrying the
 * stage the caller named. The two writing operations encode before they enter the folder, so a
 * journal the codec refuses fails before the file is touched. Stored and expected journals are
 * matched as encoded bytes, so the scheme relies on equal journals encoding to equal bytes.
 */
#include "core/fan/FanRecoveryJournalStore.hpp"

#include <algorithm>
#include <array>

#include "core/fan/FanRecoveryJournalProvisioner.hpp"
#include "core/records/CrashSafeJournalDirectory.hpp"

namespace zolvat {

namespace {

using FanStoreStage = FanRecoveryJournalStoreStage;
using FanStoreError = FanRecoveryJournalStoreError;
using FanJournalStoreCase = FanStoreError::Case;

constexpr std::size_t kMaximumFileNameBytes = 64;

// Being noreturn lets throughFanJournalCodec end its last handler here without a value to return.
[[noreturn]] void failFanStoreAt(FanStoreStage stage) { throw FanStoreError::ioFailure(stage); }

// A slash is outside the permitted characters, so a name cannot lead into another folder; "." and
// ".." consist of permitted characters and therefore need their own test. The default name, at 20
// bytes, passes.
bool isValidFanJournalFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaximumFileNameBytes || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// The codec's refusals are the journal's fault; anything else is a failure at `stage`.
template <class Operation>
auto throughFanJournalCodec(FanStoreStage stage, Operation operation) {
    // Handlers are tried in order, so the codec's own error is caught first and keeps its detail;
    // the general handler would reduce it to a bare stage.
    try {
        return operation();
    } catch (const FanRecoveryJournalCodecError& error) {
        throw FanStoreError::journalMalformed(error);
    } catch (const std::exception&) {
        failFanStoreAt(stage);
    }
}

Bytes encodeJournal(const FanRecoveryJournal& journal, Date now, FanStoreStage stage) {
    return throughFanJournalCodec(stage, [&] { return FanRecoveryJournalCodec::encode(journal, now); });
}

// The decoded journal is dropped: what counts is that decode throws when the stored bytes break a
// rule at `now`.
void proveFanJournalDecodable(const Bytes& data, Date now, FanStoreStage stage) {
    throughFanJournalCodec(stage, [&] { return FanRecoveryJournalCodec::decode(data, now); });
}

// The shared folder and file handling, with its refusals in this store's terms.
template <class Operation>
auto inFanJournalFolder(const FanRecoveryJournalStore& store, Operation operation) {
    // The size limit is the codec's own maximum, so file handling and codec work to the same
    // bound.
    const CrashSafeJournalLocation location{store.directoryURL(),     store.fileName(), store.expectedOwnerUID(),
                                            store.expectedOwnerGID(), FanRecoveryJournalCodec::maximumEncodedBytes,
                                            false,                    ".fan-recovery-"};
    // The name is judged here on each operation, not in the constructor, so a store with an
    // unusable name can be built and the verdict is passed on when it is first used.
    return inJournalDirectory<FanStoreError>(location, isValidFanJournalFileName(store.fileName()),
                                          FanJournalStoreCase::journalCompareAndSwapMismatch, operation);
}

}  // namespace


// The base is initialised before the members, so the text reads codecError before it is moved into
// its field.
FanRecoveryJournalStoreError::FanRecoveryJournalStoreError(Case kind, std::optional<FanRecoveryJournalCodecError> codecError,
                                                           std::optional<FanRecoveryJournalStoreStage> stage)
    : CaseError(kind, caseText(kind) + (stage ? " at " + std::string(zolvat::toString(*stage)) : std::string()) +
                          (codecError ? " (" + std::string(codecError->what()) + ")" : std::string())),
      codecError_(std::move(codecError)),
      stage_(stage) {}

// Fills the codec error and leaves the stage empty; ioFailure does the reverse, which keeps the
// two accessors exclusive.
FanRecoveryJournalStoreError FanRecoveryJournalStoreError::journalMalformed(const FanRecoveryJournalCodecError& error) {
    return FanRecoveryJournalStoreError(Case::journalMalformed, error, std::nullopt);
}

FanRecoveryJournalStoreError FanRecoveryJournalStoreError::ioFailure(FanRecoveryJournalStoreStage stage) {
    return FanRecoveryJournalStoreError(Case::ioFailure, std::nullopt, stage);
}

FanRecoveryJournalStore::FanRecoveryJournalStore(std::filesystem::path directoryURL, std::string fileName,
                                                 std::uint32_t expectedOwnerUID, std::uint32_t expectedOwnerGID)
    : directoryURL_(std::move(directoryURL)),
      fileName_(std::move(fileName)),
      expectedOwnerUID_(expectedOwnerUID),
      expectedOwnerGID_(expectedOwnerGID) {}

// Joined from the provisioner's own anchor and components, so the store looks where the
// provisioner creates the folder. The path is built on the first call and the reference stays
// valid afterwards. A component must be relative, because appending an absolute path replaces what
// came before it.
const std::filesystem::path& FanRecoveryJournalStore::defaultDirectoryURL() {
    static const std::filesystem::path directory = [] {
        std::filesystem::path path = FanRecoveryJournalProvisioner::defaultAnchorURL();
        for (const auto& component : FanRecoveryJournalProvisioner::defaultComponents()) path /= component;
        return path;
    }();
    return directory;
}

const std::string& FanRecoveryJournalStore::defaultFileName() {
    static const std::string name = "fan-recovery-v1.json";
    return name;
}

std::optional<FanRecoveryJournal> FanRecoveryJournalStore::load(Date now) const {
    return inFanJournalFolder(*this, [&](const CrashSafeJournalDirectory& folder) -> std::optional<FanRecoveryJournal> {
        auto data = folder.readJournal(CrashSafeJournalStage::readJournal);
        // An absent journal is a normal answer and gives nullopt, while one that cannot be decoded
        // throws; callers can tell the two apart.
        if (!data) return std::nullopt;
        return throughFanJournalCodec(FanStoreStage::readJournal, [&] { return FanRecoveryJournalCodec::decode(*data, now); });
    });
}

void FanRecoveryJournalStore::replace(const FanRecoveryJournal& journal, const std::optional<FanRecoveryJournal>& expected,
                                      Date now) const {
    // Encoding comes first, so a refused new journal leaves the stored one as it was.
    Bytes encoded = encodeJournal(journal, now, FanStoreStage::writeTemporary);
    inFanJournalFolder(*this, [&](const CrashSafeJournalDirectory& folder) {
        folder.compareAndReplace(
            encoded,
            [&]() -> std::optional<Bytes> {
                // No expected journal means the caller expects no file. Otherwise the expected
                // journal is encoded at the same `now` as the new one, and if the codec refuses it
                // the result is journalMalformed, not a mismatch.
                if (!expected) return std::nullopt;
                return encodeJournal(*expected, now, FanStoreStage::inspectJournal);
            },
            [&](const Bytes& stored) { proveFanJournalDecodable(stored, now, FanStoreStage::inspectJournal); });
        // The folder helper hands back the callback's result, which load needs; here the value is
        // a dummy and is discarded.
        return 0;
    });
}

void FanRecoveryJournalStore::remove(const FanRecoveryJournal& expected, Date now) const {
    Bytes expectedBytes = encodeJournal(expected, now, FanStoreStage::removeJournal);
    inFanJournalFolder(*this, [&](const CrashSafeJournalDirectory& folder) {
        // Asks for the stored bytes to be decoded before they are compared, so that a damaged file
        // is reported as malformed and not as a mere mismatch with `expected`.
        folder.compareAndRemove(expectedBytes, [&](const Bytes& stored) { proveFanJournalDecodable(stored, now, FanStoreStage::removeJournal); },
                                CrashSafeJournalDirectory::RemovalOrder::proveBeforeComparing);
        return 0;
    });
}

}  // namespace zolvat
