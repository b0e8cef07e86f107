#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "platform/Keychain.hpp"

namespace zolvat {

class DDCCIBrightnessInstallationKeyStoreError : public CaseError<DDCCIBrightnessInstallationKeyStoreError> {
public:
    ZOLVAT_ERROR_CASES(
        randomGenerationFailed,
        unexpectedCopyStatus,
        unexpectedAddStatus,
        missingWithRecoveryEvidence,
        invalidStoredKey,
        invalidGeneratedKey,
        duplicateCouldNotBeResolved)
    static constexpr std::string_view textPrefix = "DDCCIBrightnessInstallationKeyStoreError.";

    explicit DDCCIBrightnessInstallationKeyStoreError(Case kind, std::int32_t status = 0);
    // The status, for the three cases that carry one.
    std::int32_t status() const { return status_; }
    bool operator==(const DDCCIBrightnessInstallationKeyStoreError&) const = default;

private:
    std::int32_t status_;
};

// The per-installation secret that keys the display identities of the DDC/CI recovery journal:
// 32 random bytes in one keychain item, created once and never replaced, because entries written
// under a lost key can no longer be matched to any display.
struct DDCCIBrightnessInstallationKeyStore {
    static constexpr const char* service = "com.mervadon.zolvat.ddc-recovery";
    static constexpr const char* account = "display-identity-hmac-v1";
    static constexpr std::size_t keyByteCount = 32;

    using StatusAndBytes = std::pair<std::int32_t, std::optional<Bytes>>;

    std::function<StatusAndBytes(const platform::KeychainGenericPasswordQuery&)> copyItem;
    std::function<std::int32_t(const platform::KeychainGenericPasswordQuery&, const Bytes&)> addItem;
    std::function<StatusAndBytes(std::size_t)> randomBytes;

    // Bound to the given keychain (which must outlive the store) and the system's random bytes.
    static DDCCIBrightnessInstallationKeyStore make(platform::Keychain& keychain);

    static platform::KeychainGenericPasswordQuery baseQuery();

    // The stored key, or a new one when none exists and no recovery evidence needs the old one.
    Bytes loadOrCreateKey(bool recoveryEvidenceExists) const;
};

}  // namespace zolvat
