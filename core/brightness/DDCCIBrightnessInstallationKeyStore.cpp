#include "core/brightness/DDCCIBrightnessInstallationKeyStore.hpp"

#include <array>
#include <string>

#include "base/Crypto.hpp"

namespace zolvat {

namespace {

using Case = DDCCIBrightnessInstallationKeyStoreError::Case;
namespace Status = platform::KeychainStatusCode;

bool carriesStatus(Case kind) {
    return kind == Case::randomGenerationFailed || kind == Case::unexpectedCopyStatus || kind == Case::unexpectedAddStatus;
}

bool isKey(const std::optional<Bytes>& bytes) {
    return bytes && bytes->size() == DDCCIBrightnessInstallationKeyStore::keyByteCount;
}

}  // namespace

DDCCIBrightnessInstallationKeyStoreError::DDCCIBrightnessInstallationKeyStoreError(Case kind, std::int32_t status)
    : CaseError(kind, carriesStatus(kind) ? caseText(kind, status) : caseText(kind)),
      status_(carriesStatus(kind) ? status : 0) {}

platform::KeychainGenericPasswordQuery DDCCIBrightnessInstallationKeyStore::baseQuery() {
    return platform::KeychainGenericPasswordQuery{
        .service = service, .account = account, .synchronizable = false, .useDataProtectionKeychain = true};
}

DDCCIBrightnessInstallationKeyStore DDCCIBrightnessInstallationKeyStore::make(platform::Keychain& keychain) {
    DDCCIBrightnessInstallationKeyStore store;
    // The keychain of this platform never prompts, so a lookup cannot wait on the user.
    store.copyItem = [&keychain](const platform::KeychainGenericPasswordQuery& query) {
        std::optional<Bytes> data;
        std::int32_t status = keychain.copyData(query, data);
        return StatusAndBytes{status, std::move(data)};
    };
    store.addItem = [&keychain](const platform::KeychainGenericPasswordQuery& query, const Bytes& data) {
        return keychain.add(query, data, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    };
    store.randomBytes = [](std::size_t count) { return StatusAndBytes{0, Crypto::randomBytes(count)}; };
    return store;
}

Bytes DDCCIBrightnessInstallationKeyStore::loadOrCreateKey(bool recoveryEvidenceExists) const {
    using Error = DDCCIBrightnessInstallationKeyStoreError;
    auto [copyStatus, stored] = copyItem(baseQuery());
    if (copyStatus == Status::success) {
        if (!isKey(stored)) throw Error(Case::invalidStoredKey);
        return *stored;
    }
    if (copyStatus != Status::itemNotFound) throw Error(Case::unexpectedCopyStatus, copyStatus);
    if (recoveryEvidenceExists) throw Error(Case::missingWithRecoveryEvidence);

    auto [randomStatus, generated] = randomBytes(keyByteCount);
    if (randomStatus != 0) throw Error(Case::randomGenerationFailed, randomStatus);
    if (!isKey(generated)) throw Error(Case::invalidGeneratedKey);

    const std::int32_t addStatus = addItem(baseQuery(), *generated);
    if (addStatus == Status::success) return *generated;
    if (addStatus != Status::duplicateItem) throw Error(Case::unexpectedAddStatus, addStatus);

    // Someone else stored a key first: theirs is the key of this installation.
    auto [againStatus, winner] = copyItem(baseQuery());
    if (againStatus != Status::success) throw Error(Case::duplicateCouldNotBeResolved);
    if (!isKey(winner)) throw Error(Case::invalidStoredKey);
    return *winner;
}

}  // namespace zolvat
