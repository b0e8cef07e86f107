/*
 * Answers kernel questions by name from files and the machine's DMI data. Text from a file passes
 * one filter for length, encoding and stray bytes before it is used, and whatever cannot be read
 * or fails the filter becomes nullopt.
 */
#include "platform/KernelInfo.hpp"

#include <system_error>

#include "base/Files.hpp"
#include "base/Unicode.hpp"
#include "platform/BootIdentifier.hpp"
#include "platform/linux/DMIMachineModel.hpp"
#include "platform/linux/SystemIdentifier.hpp"

namespace zolvat::platform {

namespace {

// The platform's bound: a value and its terminator fit in 129 bytes.
constexpr std::size_t kMaximumValueBytes = 128;
// sysfs reports every attribute as one page long, whatever it holds.
constexpr std::size_t kMaximumFileBytes = 4096;

}  // namespace

std::optional<std::string> kernelStringFromFile(const std::filesystem::path& path) {
    std::string text;
    try {
        text = stringFromBytes(Files::readFile(path, kMaximumFileBytes));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // Drops one line end only: "abc\n" gives "abc", while "abc\n\n" keeps a newline.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The length is counted in bytes after the newline is gone, so 128 bytes pass and 129 do not.
    if (text.empty() || text.size() > kMaximumValueBytes || text.find('\0') != std::string::npos ||
        !Unicode::isValidUTF8(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> operatingSystemBuildFromFile(const std::filesystem::path& path) {
    auto release = kernelStringFromFile(path);
    if (!release) return std::nullopt;
    std::string build = SystemIdentifier::make(*release, SystemIdentifier::buildAlphabet);
    // Keeps the promise that a returned build is never empty.
    if (build.empty()) return std::nullopt;
    return build;
}

std::optional<std::string> kernelString(std::string_view name) {
    if (name == "hw.model") {
        auto model = DMIMachineModel::read();
        if (!model) return std::nullopt;
        return std::move(model->identifier);
    }
    if (name == "kern.osversion") return operatingSystemBuildFromFile();
    // Any other name is answered like a failed read.
    return std::nullopt;
}

std::optional<KernelBootTime> kernelBootTime() {
    auto seconds = bootTimeSecondsFromProcStat("/proc/stat");
    if (!seconds) return std::nullopt;
    // The source counts whole seconds, so the second member is zero.
    return KernelBootTime{*seconds, 0};
}

}  // namespace zolvat::platform
