#include "platform/PeerProcessIntegrity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <string>

#include "base/Files.hpp"
#include "platform/ProcessStatus.hpp"

namespace zolvat::platform {

namespace {

using Files::FileDescriptor;
using Finding = PeerProcessIntegrity::Finding;

// A record longer than this is judged by its beginning: an environment entry by its name, a map
// line by its fields and a path no longer than the system allows.
constexpr std::size_t recordPrefixLimit = 8192;

// Hands each `separator`-ended record of a /proc file to `visit` (at most its first
// recordPrefixLimit bytes) until `visit` answers false. False when the file cannot be read through.
bool forEachRecord(const std::string& path, char separator, const std::function<bool(std::string_view)>& visit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) return false;
    std::string record;
    bool overlong = false;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        for (std::string_view rest(buffer.data(), static_cast<std::size_t>(count)); !rest.empty();) {
            const std::size_t end = rest.find(separator);
            const std::string_view part = rest.substr(0, end);
            if (!overlong) {
                record.append(part.substr(0, recordPrefixLimit - std::min(record.size(), recordPrefixLimit)));
                overlong = record.size() >= recordPrefixLimit;
            }
            if (end == std::string_view::npos) break;
            if (!visit(record)) return true;
            record.clear();
            overlong = false;
            rest.remove_prefix(end + 1);
        }
    }
    if (!record.empty()) visit(record);
    return true;
}

bool isTraced(std::int32_t pid, bool& readable) {
    bool traced = false;
    bool seen = false;
    readable = forEachRecord(procPath(pid, "status"), '\n', [&](std::string_view line) {
        constexpr std::string_view key = "TracerPid:";
        if (!line.starts_with(key)) return true;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        std::int64_t tracer = -1;
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), tracer);
        seen = error == std::errc() && end == line.data() + line.size();
        traced = !seen || tracer != 0;
        return false;
    });
    readable = readable && seen;
    return traced;
}

// The path of an executable mapping in a line of /proc/<pid>/maps ("" for none, such as
// anonymous memory or the kernel's [vdso]); none when the line is not executable.
std::optional<std::string_view> executableMappingPath(std::string_view line) {
    // address perms offset dev inode [path]
    std::string_view fields = line;
    std::string_view permissions;
    for (int field = 0; field < 5; ++field) {
        const std::size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        fields.remove_prefix(start);
        const std::size_t end = fields.find(' ');
        if (field == 1) permissions = fields.substr(0, end);
        if (end == std::string_view::npos) {
            fields = {};
            break;
        }
        fields.remove_prefix(end);
    }
    if (permissions.size() < 3 || permissions[2] != 'x') return std::nullopt;
    const std::size_t start = fields.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view() : fields.substr(start);
}

}  // namespace

std::string procPath(std::int32_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

std::optional<std::uint64_t> processStartTime(std::int32_t pid) {
    std::optional<ProcessStatus> status = processStatus(pid);
    if (!status) return std::nullopt;
    return status->startTime;
}

PeerProcessIntegrity::PeerProcessIntegrity(std::vector<std::filesystem::path> ownCodeFolders) {
    // The kernel names mapped files by their resolved paths.
    for (const auto& folders : {systemLibraryFolders(), ownCodeFolders}) {
        for (const auto& folder : folders) {
            std::error_code error;
            auto resolved = std::filesystem::weakly_canonical(folder, error);
            codeFolders_.push_back(error ? folder.lexically_normal() : resolved);
        }
    }
}

const std::vector<std::filesystem::path>& PeerProcessIntegrity::systemLibraryFolders() {
    // Where the loader and the system's packages put shared code; only root writes there.
    static const std::vector<std::filesystem::path> folders = {"/usr/lib",   "/usr/lib32", "/usr/lib64",
                                                               "/usr/libx32", "/lib",      "/lib32",
                                                               "/lib64",     "/libx32",    "/usr/local/lib"};
    return folders;
}

bool PeerProcessIntegrity::isLoaderVariable(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    // Every LD_ variable is the dynamic loader's; these two make the C library load code too.
    return name.starts_with("LD_") || name == "GCONV_PATH" || name == "GLIBC_TUNABLES";
}

bool PeerProcessIntegrity::isAllowedCodePath(std::string_view path, std::string_view executable) const {
    if (path.empty() || path.front() != '/') return true;  // anonymous memory and the kernel's own pages
    if (path == executable) return true;
    const std::filesystem::path mapped(path);
    for (const auto& folder : codeFolders_) {
        auto [folderEnd, mappedAt] = std::mismatch(folder.begin(), folder.end(), mapped.begin(), mapped.end());
        if (folderEnd == folder.end() && mappedAt != mapped.end()) return true;
    }
    return false;
}

PeerProcessIntegrity::Finding PeerProcessIntegrity::examine(const PeerAuditToken& token) const {
    if (token.pid <= 0) return Finding::unavailable;
    Finding finding = Finding::intact;
    bool readable = forEachRecord(procPath(token.pid, "environ"), '\0', [&](std::string_view entry) {
        if (isLoaderVariable(entry)) finding = Finding::loaderVariable;
        return finding == Finding::intact;
    });
    if (readable && finding == Finding::intact) {
        bool statusReadable = false;
        if (isTraced(token.pid, statusReadable)) finding = Finding::traced;
        readable = statusReadable;
    }
    std::error_code linkError;
    const std::string executable = std::filesystem::read_symlink(procPath(token.pid, "exe"), linkError).string();
    if (linkError) readable = false;
    if (readable && finding == Finding::intact) {
        readable = forEachRecord(procPath(token.pid, "maps"), '\n', [&](std::string_view line) {
            const auto path = executableMappingPath(line);
            if (path && !isAllowedCodePath(*path, executable)) finding = Finding::foreignCode;
            return finding == Finding::intact;
        });
    }
    if (!readable || processStartTime(token.pid) != token.startTime) return Finding::unavailable;
    return finding;
}

}  // namespace zolvat::platform
