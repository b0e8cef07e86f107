#pragma once

#include <string>

namespace zolvat {

// The exit path of the crash-safe writers: closes the temporary file's descriptor and, when the
// caller's flag is still set, unlinks `name` relative to `directoryFD`. Results are ignored; the
// directory descriptor stays open.
void closeAndUnlinkTemporaryFile(int fd, const bool& remove, const std::string& name, int directoryFD);

}  // namespace zolvat
