/*
 * Routes each secret to one of two stores, the keyring or the owner-only files, and keeps a small
 * record among the files saying which. An operation takes operationMutex_, tries to reach the
 * keyring, reads the record and then works on the store it names. Reads and updates go through
 * resolve, which also gives a record to an item that has none; add chooses a store for a new item,
 * and remove clears both stores before the record. Failures pass through failedIn or failWith,
 * which keep the detail for lastFailureDetail.
 */
#include "platform/StoreOfRecordKeychain.hpp"

#include <iostream>

#include "base/LocalizedStrings.hpp"

namespace zolvat::platform {

namespace {
namespace Status = KeychainStatusCode;

// Records are items of the owner-only files themselves, one per item they name, so they share
// the files' owner-only checks and their exclusive adds.
constexpr const char* kRecordService = "com.mervadon.zolvat.keychain.store-of-record";
// These two words are the stored content of a record. Changing either makes readRecord answer
// decodeError for records already written with it.
constexpr const char* kInKeyring = "keyring";
constexpr const char* kInOwnerOnlyFiles = "ownerOnlyFiles";

// Service and account are joined into one account name: service "a" with account "b" is recorded
// under "a\nb". The line break keeps "ab" with "c" apart from "a" with "bc", which would otherwise
// share a record.
KeychainGenericPasswordQuery recordQuery(const KeychainGenericPasswordQuery& query) {
    return {.service = kRecordService,
            .account = query.service + '\n' + query.account,
            .synchronizable = query.synchronizable,
            .useDataProtectionKeychain = query.useDataProtectionKeychain};
}

}  // namespace

// Starts with no keyring, so the first operation is the one that calls the opener.
StoreOfRecordKeychain::StoreOfRecordKeychain(KeyringOpener openKeyring, std::filesystem::path filesFolder)
    : StoreOfRecordKeychain(std::move(openKeyring), nullptr, std::move(filesFolder)) {}

StoreOfRecordKeychain::StoreOfRecordKeychain(KeyringOpener openKeyring, std::unique_ptr<Keychain> keyring,
                                             std::filesystem::path filesFolder)
    : openKeyring_(std::move(openKeyring)), files_(std::move(filesFolder)), keyring_(std::move(keyring)) {}

StoreOfRecordKeychain::~StoreOfRecordKeychain() = default;

KeychainStorage StoreOfRecordKeychain::storage() const {
    std::lock_guard lock(keyringMutex_);
    return keyring_ ? KeychainStorage::keyring : KeychainStorage::ownerOnlyFiles;
}

// Once a keyring is reached it is kept and the opener is not called again; until then every
// operation tries anew. May return null. The shared pointer keeps the keyring alive for as long as
// the caller uses it.
std::shared_ptr<Keychain> StoreOfRecordKeychain::reachKeyring() {
    {
        std::lock_guard lock(keyringMutex_);
        if (keyring_) return keyring_;
    }
    // Outside the lock: opening may wait for a service that is slow to answer.
    std::string failure;
    std::shared_ptr<Keychain> opened = openKeyring_ ? openKeyring_(failure) : nullptr;
    std::lock_guard lock(keyringMutex_);
    if (opened) {
        keyring_ = std::move(opened);
    } else {
        // An absent opener or one that gives no reason leaves `failure` empty, so a general text
        // stands in for the messages that quote it.
        keyringFailure_ = failure.empty() ? "no keyring answered" : failure;
    }
    return keyring_;
}

void StoreOfRecordKeychain::cancelPendingOperations() {
    std::shared_ptr<Keychain> keyring;
    {
        std::lock_guard lock(keyringMutex_);
        // Only the pointer is copied under the lock. The call itself runs outside it, so a slow
        // cancel does not hold up storage() or reachKeyring().
        keyring = keyring_;
    }
    if (keyring) keyring->cancelPendingOperations();
}

std::optional<std::string> StoreOfRecordKeychain::lastFailureDetail() const {
    std::lock_guard lock(failureMutex_);
    return lastFailure_;
}

KeychainStatus StoreOfRecordKeychain::failWith(KeychainStatus status, std::string detail) {
    std::lock_guard lock(failureMutex_);
    lastFailure_ = std::move(detail);
    return status;
}

KeychainStatus StoreOfRecordKeychain::failedIn(Keychain& store, KeychainStatus status) {
    // These are ordinary answers, not faults, so they leave the last recorded detail as it was.
    if (status == Status::success || status == Status::itemNotFound || status == Status::duplicateItem) return status;
    std::lock_guard lock(failureMutex_);
    lastFailure_ = store.lastFailureDetail();
    return status;
}

KeychainStatus StoreOfRecordKeychain::unreachable(const KeychainGenericPasswordQuery&) {
    std::string failure;
    {
        std::lock_guard lock(keyringMutex_);
        failure = keyringFailure_;
    }
    return failWith(Status::notAvailable,
                    localizedFormat("this secret is kept in the login keyring, which cannot be reached now (%@); it is "
                                    "not read from anywhere else. Start the keyring or log in again, then try again",
                                    {failure}));
}

// A missing record is success with Record::none; any other status means the record could not be
// read, and callers must stop there.
KeychainStatus StoreOfRecordKeychain::readRecord(const KeychainGenericPasswordQuery& query, Record& record) {
    record = Record::none;
    std::optional<Bytes> data;
    const KeychainStatus status = files_.copyData(recordQuery(query), data);
    if (status == Status::itemNotFound) return Status::success;
    if (status != Status::success) return failedIn(files_, status);
    const std::string named = data ? stringFromBytes(*data) : std::string();
    if (named == kInKeyring) {
        record = Record::keyring;
    } else if (named == kInOwnerOnlyFiles) {
        record = Record::ownerOnlyFiles;
    } else {
        // Unknown content is not treated as a missing record, since that would send the caller
        // searching both stores and writing a new record over this one.
        return Status::decodeError;
    }
    return Status::success;
}

KeychainStatus StoreOfRecordKeychain::writeRecord(const KeychainGenericPasswordQuery& query, Record record) {
    const Bytes named = bytesFromString(record == Record::keyring ? kInKeyring : kInOwnerOnlyFiles);
    const KeychainGenericPasswordQuery recorded = recordQuery(query);
    KeychainStatus status = files_.add(recorded, named, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // Adding first and updating on a duplicate lets the same call create a record or replace one.
    if (status == Status::duplicateItem) status = files_.updateData(recorded, named);
    return failedIn(files_, status);
}

KeychainStatus StoreOfRecordKeychain::removeRecord(const KeychainGenericPasswordQuery& query) {
    const KeychainStatus status = files_.remove(recordQuery(query));
    return status == Status::itemNotFound ? Status::success : failedIn(files_, status);
}

// Call with operationMutex_ held, as this may write a record. The store returned is a plain
// pointer, so the caller must hold on to `keyring` while using it.
StoreOfRecordKeychain::Resolved StoreOfRecordKeychain::resolve(const KeychainGenericPasswordQuery& query,
                                                               const std::shared_ptr<Keychain>& keyring) {
    Record record = Record::none;
    if (KeychainStatus status = readRecord(query, record); status != Status::success) return {nullptr, status};
    if (record == Record::ownerOnlyFiles) return {&files_, Status::success};
    if (record == Record::keyring) {
        if (!keyring) return {nullptr, unreachable(query)};
        return {keyring.get(), Status::success};
    }
    // No record: an item kept before records were. Only a store that holds it can be its store of
    // record, and only where the other plainly does not.
    std::optional<Bytes> data;
    const KeychainStatus inFiles = files_.copyData(query, data);
    // Only itemNotFound counts as absence. After any other error the item may still be there, so
    // no store is chosen.
    if (inFiles != Status::success && inFiles != Status::itemNotFound) return {nullptr, failedIn(files_, inFiles)};
    KeychainStatus inKeyring = Status::itemNotFound;
    if (keyring) {
        inKeyring = keyring->copyData(query, data);
        if (inKeyring != Status::success && inKeyring != Status::itemNotFound) {
            return {nullptr, failedIn(*keyring, inKeyring)};
        }
    }
    if (inFiles == Status::success && inKeyring == Status::success) {
        // Refused even when the two copies are equal. No record is written, so once one copy is
        // gone the next call finds a single holder and settles on it.
        return {nullptr, failWith(Status::ioError,
                                  localizedFormat("this secret is kept both in the login keyring and in the owner-only "
                                                  "files in %@, and Zolvat does not choose between them: remove the "
                                                  "copy that is not current, then try again",
                                                  {files_.folder().string()}))};
    }
    if (inFiles != Status::success && inKeyring != Status::success) return {nullptr, Status::itemNotFound};
    const Record found = inKeyring == Status::success ? Record::keyring : Record::ownerOnlyFiles;
    // With itemNotFound from the files and success from the keyring, the record written is
    // "keyring". If writing fails the store is withheld, and the next operation searches again.
    if (KeychainStatus status = writeRecord(query, found); status != Status::success) return {nullptr, status};
    return {found == Record::keyring ? keyring.get() : static_cast<Keychain*>(&files_), Status::success};
}

KeychainStatus StoreOfRecordKeychain::copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) {
    // Cleared before any early return, so a failed lookup cannot leave the caller with an older
    // value.
    data.reset();
    std::lock_guard lock(operationMutex_);
    const std::shared_ptr<Keychain> keyring = reachKeyring();
    const Resolved resolved = resolve(query, keyring);
    if (!resolved.store) return resolved.status;
    return failedIn(*resolved.store, resolved.store->copyData(query, data));
}

// Never creates an item: with no record and no copy in either store, resolve ends it with
// itemNotFound.
KeychainStatus StoreOfRecordKeychain::updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) {
    std::lock_guard lock(operationMutex_);
    const std::shared_ptr<Keychain> keyring = reachKeyring();
    const Resolved resolved = resolve(query, keyring);
    if (!resolved.store) return resolved.status;
    return failedIn(*resolved.store, resolved.store->updateData(query, data));
}

