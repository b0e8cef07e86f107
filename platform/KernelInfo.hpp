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

// "hw.model" (the model identifier made from the firmware's DMI names: DMIMachineModel) or
// "kern.osversion" (the kernel release); none for
// another name or a value that cannot be read, is empty, longer than 128 bytes, holds a NUL or
// is not UTF-8.
std::optional<std::string> kernelString(std::string_view name);

// The same rules over a file holding the value, a final newline dropped.
std::optional<std::string> kernelStringFromFile(const std::filesystem::path& path);

// Whole seconds on Linux: the microseconds are always 0.
std::optional<KernelBootTime> kernelBootTime();

}  // namespace zolvat::platform
