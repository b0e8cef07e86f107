#pragma once

#include <filesystem>
#include <string>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// A fresh temporary folder that every user may pass through, with copies of the programs a test
// runs as another user (through setpriv, or a forked child that drops to a user). Such a test runs
// the copy, never the build's own program: the build folder may lie where only its owner may
// enter, as in a clone under root's home.
class FolderForOtherUsers {
public:
    enum class Signature { left, copied };

    // Throws when the temporary folder lies where other users cannot pass: no copy there could run.
    explicit FolderForOtherUsers(const std::string& prefix = "zolvat-shared");

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return folder_ / relative; }

    // Copies `program` to `relative` below the folder, readable and runnable by every user, and
    // opens each folder made on the way to them; with its detached signature when asked, so the
    // copy has the program's code identity. Returns the copy's path.
    std::filesystem::path copyProgram(const std::filesystem::path& program, const std::filesystem::path& relative,
                                      Signature signature);

private:
    TemporaryDirectory folder_;
};

}  // namespace zolvat::testing
