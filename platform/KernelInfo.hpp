#pragma once

// The kernel's named values that the fan guardian binds its decisions to. The platform names them
// "hw.model", "kern.osversion" and "kern.boottime"; Linux keeps the equivalents in /sys and /proc.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat::platform {

struct KernelBootTime {
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
};

inline constexpr const char* kernelReleaseFile = "/proc/sys/kernel/osrelease";

// "hw.model" (the model identifier made from the firmware's DMI names: DMIMachineModel) or
// "kern.osversion" (the operating-system build made from the kernel release); none for
// another name or a value that cannot be read, is empty, longer than 128 bytes, holds a NUL or
// is not UTF-8.
std::optional<std::string> kernelString(std::string_view name);

// The same rules over a file holding the value, a final newline dropped.
std::optional<std::string> kernelStringFromFile(const std::filesystem::path& path);

// The operating-system build of a file holding the kernel release. Distributions name releases
// with bytes a build identifier refuses ("6.12.38+deb13-amd64", "6.8.0-rc1+") or longer than 32
// bytes (WSL2's "5.15.153.1-microsoft-standard-WSL2"); the release is made into one by the rule
// the model identifier follows (SystemIdentifier's build alphabet), and a release that already is
// one stands unchanged, as the receipts made on it name it. None when no build can be made.
std::optional<std::string> operatingSystemBuildFromFile(const std::filesystem::path& path = kernelReleaseFile);

// Whole seconds on Linux: the microseconds are always 0.
std::optional<KernelBootTime> kernelBootTime();

}  // namespace zolvat::platform
