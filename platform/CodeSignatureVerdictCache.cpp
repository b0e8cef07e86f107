/*
 * Keeps recent verdicts in a queue under one mutex, oldest in front. Both lookups pass a predicate
 * to one search, and a verdict enters only when its file version has settled. A lookup does not
 * move an entry, so eviction follows the order of remembering, not of use.
 */
#include "platform/CodeSignatureVerdictCache.hpp"

#include <algorithm>

#include "base/Clock.hpp"

namespace zolvat::platform {

namespace {
std::int64_t nanoseconds(const timespec& time) {
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}
}  // namespace

ExecutableFileVersion ExecutableFileVersion::of(const struct stat& status) {
    return ExecutableFileVersion{status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
                                 nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

// The predicate runs with the lock held, so it must not call back into the cache. The verdict is
// returned as a copy and stays valid after its entry is evicted.
std::optional<CodeSigningInformation> CodeSignatureVerdictCache::find(
    const std::function<bool(const Entry&)>& matches) const {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(), matches);
    if (found == entries_.end()) return std::nullopt;
    return found->verdict;
}

std::optional<CodeSigningInformation> CodeSignatureVerdictCache::verdict(const ExecutableFileVersion& file,
                                                                         const Bytes& signatureFile) const {
    return find([&](const Entry& entry) { return entry.file == file && entry.signatureFile == signatureFile; });
}

std::optional<CodeSigningInformation> CodeSignatureVerdictCache::verdict(
    const ExecutableFileVersion& file, const ExecutableFileVersion& signatureFileVersion) const {
    // An entry kept without a signature file version never matches here, as an empty optional
    // differs from every value; the lookup by contents can still find it.
    return find([&](const Entry& entry) { return entry.file == file && entry.signatureFileVersion == signatureFileVersion; });
}

bool CodeSignatureVerdictCache::hasSettled(const ExecutableFileVersion& file, Date now) {
    // With now at 100.0 s the limit is 98.0 s: a change at 98.0 has settled, one at 98.5 has not,
    // nor has one dated in the future.
    const double settledBefore = now.timeIntervalSince1970() - static_cast<double>(settlingTime.count());
    return static_cast<double>(file.changeNanoseconds) / 1e9 <= settledBefore;
}

void CodeSignatureVerdictCache::remember(const ExecutableFileVersion& file, const Bytes& signatureFile,
                                         const CodeSigningInformation& verdict,
                                         const std::optional<ExecutableFileVersion>& signatureFileVersion) {
    const Date now = clock_.now();
    if (!hasSettled(file, now)) return;
    // A signature file rewritten within its clock's tick could keep its version: until it has
    // settled, only its contents vouch for it.
    std::optional<ExecutableFileVersion> keptSignatureFileVersion;
    if (signatureFileVersion && hasSettled(*signatureFileVersion, now)) keptSignatureFileVersion = signatureFileVersion;
    std::lock_guard guard(lock_);
    // One entry per file: a newer signature of the same file version replaces the older verdict.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.file == file; });
    // Because the same file's entry is erased first, renewing one of 16 entries leaves 15 and
    // pushes out no other file.
    if (entries_.size() >= capacity) entries_.pop_front();
    entries_.push_back(Entry{file, signatureFile, keptSignatureFileVersion, verdict});
}

}  // namespace zolvat::platform
