#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat::platform {

// A name for this machine that other machines on a network can tell apart from theirs, without
// showing the machine's own identifier: "zolvat-" and 12 hexadecimal digits of a digest of
// `purpose` and the systemd machine identifier (/etc/machine-id). Nothing when there is none.
std::optional<std::string> derivedMachineIdentifier(std::string_view purpose,
                                                    const std::filesystem::path& machineIDFile = "/etc/machine-id");

}  // namespace zolvat::platform
