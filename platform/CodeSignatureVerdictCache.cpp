#include "platform/CodeSignatureVerdictCache.hpp"

#include <algorithm>

#include "base/Clock.hpp"

namespace zolvat::platform {

namespace {
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}
}  // namespace

ExecutableFileVersion ExecutableFileVersion::of(const struct stat& status) {
    return ExecutableFileVersion{status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
                                 nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<CodeSigningInformation> CodeSignatureVerdictCache::verdict(const ExecutableFileVersion& file,
                                                                         const Bytes& signatureFile) const {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.file == file && entry.signatureFile == signatureFile;
    });
    if (found == entries_.end()) return std::nullopt;
    return found->verdict;
}

void CodeSignatureVerdictCache::remember(const ExecutableFileVersion& file, const Bytes& signatureFile,
                                         const CodeSigningInformation& verdict) {
    const double settledBefore = clock_.now().timeIntervalSince1970() - static_cast<double>(settlingTime.count());
    if (static_cast<double>(file.changeNanoseconds) / 1e9 > settledBefore) return;
    std::lock_guard guard(lock_);
    // One entry per file: a newer signature of the same file version replaces the older verdict.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.file == file; });
    if (entries_.size() >= capacity) entries_.pop_front();
    entries_.push_back(Entry{file, signatureFile, verdict});
}

}  // namespace zolvat::platform
