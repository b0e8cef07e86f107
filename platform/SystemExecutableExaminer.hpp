#pragma once

// What the system can vouch for about one of its own executables before a privileged program
// runs it: the directory entry as it stands (a final link not followed), whether the system
// protects the file, and the platform vendor's code signature.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat::platform {

struct SystemExecutableFileStatus {
    std::uint64_t deviceIdentifier = 0;
    std::uint64_t inodeNumber = 0;
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t statusChangeSeconds = 0;
    std::int64_t statusChangeNanoseconds = 0;
    std::uint32_t mode = 0;  // type and permission bits
    std::uint32_t ownerUserID = 0;
    bool systemRestricted = false;  // the system forbids changing the file, even to its owner

    bool operator==(const SystemExecutableFileStatus&) const = default;
};

class SystemExecutableExaminer {
public:
    virtual ~SystemExecutableExaminer() = default;

    // The entry's status, a final symbolic link not followed. Throws std::system_error (an absent
    // file as std::errc::no_such_file_or_directory).
    virtual SystemExecutableFileStatus fileStatus(const std::filesystem::path& path) const = 0;
    // The path with every link resolved and "." and ".." folded; a part that cannot be resolved
    // stays as written.
    virtual std::filesystem::path canonicalPath(const std::filesystem::path& path) const = 0;
    // The identifier of the vendor's signature on the file; none when unsigned or unreadable.
    virtual std::optional<std::string> signingIdentifier(const std::filesystem::path& path) const = 0;
    // Whether the vendor itself signed the file as `identifier`, checked strictly.
    virtual bool satisfiesPlatformRequirement(const std::filesystem::path& path, std::string_view identifier) const = 0;
};

}  // namespace zolvat::platform
