#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Keychain.hpp"

namespace zolvat::platform {

// The keychain on Linux: one 0600 file per item in an owner-only folder. The file's name is a
// digest of service and account, so no attribute ever becomes part of a path. A folder or file
// that another user could read or replace is refused, never used; failures answer ioError, and no
// status or error carries a secret.
class OwnerOnlyFileKeychain : public Keychain {
public:
    // "Zolvat/Keychain" under an Application Support folder.
    static std::filesystem::path folderIn(const std::filesystem::path& applicationSupportDirectory);

    // The keychain in that folder under the Application Support folder; without one (no home)
    // a keychain that is unavailable: secrets never go to a folder other users share.
    static std::unique_ptr<Keychain> makeIn(const std::optional<std::filesystem::path>& applicationSupportDirectory);

    explicit OwnerOnlyFileKeychain(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    KeychainStorage storage() const override { return KeychainStorage::ownerOnlyFiles; }

    KeychainStatus copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) override;
    KeychainStatus updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) override;
    KeychainStatus add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                       KeychainAccessibility accessibility) override;
    KeychainStatus remove(const KeychainGenericPasswordQuery& query) override;
    // Which file or folder was refused as not owner-only, and what makes it so.
    std::optional<std::string> lastFailureDetail() const override;

private:
    // Runs an operation, answering its failures with a status and keeping a refusal's words.
    template <class Operation>
    KeychainStatus guarded(Operation operation);

    std::filesystem::path folder_;
    mutable std::mutex failureLock_;
    std::optional<std::string> lastFailure_;
};

}  // namespace zolvat::platform
