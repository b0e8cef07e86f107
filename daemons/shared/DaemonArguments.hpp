#pragma once

// What a daemon's unit tells it on its command line, the one place besides its bundle a daemon
// takes anything from: the unit file is root's own, written when the suite was installed.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolvat {

struct DaemonArguments {
    static constexpr const char* socketFolderOption = "--socket-folder";
    static constexpr const char* applicationUserOption = "--application-user";

    // Where the daemons' sockets live; the system's folder unless the unit names another.
    std::filesystem::path socketFolder;
    // The user who installed the suite, whose application the hardware helper admits besides root.
    std::optional<uid_t> applicationUser;

    // Each option at most once with its value: an absolute folder, a decimal uid. Throws
    // std::invalid_argument for anything else, and for an option `allowed` does not hold.
    static DaemonArguments parse(const std::vector<std::string>& arguments, const std::vector<std::string>& allowed);
    static DaemonArguments parse(int argc, char** argv, const std::vector<std::string>& allowed);
};

}  // namespace zolvat
