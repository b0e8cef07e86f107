#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Keychain.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"

namespace zolvat::platform {

// The session's keyring where it answers, the owner-only files where it does not, and for each
// item a record (among the files) of which of the two holds it. An item is only ever read from its
// store of record: while that store cannot be reached the item is unknown, never taken from the
// other, so a secret removed from one store never comes back from the other at a later start.
// Items from before the record are taken from the one store that holds them; one held by both is
// refused, with where each copy is, rather than chosen between.
class StoreOfRecordKeychain final : public Keychain {
public:
    // Reaches the keyring; null, with the reason in `failure`, when none answers. Tried again at
    // the next operation while no keyring is reached.
    using KeyringOpener = std::function<std::unique_ptr<Keychain>(std::string& failure)>;

    StoreOfRecordKeychain(KeyringOpener openKeyring, std::filesystem::path filesFolder);
    // With a keyring already reached at start.
    StoreOfRecordKeychain(KeyringOpener openKeyring, std::unique_ptr<Keychain> keyring,
                          std::filesystem::path filesFolder);
    ~StoreOfRecordKeychain() override;

    // Where an item added now would go: the keyring while it was reached at its latest try.
    KeychainStorage storage() const override;

    KeychainStatus copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) override;
    KeychainStatus updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) override;
    KeychainStatus add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                       KeychainAccessibility accessibility) override;
    // Removes the item from every store that holds it, and its record.
    KeychainStatus remove(const KeychainGenericPasswordQuery& query) override;
    void cancelPendingOperations() override;
    std::optional<std::string> lastFailureDetail() const override;

private:
    // Which store the record names for an item; `none` when there is no record.
    enum class Record { none, keyring, ownerOnlyFiles };
    // What an operation goes to: the store, or the status it fails with instead.
    struct Resolved {
        Keychain* store = nullptr;
        KeychainStatus status = KeychainStatusCode::success;
    };

    std::shared_ptr<Keychain> reachKeyring();
    KeychainStatus readRecord(const KeychainGenericPasswordQuery& query, Record& record);
    KeychainStatus writeRecord(const KeychainGenericPasswordQuery& query, Record record);
    KeychainStatus removeRecord(const KeychainGenericPasswordQuery& query);
    // The store of record of an existing item; an item from before the record is given one here
    // when exactly one reachable store holds it. itemNotFound when none holds it.
    Resolved resolve(const KeychainGenericPasswordQuery& query, const std::shared_ptr<Keychain>& keyring);
    KeychainStatus unreachable(const KeychainGenericPasswordQuery& query);
    KeychainStatus failedIn(Keychain& store, KeychainStatus status);
    KeychainStatus failWith(KeychainStatus status, std::string detail);

    KeyringOpener openKeyring_;
    OwnerOnlyFileKeychain files_;
    // One operation at a time: a record and the item it names change together.
    std::mutex operationMutex_;
    // Kept apart, so that cancelling and `storage()` never wait for an operation.
    mutable std::mutex keyringMutex_;
    std::shared_ptr<Keychain> keyring_;
    std::string keyringFailure_;
    mutable std::mutex failureMutex_;
    std::optional<std::string> lastFailure_;
};

}  // namespace zolvat::platform
