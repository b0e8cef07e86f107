/*
 * Creates a short chain of private directories below an existing anchor, or confirms that those
 * already there match. The configuration is checked before the file system is touched. The walk
 * then goes down one level at a time, holding the parent open and resolving each name relative to
 * it, so renaming a directory on the path does not redirect later steps. New directories get their
 * owner and mode and are synced; existing ones are inspected but not repaired. A failure throws
 * and leaves the levels already made in place, where the next run inspects them as existing.
 */
#include "core/fan/FanRecoveryJournalProvisioner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/Files.hpp"

namespace zolvat {

namespace {

using ProvisioningStage = FanRecoveryJournalProvisioningStage;
using ProvisioningError = FanRecoveryJournalProvisioningError;

constexpr std::array<std::string_view, 9> kProvisioningStageNames{
    "openAnchor",     "inspectAnchor",  "createComponent",      "openComponent",     "inspectComponent",
    "setOwnership",   "setPermissions", "synchronizeComponent", "synchronizeParent",
};

constexpr std::size_t kMaximumComponents = 4;
constexpr std::size_t kMaximumComponentBytes = 64;
constexpr mode_t kComponentMode = 0700;

// The ranges are spelled out so that the locale plays no part. A slash is not among them, so one
// component cannot span several levels.
bool isComponentByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

void checkConfiguration(const std::filesystem::path& anchor, const std::vector<std::string>& components) {
    const std::string& path = anchor.native();
    // The anchor must be absolute, so the working directory has no influence, and it may not be
    // the root itself.
    if (path.empty() || path.front() != '/' || path == "/")
        throw ProvisioningError(ProvisioningError::Case::invalidConfiguration);
    if (components.empty() || components.size() > kMaximumComponents)
        throw ProvisioningError(ProvisioningError::Case::invalidConfiguration);
    // Collects the names in lower case: "Guardian" and "guardian" leave one entry for two
    // components and are refused, as are exact repeats.
    std::set<std::string> lowerCased;
    for (const auto& component : components) {
        // The alphabet leaves out ".", so "." and ".." fail here as well.
        if (component.empty() || component.size() > kMaximumComponentBytes ||
            !std::all_of(component.begin(), component.end(), isComponentByte))
            throw ProvisioningError(ProvisioningError::Case::invalidConfiguration);
        std::string lower = component;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
        lowerCased.insert(std::move(lower));
    }
    // Names that differ only in case would meet on a case-insensitive volume.
    if (lowerCased.size() != components.size()) throw ProvisioningError(ProvisioningError::Case::invalidConfiguration);
}

// The stage tells the caller whether the anchor or a component could not be read.
Files::FileStatus inspect(int fd, ProvisioningStage stage) {
    try {
        return Files::descriptorStatus(fd, {});
    } catch (const std::system_error&) {
        throw ProvisioningError::ioFailure(stage);
    }
}

// Type, ownership and mode are tested in that order, and the first mismatch decides the error.
void inspectComponent(int fd, std::uint32_t uid, std::uint32_t gid) {
    const Files::FileStatus status = inspect(fd, ProvisioningStage::inspectComponent);
    if (status.type != Files::FileType::directory) throw ProvisioningError(ProvisioningError::Case::componentNotDirectory);
    if (status.ownerUserID != uid || status.groupID != gid)
        throw ProvisioningError(ProvisioningError::Case::componentOwnershipMismatch);
    // Set-id and sticky bits lie outside the judged mask.
    if ((status.permissionBits & 0777) != kComponentMode)
        throw ProvisioningError(ProvisioningError::Case::componentPermissionsMismatch);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryJournalProvisioningStage, kProvisioningStageNames)

FanRecoveryJournalProvisioningError::FanRecoveryJournalProvisioningError(Case kind, std::optional<ProvisioningStage> stage)
    : CaseError(kind, stage ? caseText(kind, toString(*stage)) : caseText(kind)), stage_(stage) {}

FanRecoveryJournalProvisioningError FanRecoveryJournalProvisioningError::ioFailure(ProvisioningStage stage) {
    return FanRecoveryJournalProvisioningError(Case::ioFailure, stage);
}

FanRecoveryJournalProvisioner::FanRecoveryJournalProvisioner(std::filesystem::path anchorURL, std::vector<std::string> components,
                                                             std::uint32_t expectedOwnerUID, std::uint32_t expectedOwnerGID)
    : anchorURL_(std::move(anchorURL)),
      components_(std::move(components)),
      expectedOwnerUID_(expectedOwnerUID),
      expectedOwnerGID_(expectedOwnerGID) {}

const std::filesystem::path& FanRecoveryJournalProvisioner::defaultAnchorURL() {
    static const std::filesystem::path anchor = "/var/lib";
    return anchor;
}

// With the default anchor these give /var/lib/zolvat/Guardian.
const std::vector<std::string>& FanRecoveryJournalProvisioner::defaultComponents() {
    static const std::vector<std::string> components{"zolvat", "Guardian"};
    return components;
}

void FanRecoveryJournalProvisioner::provision() const {
    checkConfiguration(anchorURL_, components_);

    Files::FileDescriptor parent;
    try {
        parent = Files::openDirectoryRefusingLinks(anchorURL_);
    } catch (const std::system_error&) {
        throw ProvisioningError(ProvisioningError::Case::anchorUnavailable);
    }
    // Judged through the open descriptor, not the path, so the directory checked is the one that
    // mkdirat uses below.
    const Files::FileStatus anchor = inspect(parent.get(), ProvisioningStage::inspectAnchor);
    if (anchor.type != Files::FileType::directory) throw ProvisioningError(ProvisioningError::Case::anchorNotDirectory);
    if (anchor.ownerUserID != expectedOwnerUID_) throw ProvisioningError(ProvisioningError::Case::anchorOwnershipMismatch);
    // Anyone able to write in the anchor could rename or replace the first component. Mode 0755
    // passes, 0775 is refused.
    if ((anchor.permissionBits & (S_IWGRP | S_IWOTH)) != 0)
        throw ProvisioningError(ProvisioningError::Case::anchorPermissionsUnsafe);

    for (const auto& component : components_) {
        bool created = true;
        // Creating first and reading EEXIST leaves no gap between a test for existence and the
        // creation. EEXIST also comes back for a file or a link, so the open and the inspection
        // below still have to decide.
        if (::mkdirat(parent.get(), component.c_str(), kComponentMode) != 0) {
            if (errno != EEXIST) throw ProvisioningError::ioFailure(ProvisioningStage::createComponent);
            created = false;
        }
        // A symbolic link or a plain file under this name makes the open fail, which is reported
        // as openComponent.
        Files::FileDescriptor current(::openat(parent.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!current.isOpen()) throw ProvisioningError::ioFailure(ProvisioningStage::openComponent);

        if (created) {
            // Owner and mode are set through the descriptor, so they land on the directory just
            // opened even if its name has since been moved.
            if (::fchown(current.get(), expectedOwnerUID_, expectedOwnerGID_) != 0)
                throw ProvisioningError::ioFailure(ProvisioningStage::setOwnership);
            // Exactly 0700 whatever the umask took away.
            if (::fchmod(current.get(), kComponentMode) != 0) throw ProvisioningError::ioFailure(ProvisioningStage::setPermissions);
            // Reads the attributes back, since a file system may not keep the owner or mode it was
            // given.
            inspectComponent(current.get(), expectedOwnerUID_, expectedOwnerGID_);
            // The first sync covers the directory itself, the second the parent's entry for it;
            // without the second, the new name could be lost in a crash.
            if (::fsync(current.get()) != 0) throw ProvisioningError::ioFailure(ProvisioningStage::synchronizeComponent);
            if (::fsync(parent.get()) != 0) throw ProvisioningError::ioFailure(ProvisioningStage::synchronizeParent);
        } else {
            inspectComponent(current.get(), expectedOwnerUID_, expectedOwnerGID_);
        }
        // The level just checked becomes the parent for the next name.
        parent = std::move(current);
    }
}

}  // namespace zolvat
