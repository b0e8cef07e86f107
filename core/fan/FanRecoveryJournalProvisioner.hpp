#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// The system call that failed while provisioning.
enum class FanRecoveryJournalProvisioningStage {
    openAnchor,  // declared for completeness; a failed anchor open is `anchorUnavailable`
    inspectAnchor,
    createComponent,
    openComponent,
    inspectComponent,
    setOwnership,
    setPermissions,
    synchronizeComponent,
    synchronizeParent,
};

ZOLVAT_DECLARE_ENUM_TEXT(FanRecoveryJournalProvisioningStage)

class FanRecoveryJournalProvisioningError : public CaseError<FanRecoveryJournalProvisioningError> {
public:
    ZOLVAT_ERROR_CASES(
        ioFailure,
        invalidConfiguration,
        anchorUnavailable,
        anchorNotDirectory,
        anchorOwnershipMismatch,
        anchorPermissionsUnsafe,
        componentNotDirectory,
        componentOwnershipMismatch,
        componentPermissionsMismatch)

    using CaseError::CaseError;
    static FanRecoveryJournalProvisioningError ioFailure(FanRecoveryJournalProvisioningStage stage);

    // Present for `ioFailure` only.
    std::optional<FanRecoveryJournalProvisioningStage> stage() const { return stage_; }

    bool operator==(const FanRecoveryJournalProvisioningError&) const = default;

private:
    FanRecoveryJournalProvisioningError(Case kind, std::optional<FanRecoveryJournalProvisioningStage> stage);

    std::optional<FanRecoveryJournalProvisioningStage> stage_;
};

// Creates, or verifies, a short chain of owner-only folders (exactly 0700, of the expected owner
// and group) below an existing anchor that no link leads to. After the anchor every step works on
// descriptors, so no component can be swapped for a link between its check and its use, and each
// new folder reaches the disk with its parent before the next is made. Existing folders are
// judged, never repaired. The system's one secure folder maker, despite its name.
class FanRecoveryJournalProvisioner {
public:
    FanRecoveryJournalProvisioner(std::filesystem::path anchorURL, std::vector<std::string> components,
                                  std::uint32_t expectedOwnerUID, std::uint32_t expectedOwnerGID);

    // The fan guardian's configuration: root's application data folder, "/var/lib/zolvat/Guardian"
    // on Linux (lower case, as Linux names its folders under /var/lib).
    static const std::filesystem::path& defaultAnchorURL();
    static const std::vector<std::string>& defaultComponents();

    const std::filesystem::path& anchorURL() const { return anchorURL_; }
    const std::vector<std::string>& components() const { return components_; }
    std::uint32_t expectedOwnerUID() const { return expectedOwnerUID_; }
    std::uint32_t expectedOwnerGID() const { return expectedOwnerGID_; }

    // Throws FanRecoveryJournalProvisioningError; a second call on a made chain changes nothing.
    void provision() const;

    bool operator==(const FanRecoveryJournalProvisioner&) const = default;

private:
    std::filesystem::path anchorURL_;
    std::vector<std::string> components_;
    std::uint32_t expectedOwnerUID_;
    std::uint32_t expectedOwnerGID_;
};

}  // namespace zolvat
