#pragma once

// Verifying an executable means hashing every byte of it, which costs milliseconds for the
// application and grows with the build. This cache keeps the verdict of a file version whose
// signature verified, so that the next look at the same unchanged file costs an fstat and the read
// of its signature file, or only a stat of each file when the signature file is unchanged too. A
// refusal is never kept: anything that fails is checked afresh.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {
class Clock;
}

namespace zolvat::platform {

// What would change if the file changed: another file (device, inode), new contents (size,
// modification time) or anything done to it at all (change time, which no caller can set). Taken
// of signature files too.
struct ExecutableFileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t changeNanoseconds = 0;  // since 1970

    static ExecutableFileVersion of(const struct stat& status);
    bool operator==(const ExecutableFileVersion&) const = default;
};

class CodeSignatureVerdictCache {
public:
    static constexpr std::size_t capacity = 16;
    // File times tick coarsely: a file changed within this time of its verification could change
    // again with the same times, so such a version is not kept until it has settled.
    static constexpr std::chrono::seconds settlingTime{2};

    explicit CodeSignatureVerdictCache(const Clock& clock) : clock_(clock) {}

    // Whether the version's change time lies at least the settling time before `now`.
    static bool hasSettled(const ExecutableFileVersion& file, Date now);

    // The kept verdict for this exact file version and signature file, if any. Any thread.
    std::optional<CodeSigningInformation> verdict(const ExecutableFileVersion& file, const Bytes& signatureFile) const;
    // The kept verdict for this exact file version whose signature file was kept at this exact
    // version, so that the signature file need not be read. Any thread.
    std::optional<CodeSigningInformation> verdict(const ExecutableFileVersion& file,
                                                  const ExecutableFileVersion& signatureFileVersion) const;
    // Keeps a verdict that verified just now; the oldest goes when full. The signature file's
    // version, taken of the very descriptor its contents were read from, is kept once it has
    // settled. Any thread.
    void remember(const ExecutableFileVersion& file, const Bytes& signatureFile, const CodeSigningInformation& verdict,
                  const std::optional<ExecutableFileVersion>& signatureFileVersion = std::nullopt);

private:
    struct Entry {
        ExecutableFileVersion file;
        Bytes signatureFile;
        std::optional<ExecutableFileVersion> signatureFileVersion;
        CodeSigningInformation verdict;
    };

    std::optional<CodeSigningInformation> find(const std::function<bool(const Entry&)>& matches) const;

    const Clock& clock_;
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
};

}  // namespace zolvat::platform
