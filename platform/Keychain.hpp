#pragma once

// The keychain's generic passwords: the only place secrets live. Operations answer with the
// keychain's status codes, so callers keep the keychain's own success and not-found rules.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "base/Bytes.hpp"

namespace zolvat::platform {

using KeychainStatus = std::int32_t;

namespace KeychainStatusCode {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus ioError = -36;
inline constexpr KeychainStatus notAvailable = -25291;
inline constexpr KeychainStatus parameterError = -50;
inline constexpr KeychainStatus duplicateItem = -25299;
inline constexpr KeychainStatus itemNotFound = -25300;
inline constexpr KeychainStatus decodeError = -26275;
}  // namespace KeychainStatusCode

// The domain of keychain status codes, for failures that travel as std::system_error.
const std::error_category& keychainStatusCategory();
inline std::system_error keychainStatusError(KeychainStatus status) {
    return std::system_error(status, keychainStatusCategory());
}

enum class KeychainAccessibility { afterFirstUnlockThisDeviceOnly };

// The attributes every operation on one generic password matches.
struct KeychainGenericPasswordQuery {
    std::string service;
    std::string account;
    bool synchronizable = false;
    bool useDataProtectionKeychain = true;

    bool operator==(const KeychainGenericPasswordQuery&) const = default;
};

// Where a keychain keeps its items, as the person is told: the platform's keychain (the session's
// keyring), or owner-only files of theirs where the session has none.
enum class KeychainStorage { keyring, ownerOnlyFiles };

class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainStorage storage() const { return KeychainStorage::keyring; }

    // The data of the one matching item into `data`; itemNotFound when there is none.
    virtual KeychainStatus copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) = 0;
    // Replaces the data of the matching item, keeping its other attributes; itemNotFound when none.
    virtual KeychainStatus updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) = 0;
    // duplicateItem when a matching item exists.
    virtual KeychainStatus add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                               KeychainAccessibility accessibility) = 0;
    // itemNotFound when there is nothing to delete.
    virtual KeychainStatus remove(const KeychainGenericPasswordQuery& query) = 0;

    // Ends the operations under way on other threads that wait for a peer or a person (a prompt
    // to unlock the keyring): they answer ioError soon after. Operations begun later run as usual.
    // Callable from any thread; a keychain that never waits does nothing.
    virtual void cancelPendingOperations() {}
    // The keychain's own words for its latest failure, where it gives any beyond its status (the
    // Secret Service's message: a locked keyring, no prompt to unlock it).
    virtual std::optional<std::string> lastFailureDetail() const { return std::nullopt; }
};

// The keychain where the user has none (no home folder): every operation answers notAvailable,
// and no secret is kept anywhere.
class UnavailableKeychain final : public Keychain {
public:
    KeychainStatus copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) override;
    KeychainStatus updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) override;
    KeychainStatus add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                       KeychainAccessibility accessibility) override;
    KeychainStatus remove(const KeychainGenericPasswordQuery& query) override;
};

}  // namespace zolvat::platform
