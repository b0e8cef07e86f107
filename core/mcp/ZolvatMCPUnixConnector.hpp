#pragma once

#include <filesystem>

namespace zolvat {

// The command-line tool's end of the bridge.
struct ZolvatMCPUnixConnector {
    // A connected descriptor, configured like every bridge descriptor, that belongs to the caller.
    // Throws ZolvatMCPUnixSocketEndpointError (`createFailed`, `pathTooLong`, `connectFailed`);
    // no descriptor is left open then.
    static int connect(const std::filesystem::path& socketURL);
};

}  // namespace zolvat
