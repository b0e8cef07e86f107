/*
 * Writes a release to a temporary file, with the newline that ends the kernel's own osrelease, and
 * returns the build the platform's reader makes of it.
 */
#include "tests/support/KernelReleases.hpp"

#include "platform/KernelInfo.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

std::optional<std::string> operatingSystemBuildOf(const KernelRelease& release) {
    TemporaryDirectory folder{"zolvat-osrelease"};
    writeTextFile(folder / "osrelease", std::string(release.release) + "\n");
    return platform::operatingSystemBuildFromFile(folder / "osrelease");
}

}  // namespace zolvat::testing
