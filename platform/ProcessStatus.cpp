#include "platform/ProcessStatus.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A process that started its child at most this long after it started itself (clock ticks).
constexpr std::uint64_t wrapperStartTicks = 100;
// Ancestors looked at beyond the parent, at most.
constexpr int wrapperDepth = 8;
// Children of a wrapper looked at, at most: a pipeline's few ends, a job started beside the session.
constexpr std::size_t wrapperChildren = 8;

// The processes `pid` started that run now, no more than `atMost` + 1 of them.
std::optional<std::vector<std::int32_t>> childrenOf(std::int32_t pid, std::size_t atMost) {
    // Each thread lists the children it made.
    std::error_code error;
    std::filesystem::directory_iterator threads("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return std::nullopt;
    std::vector<std::int32_t> children;
    for (const auto& thread : threads) {
        std::ifstream listed(thread.path() / "children");
        for (std::int32_t child = 0; children.size() <= atMost && listed >> child;) children.push_back(child);
        if (children.size() > atMost) break;
    }
    return children;
}

// The file a process runs, told apart from every other; none when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> executableOf(std::int32_t pid) {
    struct stat status {};
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

// Whether `ancestor` was started for `child` alone: it started `child` within a second of its own
// start, and no other child of its may be another session. A pipeline's other ends and a job
// started beside the session run programs of their own; a program starting sessions side by side
// runs several of one program, and a child it has only just forked still runs its own. A child
// whose program cannot be told counts as another session.
bool isWrapper(std::int32_t ancestor, const ProcessStatus& status, std::int32_t child, const ProcessStatus& childStatus) {
    if (childStatus.startTime < status.startTime || childStatus.startTime - status.startTime > wrapperStartTicks) {
        return false;
    }
    const std::optional<std::vector<std::int32_t>> children = childrenOf(ancestor, wrapperChildren);
    if (!children || children->size() > wrapperChildren) return false;
    const auto sessionProgram = executableOf(child);
    const auto ownProgram = executableOf(ancestor);
    for (std::int32_t other : *children) {
        if (other == child) continue;
        const auto program = executableOf(other);
        if (!sessionProgram || !ownProgram || !program || *program == *sessionProgram || *program == *ownProgram) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ProcessIdentity> launchingAncestor(std::int32_t pid) {
    std::int32_t child = pid;
    std::optional<ProcessStatus> childStatus = processStatus(pid);
    if (!childStatus) return std::nullopt;
    std::int32_t ancestor = childStatus->parent;
    std::optional<ProcessStatus> status = processStatus(ancestor);
    for (int depth = 0; status && depth < wrapperDepth && ancestor > 1; ++depth) {
        if (!isWrapper(ancestor, *status, child, *childStatus)) break;
        std::optional<ProcessStatus> above = processStatus(status->parent);
        if (!above) break;
        child = ancestor;
        ancestor = status->parent;
        childStatus = std::move(status);
        status = std::move(above);
    }
    if (!status) return std::nullopt;
    return ProcessIdentity{ancestor, status->startTime};
}

}  // namespace zolvat::platform
