#include "platform/ProcessStatus.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/Files.hpp"

namespace zolvat::platform {

namespace {

template <typename Number>
bool readNumber(std::string_view text, Number& number) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcessStatus> processStatus(std::int32_t pid) {
    Files::FileDescriptor fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) return std::nullopt;
    char buffer[4096];
    std::size_t filled = 0;
    while (filled < sizeof buffer) {
        ssize_t count = ::read(fd.get(), buffer + filled, sizeof buffer - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
        // The kernel hands the whole line to one read large enough for it.
        if (buffer[filled - 1] == '\n') break;
    }
    std::string_view text(buffer, filled);
    // The command name in parentheses may hold spaces and parentheses of its own.
    std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    text.remove_prefix(close + 1);
    // After the name: state is field 3, the parent field 4, user and system time fields 14 and 15,
    // the start time field 22.
    ProcessStatus status;
    std::uint64_t userTicks = 0;
    std::uint64_t systemTicks = 0;
    for (int field = 3; field <= 22; ++field) {
        std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        text.remove_prefix(start);
        std::string_view value = text.substr(0, text.find(' '));
        text.remove_prefix(value.size());
        bool read = true;
        switch (field) {
            case 3: status.state = value.size() == 1 ? value[0] : '?'; break;
            case 4: read = readNumber(value, status.parent); break;
            case 14: read = readNumber(value, userTicks); break;
            case 15: read = readNumber(value, systemTicks); break;
            case 22: read = readNumber(value, status.startTime); break;
            default: break;
        }
        if (!read) return std::nullopt;
    }
    status.processorTicks = userTicks + systemTicks;
    return status;
}

namespace {

// A process that started its only child at most this long after it started itself (clock ticks).
constexpr std::uint64_t wrapperStartTicks = 100;
// Ancestors looked at beyond the parent, at most.
constexpr int wrapperDepth = 8;

// How many children the process has now, counting no further than `atMost`.
std::optional<std::size_t> childCount(std::int32_t pid, std::size_t atMost) {
    // Each thread lists the children it made.
    std::error_code error;
    std::filesystem::directory_iterator threads("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return std::nullopt;
    std::size_t children = 0;
    for (const auto& thread : threads) {
        std::ifstream listed(thread.path() / "children");
        for (std::int32_t child = 0; children < atMost && listed >> child;) ++children;
        if (children >= atMost) break;
    }
    return children;
}

}  // namespace

std::optional<ProcessIdentity> launchingAncestor(std::int32_t pid) {
    std::optional<ProcessStatus> child = processStatus(pid);
    if (!child) return std::nullopt;
    std::int32_t ancestor = child->parent;
    std::optional<ProcessStatus> status = processStatus(ancestor);
    for (int depth = 0; status && depth < wrapperDepth && ancestor > 1; ++depth) {
        const bool startedForTheChild =
            child->startTime >= status->startTime && child->startTime - status->startTime <= wrapperStartTicks;
        if (!startedForTheChild || childCount(ancestor, 2) != std::size_t{1}) break;
        std::optional<ProcessStatus> above = processStatus(status->parent);
        if (!above) break;
        ancestor = status->parent;
        child = std::move(status);
        status = std::move(above);
    }
    if (!status) return std::nullopt;
    return ProcessIdentity{ancestor, status->startTime};
}

}  // namespace zolvat::platform
