#pragma once

// Verifying an executable means hashing every byte of it: for the application, milliseconds that a
// program whose first act is to prove its peer would spend only once it is ready to look. This
// hashes one executable on a thread of its own from construction on, while the program goes on
// with the rest of its start (loading the crypto library's providers, parsing its key, connecting).
//
// The digest is handed out only for the exact file version it was taken of (CodeSignatureVerdictCache's
// ExecutableFileVersion): a version that had settled before the read began and was unchanged after
// it, the rule by which the verdict cache keeps a verdict. Anything else, including a failed read,
// hands out nothing, and the caller hashes for itself.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Bytes.hpp"
#include "platform/CodeSignatureVerdictCache.hpp"

namespace zolvat {
class Clock;
}

namespace zolvat::platform {

class ExecutableDigestInAdvance {
public:
    // Starts hashing `executable`; `clock` tells whether its version has settled, and must be safe
    // to read from another thread.
    ExecutableDigestInAdvance(const std::filesystem::path& executable, const Clock& clock);
    // Waits for the hashing to end.
    ~ExecutableDigestInAdvance();
    ExecutableDigestInAdvance(const ExecutableDigestInAdvance&) = delete;
    ExecutableDigestInAdvance& operator=(const ExecutableDigestInAdvance&) = delete;

    // The digest taken of exactly `version`, once the hashing has ended; none when it was taken of
    // another version, or of none. Returns at once when the file being hashed is another version.
    // Any thread.
    std::optional<Bytes> digestOf(const ExecutableFileVersion& version) const;
    // Returns once the hashing has ended, however it ended. Any thread.
    void waitUntilFinished() const;

private:
    void hash(const std::filesystem::path& executable, const Clock& clock);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
    // The version being hashed, once the file is open.
    std::optional<ExecutableFileVersion> version_;
    std::optional<Bytes> digest_;
    std::thread thread_;
};

}  // namespace zolvat::platform
