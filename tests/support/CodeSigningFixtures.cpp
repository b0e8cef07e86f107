/*
 * Signs executables and copies them, with or without their signature, for tests that check code
 * signatures. signExecutable() hashes the file and writes the signature to the path CodeSignature
 * derives from it, where copyExecutable() looks for it, so signing comes before a copy with a
 * signature. After copying, a test may call waitUntilCopiesSettle().
 */
#include "tests/support/CodeSigningFixtures.hpp"

#include <fcntl.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "base/Files.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/CodeSignatureVerdictCache.hpp"

namespace zolvat::testing {

void signExecutable(const std::filesystem::path& executable, const std::string& identifier,
                    const std::string& teamIdentifier, const P256SigningPrivateKey& key) {
    Files::FileDescriptor fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) throw std::system_error(errno, std::generic_category(), executable.string());
    auto hash = platform::CodeSignature::hashOfExecutable(fd.get());
    if (!hash) throw std::runtime_error("cannot hash " + executable.string());
    auto signature = platform::CodeSignature::make(identifier, teamIdentifier, *hash, key);
    Files::writeAtomically(platform::CodeSignature::pathFor(executable), signature.encoded(),
                           Files::AtomicWriteOptions{.permissions = 0644});
}

void copyExecutable(const std::filesystem::path& from, const std::filesystem::path& to, bool withSignature) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Without this, a signature already beside `to` stays as it was.
    if (withSignature) {
        std::filesystem::copy_file(platform::CodeSignature::pathFor(from), platform::CodeSignature::pathFor(to),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

void waitUntilCopiesSettle() {
    // The extra 200 ms puts the copies clearly past the settling time rather than right at its
    // edge.
    std::this_thread::sleep_for(platform::CodeSignatureVerdictCache::settlingTime + std::chrono::milliseconds(200));
}

}  // namespace zolvat::testing
