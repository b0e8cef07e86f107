#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "core/brightness/DDCCIBrightnessInstallationKeyStore.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryStore.hpp"

namespace zolvat {

enum class DDCCIBrightnessRecoveryBootstrapMode { launchInspection, prepareForControl };

struct DDCCIBrightnessRecoveryBootstrapState {
    // waitingForInstallationKey: the journal is read and its key is being asked of a keychain that
    // may be waiting for the person (to unlock it); control stays locked meanwhile.
    enum class Case {
        recoveryPending,
        installationKeyUnavailable,
        availableNotPrepared,
        ready,
        storageUnavailable,
        recoveryEvidenceUnsafe,
        waitingForInstallationKey
    };

    Case kind = Case::storageUnavailable;
    // recoveryPending: the number of entries.
    std::int64_t pendingEntries = 0;
    // installationKeyUnavailable: whether a journal was present.
    bool recoveryEvidenceExists = false;

    static DDCCIBrightnessRecoveryBootstrapState of(Case kind) { return {kind, 0, false}; }
    static DDCCIBrightnessRecoveryBootstrapState recoveryPending(std::int64_t entries) { return {Case::recoveryPending, entries, false}; }
    static DDCCIBrightnessRecoveryBootstrapState installationKeyUnavailable(bool evidence) {
        return {Case::installationKeyUnavailable, 0, evidence};
    }
    bool operator==(const DDCCIBrightnessRecoveryBootstrapState&) const = default;
};

// What DDC/CI recovery works with: the journal as last loaded, its store and the installation key.
struct DDCCIBrightnessRecoveryEnvironment {
    std::optional<DDCCIBrightnessRecoveryJournal> journal;
    DDCCIBrightnessRecoveryStore store;
    Bytes installationKey;

    std::optional<std::string> displayIdentity(std::uint32_t vendorID, std::uint32_t productID, std::uint32_t serialNumber) const;
    std::optional<DDCCIBrightnessRecoveryJournal> loadJournal(Date now) const;
    DDCCIBrightnessRecoveryEnvironment reloaded(Date now) const;
    // The store's replace; the environment itself keeps its journal.
    void replaceJournal(const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                        const std::optional<DDCCIBrightnessRecoveryJournal>& expected, Date now) const;
};

struct DDCCIBrightnessRecoveryBootstrapOutcome {
    DDCCIBrightnessRecoveryBootstrapState state;
    // Present exactly for recoveryPending and ready.
    std::optional<DDCCIBrightnessRecoveryEnvironment> environment;
};

// What the journal's inspection leaves to the installation key's read: the store and the journal
// as loaded.
struct DDCCIBrightnessRecoveryKeyRequest {
    DDCCIBrightnessRecoveryStore store;
    std::optional<DDCCIBrightnessRecoveryJournal> journal;

    // The outcome of a key read that failed or never answered: the key is unavailable, never
    // taken for none.
    DDCCIBrightnessRecoveryBootstrapOutcome keyUnavailable() const;
};

// Gathers the journal, its store and the installation key once, in a fixed order, and says
// whether recovery is possible, pending, or why nothing can be done. Never throws.
//
// `run()` is `inspectJournal()` and then, where the key is needed, `readKey()`. The first makes
// only file calls; the second may wait for the keychain (an unlock prompt), so a caller on the
// main loop runs it elsewhere.
struct DDCCIBrightnessRecoveryBootstrap {
    DDCCIBrightnessRecoveryProvisioner provisioner;
    DDCCIBrightnessInstallationKeyStore keyStore;
    std::uint32_t expectedOwnerUID = 0;
    std::uint32_t expectedOwnerGID = 0;

    // The journal folder "Zolvat-DDC-Recovery" under `anchorURL`; the key in `keychain`.
    DDCCIBrightnessRecoveryBootstrap(const std::filesystem::path& anchorURL, std::uint32_t expectedOwnerUID,
                                     std::uint32_t expectedOwnerGID, platform::Keychain& keychain);

    DDCCIBrightnessRecoveryBootstrapOutcome run(DDCCIBrightnessRecoveryBootstrapMode mode, Date now) const;
    // The outcome where the journal decides it, or what the key's read needs.
    std::variant<DDCCIBrightnessRecoveryBootstrapOutcome, DDCCIBrightnessRecoveryKeyRequest> inspectJournal(
        DDCCIBrightnessRecoveryBootstrapMode mode, Date now) const;
    DDCCIBrightnessRecoveryBootstrapOutcome readKey(const DDCCIBrightnessRecoveryKeyRequest& request) const;
};

}  // namespace zolvat
