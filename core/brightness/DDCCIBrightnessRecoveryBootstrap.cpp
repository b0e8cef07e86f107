/*
 * Brings up brightness recovery step by step: provision the journal folder, load the journal, then
 * read or create the installation key, ending at the first step that settles the outcome.
 * inspectJournal() does the file work and returns either a final outcome or a request holding the
 * store and journal, which readKey() turns into an environment. Standard exceptions in these steps
 * become states. The environment's own loads and replacements have no such handling, so exceptions
 * from the store reach their caller.
 */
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

// Reads the file again but carries the key over, so no second keychain access is needed. The
// object it is called on stays as it was.
DDCCIBrightnessRecoveryEnvironment DDCCIBrightnessRecoveryEnvironment::reloaded(Date now) const {
    return DDCCIBrightnessRecoveryEnvironment{store.load(now), store, installationKey};
}

// After this call the journal member still holds the earlier content; use reloaded() to get an
// environment that matches the store.
void DDCCIBrightnessRecoveryEnvironment::replaceJournal(const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                                                        const std::optional<DDCCIBrightnessRecoveryJournal>& expected,
                                                        Date now) const {
    store.replace(replacement, expected, now);
}

// Inside the initialisers the owner names mean the parameters. That matters for the provisioner,
// which is initialised before the members of the same names.
DDCCIBrightnessRecoveryBootstrap::DDCCIBrightnessRecoveryBootstrap(const std::filesystem::path& anchorURL,
                                                                   std::uint32_t expectedOwnerUID,
                                                                   std::uint32_t expectedOwnerGID,
                                                                   platform::Keychain& keychain)
    : provisioner{anchorURL, {DDCCIBrightnessRecoveryProvisioner::defaultComponent}, expectedOwnerUID, expectedOwnerGID},
      keyStore(DDCCIBrightnessInstallationKeyStore::make(keychain)),
      expectedOwnerUID(expectedOwnerUID),
      expectedOwnerGID(expectedOwnerGID) {}

// A loaded journal counts as evidence even when its entry list is empty.
DDCCIBrightnessRecoveryBootstrapOutcome DDCCIBrightnessRecoveryKeyRequest::keyUnavailable() const {
    return {BootstrapState::installationKeyUnavailable(journal.has_value()), std::nullopt};
}

DDCCIBrightnessRecoveryBootstrapOutcome DDCCIBrightnessRecoveryBootstrap::run(DDCCIBrightnessRecoveryBootstrapMode mode,
                                                                              Date now) const {
    auto inspection = inspectJournal(mode, now);
    // The pointer leads into `inspection`, which therefore has to stay alive and unmoved until
    // readKey() returns.
    if (auto* request = std::get_if<DDCCIBrightnessRecoveryKeyRequest>(&inspection)) return readKey(*request);
    return std::get<DDCCIBrightnessRecoveryBootstrapOutcome>(std::move(inspection));
}

std::variant<DDCCIBrightnessRecoveryBootstrapOutcome, DDCCIBrightnessRecoveryKeyRequest>
DDCCIBrightnessRecoveryBootstrap::inspectJournal(DDCCIBrightnessRecoveryBootstrapMode mode, Date now) const {
    using Outcome = DDCCIBrightnessRecoveryBootstrapOutcome;
    std::filesystem::path directory;
    try {
        // Comes first because the store is built on the returned folder. No journal has been
        // looked at yet, so a failure here says nothing about evidence.
        directory = provisioner.provision();
    } catch (const std::exception&) {
        return Outcome{BootstrapState::of(BootstrapState::Case::storageUnavailable), std::nullopt};
    }
    const DDCCIBrightnessRecoveryStore store{directory, DDCCIBrightnessRecoveryStore::defaultFileName, expectedOwnerUID,
                                             expectedOwnerGID};

    std::optional<DDCCIBrightnessRecoveryJournal> journal;
    try {
        journal = store.load(now);
    } catch (const DDCCIBrightnessRecoveryStoreError& error) {
        using Case = DDCCIBrightnessRecoveryStoreError::Case;
        // The five listed cases mean the folder cannot be used. Every other kind, including one
        // added later, falls to the default and is reported as unsafe evidence, not as a missing
        // journal.
        switch (error.kind()) {
            case Case::invalidConfiguration:
            case Case::directoryUnavailable:
            case Case::directoryNotDirectory:
            case Case::directoryOwnershipMismatch:
            case Case::directoryPermissionsMismatch: return Outcome{BootstrapState::of(BootstrapState::Case::storageUnavailable), std::nullopt};
            default: return Outcome{BootstrapState::of(BootstrapState::Case::recoveryEvidenceUnsafe), std::nullopt};
        }
    } catch (const std::exception&) {
        return Outcome{BootstrapState::of(BootstrapState::Case::recoveryEvidenceUnsafe), std::nullopt};
    }

    // A launch without a journal ends here and leaves the keychain untouched. A journal, even an
    // empty one, goes on to the key in either mode, and so does prepareForControl without a
    // journal.
    if (!journal && mode == DDCCIBrightnessRecoveryBootstrapMode::launchInspection) {
        return Outcome{BootstrapState::of(BootstrapState::Case::availableNotPrepared), std::nullopt};
    }
    return DDCCIBrightnessRecoveryKeyRequest{store, std::move(journal)};
}

DDCCIBrightnessRecoveryBootstrapOutcome DDCCIBrightnessRecoveryBootstrap::readKey(const DDCCIBrightnessRecoveryKeyRequest& request) const {
    Bytes key;
    try {
        // The key store is told whether a journal exists because stored identities depend on the
        // key: a new key would give different HMACs, and no existing entry could be matched to its
        // display.
        key = keyStore.loadOrCreateKey(request.journal.has_value());
    } catch (const std::exception&) {
        return request.keyUnavailable();
    }

    DDCCIBrightnessRecoveryEnvironment environment{request.journal, request.store, std::move(key)};
    // A journal without entries is ready, just like no journal; one with three entries gives
    // recoveryPending(3).
    if (request.journal && !request.journal->entries.empty()) {
        return {BootstrapState::recoveryPending(static_cast<std::int64_t>(request.journal->entries.size())), std::move(environment)};
    }
    return {BootstrapState::of(BootstrapState::Case::ready), std::move(environment)};
}

}  // namespace zolvat
