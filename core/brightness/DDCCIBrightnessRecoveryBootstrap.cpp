#include "core/brightness/DDCCIBrightnessRecoveryBootstrap.hpp"

namespace zolvat {

using BootstrapState = DDCCIBrightnessRecoveryBootstrapState;

std::optional<std::string> DDCCIBrightnessRecoveryEnvironment::displayIdentity(std::uint32_t vendorID, std::uint32_t productID,
                                                                               std::uint32_t serialNumber) const {
    return DDCCIDisplayRecoveryIdentity::hmacSHA256(vendorID, productID, serialNumber, installationKey);
}

std::optional<DDCCIBrightnessRecoveryJournal> DDCCIBrightnessRecoveryEnvironment::loadJournal(Date now) const {
    return store.load(now);
}

DDCCIBrightnessRecoveryEnvironment DDCCIBrightnessRecoveryEnvironment::reloaded(Date now) const {
    return DDCCIBrightnessRecoveryEnvironment{store.load(now), store, installationKey};
}

void DDCCIBrightnessRecoveryEnvironment::replaceJournal(const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                                                        const std::optional<DDCCIBrightnessRecoveryJournal>& expected,
                                                        Date now) const {
    store.replace(replacement, expected, now);
}

DDCCIBrightnessRecoveryBootstrap::DDCCIBrightnessRecoveryBootstrap(const std::filesystem::path& anchorURL,
                                                                   std::uint32_t expectedOwnerUID,
                                                                   std::uint32_t expectedOwnerGID,
                                                                   platform::Keychain& keychain)
    : provisioner{anchorURL, {DDCCIBrightnessRecoveryProvisioner::defaultComponent}, expectedOwnerUID, expectedOwnerGID},
      keyStore(DDCCIBrightnessInstallationKeyStore::make(keychain)),
      expectedOwnerUID(expectedOwnerUID),
      expectedOwnerGID(expectedOwnerGID) {}

DDCCIBrightnessRecoveryBootstrapOutcome DDCCIBrightnessRecoveryBootstrap::run(DDCCIBrightnessRecoveryBootstrapMode mode,
                                                                              Date now) const {
    std::filesystem::path directory;
    try {
        directory = provisioner.provision();
    } catch (const std::exception&) {
        return {BootstrapState::of(BootstrapState::Case::storageUnavailable), std::nullopt};
    }
    const DDCCIBrightnessRecoveryStore store{directory, DDCCIBrightnessRecoveryStore::defaultFileName, expectedOwnerUID,
                                             expectedOwnerGID};

    std::optional<DDCCIBrightnessRecoveryJournal> journal;
    try {
        journal = store.load(now);
    } catch (const DDCCIBrightnessRecoveryStoreError& error) {
        using Case = DDCCIBrightnessRecoveryStoreError::Case;
        switch (error.kind()) {
            case Case::invalidConfiguration:
            case Case::directoryUnavailable:
            case Case::directoryNotDirectory:
            case Case::directoryOwnershipMismatch:
            case Case::directoryPermissionsMismatch: return {BootstrapState::of(BootstrapState::Case::storageUnavailable), std::nullopt};
            default: return {BootstrapState::of(BootstrapState::Case::recoveryEvidenceUnsafe), std::nullopt};
        }
    } catch (const std::exception&) {
        return {BootstrapState::of(BootstrapState::Case::recoveryEvidenceUnsafe), std::nullopt};
    }

    if (!journal && mode == DDCCIBrightnessRecoveryBootstrapMode::launchInspection) {
        return {BootstrapState::of(BootstrapState::Case::availableNotPrepared), std::nullopt};
    }

    Bytes key;
    try {
        key = keyStore.loadOrCreateKey(journal.has_value());
    } catch (const std::exception&) {
        return {BootstrapState::installationKeyUnavailable(journal.has_value()), std::nullopt};
    }

    DDCCIBrightnessRecoveryEnvironment environment{journal, store, std::move(key)};
    if (journal && !journal->entries.empty()) {
        return {BootstrapState::recoveryPending(static_cast<std::int64_t>(journal->entries.size())), std::move(environment)};
    }
    return {BootstrapState::of(BootstrapState::Case::ready), std::move(environment)};
}

}  // namespace zolvat
