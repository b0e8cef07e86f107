/*
 * Fetches the installation's key from the keychain or, if there is none and none is missed,
 * creates it. The load method runs lookup, random generation, add and, after a lost race, a second
 * lookup, through three replaceable functions that the factory binds to the real keychain and
 * random source. A key is handed out only once the keychain holds it.
 */
#include "core/brightness/DDCCIBrightnessInstallationKeyStore.hpp"

#include <array>
#include <string>

#include "base/Crypto.hpp"

namespace zolvat {

namespace {

using InstallationKeyCase = DDCCIBrightnessInstallationKeyStoreError::Case;
namespace InstallationKeyStatus = platform::KeychainStatusCode;

bool carriesStatus(InstallationKeyCase kind) {
    return kind == InstallationKeyCase::randomGenerationFailed || kind == InstallationKeyCase::unexpectedCopyStatus || kind == InstallationKeyCase::unexpectedAddStatus;
}

// Absent bytes and a wrong length, such as 31, both fail.
bool isKey(const std::optional<Bytes>& bytes) {
    return bytes && bytes->size() == DDCCIBrightnessInstallationKeyStore::keyByteCount;
}

}  // namespace

// One test decides both the text and the stored status, so they agree; a status passed with
// another kind is dropped and reads as 0.
DDCCIBrightnessInstallationKeyStoreError::DDCCIBrightnessInstallationKeyStoreError(Case kind, std::int32_t status)
    : CaseError(kind, carriesStatus(kind) ? caseText(kind, status) : caseText(kind)),
      status_(carriesStatus(kind) ? status : 0) {}

// Lookup and add share this query, so an added item is found again. Changing a field could make an
// existing key look missing.
platform::KeychainGenericPasswordQuery DDCCIBrightnessInstallationKeyStore::baseQuery() {
    return platform::KeychainGenericPasswordQuery{
        .service = service, .account = account, .synchronizable = false, .useDataProtectionKeychain = true};
}

DDCCIBrightnessInstallationKeyStore DDCCIBrightnessInstallationKeyStore::make(platform::Keychain& keychain) {
    DDCCIBrightnessInstallationKeyStore store;
    // A lookup may wait for the keychain to be unlocked: callers on the main loop run it elsewhere.
    store.copyItem = [&keychain](const platform::KeychainGenericPasswordQuery& query) {
        std::optional<Bytes> data;
        std::int32_t status = keychain.copyData(query, data);
        return StatusAndBytes{status, std::move(data)};
    };
    store.addItem = [&keychain](const platform::KeychainGenericPasswordQuery& query, const Bytes& data) {
        // The item is readable after the first unlock following a boot and does not migrate to
        // another device.
        return keychain.add(query, data, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    };
    // Always reports status 0, so this binding never leads to randomGenerationFailed; the length
    // is still checked by the caller.
    store.randomBytes = [](std::size_t count) { return StatusAndBytes{0, Crypto::randomBytes(count)}; };
    return store;
}

Bytes DDCCIBrightnessInstallationKeyStore::loadOrCreateKey(bool recoveryEvidenceExists) const {
    using Error = DDCCIBrightnessInstallationKeyStoreError;
    auto [copyStatus, stored] = copyItem(baseQuery());
    if (copyStatus == InstallationKeyStatus::success) {
        // A malformed item is reported, not overwritten.
        if (!isKey(stored)) throw Error(InstallationKeyCase::invalidStoredKey);
        return *stored;
    }
    // Only a definite "not found" may lead to creation. Treating another failure as absence could
    // put a second key beside entries made with the first.
    if (copyStatus != InstallationKeyStatus::itemNotFound) throw Error(InstallationKeyCase::unexpectedCopyStatus, copyStatus);
    if (recoveryEvidenceExists) throw Error(InstallationKeyCase::missingWithRecoveryEvidence);

    auto [randomStatus, generated] = randomBytes(keyByteCount);
    if (randomStatus != 0) throw Error(InstallationKeyCase::randomGenerationFailed, randomStatus);
    if (!isKey(generated)) throw Error(InstallationKeyCase::invalidGeneratedKey);

    const std::int32_t addStatus = addItem(baseQuery(), *generated);
    if (addStatus == InstallationKeyStatus::success) return *generated;
    if (addStatus != InstallationKeyStatus::duplicateItem) throw Error(InstallationKeyCase::unexpectedAddStatus, addStatus);

    // Someone else stored a key first: theirs is the key of this installation.
    auto [againStatus, winner] = copyItem(baseQuery());
    // The second lookup is not retried; if the winning item cannot be read, the load fails.
    if (againStatus != InstallationKeyStatus::success) throw Error(InstallationKeyCase::duplicateCouldNotBeResolved);
    if (!isKey(winner)) throw Error(InstallationKeyCase::invalidStoredKey);
    return *winner;
}

}  // namespace zolvat