KeychainStatus StoreOfRecordKeychain::add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                                          KeychainAccessibility accessibility) {
    std::lock_guard lock(operationMutex_);
    const std::shared_ptr<Keychain> keyring = reachKeyring();
    Record record = Record::none;
    if (KeychainStatus status = readRecord(query, record); status != Status::success) return status;
    if (record == Record::keyring && !keyring) return unreachable(query);
    if (record == Record::none) {
        // An item kept before records were is never added over.
        const Resolved existing = resolve(query, keyring);
        if (existing.store) return Status::duplicateItem;
        if (existing.status != Status::itemNotFound) return existing.status;
        // The choice lasts: a secret recorded in the files while no keyring answered stays there
        // after one does.
        record = keyring ? Record::keyring : Record::ownerOnlyFiles;
        if (!keyring) {
            std::string failure;
            {
                // reachKeyring has already released this mutex. Where both are held,
                // operationMutex_ comes first; keep that order to avoid a deadlock.
                std::lock_guard failureLock(keyringMutex_);
                failure = keyringFailure_;
            }
            std::cerr << "Zolvat: no keyring answered (" << failure << "); a new secret of " << query.service
                      << " is kept in the owner-only files in " << files_.folder().string() << "\n";
        }
        // The record comes first: an item never stands in a store without one naming it.
        if (KeychainStatus status = writeRecord(query, record); status != Status::success) return status;
    }
    // `keyring` is not null when dereferenced: an existing keyring record without one returned
    // above, and a new record names the keyring only when it was reached.
    Keychain& store = record == Record::keyring ? *keyring : static_cast<Keychain&>(files_);
    // If this fails after a new record was written, the record stays, and a later add goes to the
    // same store.
    return failedIn(store, store.add(query, data, accessibility));
}

