/*
 * Releases a temporary file's descriptor before removing its name, and ignores failure of either
 * step.
 */
#include "core/records/TemporaryFileCleanup.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace zolvat {

void closeAndUnlinkTemporaryFile(int fd, const bool& remove, const std::string& name, int directoryFD) {
    (void)::close(fd);
    if (remove) (void)::unlinkat(directoryFD, name.c_str(), 0);
}

}  // namespace zolvat
