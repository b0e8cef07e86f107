#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Keychain.hpp"

namespace zolvat::platform {

// The keychain in the session's Secret Service (the desktop's keyring), through libsecret: one
// item per service and account, in the default collection. Safe to use from any thread.
class SecretServiceKeychain final : public Keychain {
public:
    // The Secret Service on the session's bus, found as every desktop client finds it
    // (DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in XDG_RUNTIME_DIR). Null, with
    // `failure` set, when no bus or no service answers.
    static std::unique_ptr<SecretServiceKeychain> open(std::string& failure);
    ~SecretServiceKeychain() override;
    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    KeychainStatus copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) override;
    KeychainStatus updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) override;
    KeychainStatus add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                       KeychainAccessibility accessibility) override;
    KeychainStatus remove(const KeychainGenericPasswordQuery& query) override;
    // Cancels the calls under way, a prompt they wait for included (the keyring dismisses it).
    void cancelPendingOperations() override;
    std::optional<std::string> lastFailureDetail() const override;

private:
    class OperationCancellable;
    struct Service;
    class ItemWriterHold;
    explicit SecretServiceKeychain(std::unique_ptr<Service> service);
    // Opens (again) the service on its connection, within the opening's time limit.
    static bool openSecretService(Service& service, std::string& failure);
    // Holds the lock: opens the service again when another process owns its name now.
    KeychainStatus followServiceOwner();
    // Holds the lock: itemNotFound, success with `data` set, or ioError (an item there that the
    // keyring kept locked among them).
    KeychainStatus lookup(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data);
    // Whether an item matches at all, locked or not, without asking to unlock it.
    enum class ItemSearch { none, locked, failed };
    ItemSearch lockedItemSearch(const KeychainGenericPasswordQuery& query, void* cancellable);
    KeychainStatus store(const KeychainGenericPasswordQuery& query, const Bytes& data);
    // ioError, keeping the Secret Service's message for `lastFailureDetail`.
    KeychainStatus fail(const std::string& message);

    std::unique_ptr<Service> service_;
    // A lookup and the store that depends on it are one step: within the process under this
    // lock, and across the session's processes under a bus name (ItemWriterHold).
    std::mutex mutex_;
    // What the calls begun now are cancelled by; replaced by a fresh one at each cancellation.
    std::mutex cancellableMutex_;
    void* cancellable_ = nullptr;  // GCancellable, kept out of this header
    // Kept apart from `mutex_`, so that reading it never waits for a prompt.
    mutable std::mutex failureLock_;
    std::optional<std::string> lastFailure_;

};

// The keychain the session offers: the Secret Service where one answers, the owner-only files
// under Application Support where none does, each item read only from the store that holds it;
// without a home the Secret Service alone, or none at all.
struct ChosenKeychain {
    std::unique_ptr<Keychain> keychain;
    // What support is told: "Secret Service", "owner-only files" or "unavailable".
    std::string source;
    // Why the Secret Service was passed over; empty when it was chosen.
    std::string secretServiceFailure;

    static ChosenKeychain choose(const std::optional<std::filesystem::path>& applicationSupportDirectory);
};

}  // namespace zolvat::platform
