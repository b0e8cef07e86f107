#pragma once

// What root can see of a peer process that hashing its executable cannot: code put into it from
// outside. A signed program started with a loader variable, run under a tracer or mapping code
// from a folder other than the system's libraries and its own bundle is not the program its
// signature vouches for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodeIdentityService.hpp"

namespace zolvat::platform {

// The path of one of a process's /proc entries ("/proc/<pid>/<entry>").
std::string procPath(std::int32_t pid, const char* entry);

// When the process started, in clock ticks after boot (field 22 of /proc/<pid>/stat); none when
// it cannot be read.
std::optional<std::uint64_t> processStartTime(std::int32_t pid);

class PeerProcessIntegrity {
public:
    using Finding = PeerProcessFinding;

    // `ownCodeFolders`: where the peer may map code besides the system's library folders and its
    // own executable (its bundle).
    explicit PeerProcessIntegrity(std::vector<std::filesystem::path> ownCodeFolders);

    // Reads the token's process in /proc; asked after looking, its start time shows that what was
    // read is that process's.
    Finding examine(const PeerAuditToken& token) const;

    // Whether an environment entry ("NAME=value") changes the code the loader maps.
    static bool isLoaderVariable(std::string_view entry);
    static const std::vector<std::filesystem::path>& systemLibraryFolders();

private:
    // `executable`: the file the process runs, whose signature the caller checks.
    bool isAllowedCodePath(std::string_view path, std::string_view executable) const;

    std::vector<std::filesystem::path> codeFolders_;
};

}  // namespace zolvat::platform
