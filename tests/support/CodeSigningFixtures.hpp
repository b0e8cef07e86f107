#pragma once

#include <filesystem>
#include <string>

#include "base/P256.hpp"

namespace zolvat::testing {

// Writes the detached signature of `executable` as the build's signing step would, with `key`.
void signExecutable(const std::filesystem::path& executable, const std::string& identifier,
                    const std::string& teamIdentifier, const P256SigningPrivateKey& key);

// Copies a file with its permissions (and, when asked, its detached signature).
void copyExecutable(const std::filesystem::path& from, const std::filesystem::path& to, bool withSignature);

// Waits until files copied just now have settled, so that a program's verdict cache keeps their
// verdicts as it does for an installed program. A fresh copy is hashed again at every check, and
// a daemon answering within a short specified wait can then miss it on a loaded machine.
void waitUntilCopiesSettle();

}  // namespace zolvat::testing