KeychainStatus StoreOfRecordKeychain::remove(const KeychainGenericPasswordQuery& query) {
    std::lock_guard lock(operationMutex_);
    const std::shared_ptr<Keychain> keyring = reachKeyring();
    Record record = Record::none;
    if (KeychainStatus status = readRecord(query, record); status != Status::success) return status;
    // Checked before either store is touched, so an unreachable keyring leaves the item and its
    // record whole.
    if (record == Record::keyring && !keyring) return unreachable(query);
    // Every store that holds the item gives it up, a copy left from before the record included.
    bool removed = false;
    for (Keychain* store : {static_cast<Keychain*>(&files_), keyring.get()}) {
        if (store == nullptr) continue;
        const KeychainStatus status = store->remove(query);
        if (status == Status::success) removed = true;
        // Stopping here leaves the record in place, so a repeated call can finish the removal; a
        // copy already removed counts as itemNotFound then.
        if (status != Status::success && status != Status::itemNotFound) return failedIn(*store, status);
    }
    // The record goes last, after both stores have answered. It is also cleared when neither held
    // the item, and the result is then itemNotFound.
    if (KeychainStatus status = removeRecord(query); status != Status::success) return status;
    return removed ? Status::success : Status::itemNotFound;
}

}  // namespace zolvat::platform
