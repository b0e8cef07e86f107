/*
 * Hashes one executable on a background thread and hands the digest to callers that ask for the
 * same file version. The thread publishes the version first and the digest later, both under the
 * mutex, and signals the condition variable after each. Callers wait on it until their answer is
 * certain.
 */
#include "platform/ExecutableDigestInAdvance.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "platform/CodeSignature.hpp"

namespace zolvat::platform {

ExecutableDigestInAdvance::ExecutableDigestInAdvance(const std::filesystem::path& executable, const Clock& clock) {
    try {
        // The path is copied but the clock is held by reference, so the clock must live until the
        // destructor has joined the thread.
        thread_ = std::thread([this, executable, &clock] { hash(executable, clock); });
    } catch (const std::system_error&) {
        // No thread to be had: each check hashes for itself.
        finished_ = true;
    }
}

ExecutableDigestInAdvance::~ExecutableDigestInAdvance() {
    if (thread_.joinable()) thread_.join();
}

void ExecutableDigestInAdvance::hash(const std::filesystem::path& executable, const Clock& clock) {
    std::optional<ExecutableFileVersion> version;
    std::optional<Bytes> digest;
    Files::FileDescriptor fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat before {};
    if (fd.isOpen() && ::fstat(fd.get(), &before) == 0 && S_ISREG(before.st_mode) &&
        CodeSignatureVerdictCache::hasSettled(ExecutableFileVersion::of(before), clock.now())) {
        version = ExecutableFileVersion::of(before);
        {
            std::lock_guard guard(lock_);
            version_ = version;
        }
        // Wakes callers asking about another version, who need not wait for the hashing.
        changed_.notify_all();
        digest = CodeSignature::hashOfExecutable(fd.get());
        // A change while the file was read shows as a newer change time.
        struct stat after {};
        if (::fstat(fd.get(), &after) != 0 || ExecutableFileVersion::of(after) != *version) digest.reset();
    }
    {
        std::lock_guard guard(lock_);
        digest_ = std::move(digest);
        finished_ = true;
    }
    changed_.notify_all();
}

std::optional<Bytes> ExecutableDigestInAdvance::digestOf(const ExecutableFileVersion& version) const {
    std::unique_lock guard(lock_);
    // While version_ is unset a caller must wait, since the file may yet prove to be the one it
    // asks about.
    changed_.wait(guard, [&] { return finished_ || (version_ && *version_ != version); });
    // A file that was not opened or had not settled leaves version_ empty, which equals no
    // version. A failed read or a change during it leaves version_ set and digest_ empty, so the
    // result is none either way.
    if (!finished_ || version_ != version) return std::nullopt;
    return digest_;
}

void ExecutableDigestInAdvance::waitUntilFinished() const {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return finished_; });
}

}  // namespace zolvat::platform
