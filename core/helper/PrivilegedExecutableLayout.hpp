#pragma once

// Where each executable of the application bundle lives, and how a running executable finds
// itself and the executable it must talk to. The lookups never touch the file system: the bundle's
// own name is free, and every comparison is exact.

#include <filesystem>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"

namespace zolvat {

class PrivilegedExecutableLayoutError : public CaseError<PrivilegedExecutableLayoutError> {
public:
    ZOLVAT_ERROR_CASES(executablePathUnavailable, executablePathOversized, unexpectedExecutableLayout)
    static constexpr std::string_view textPrefix = "privileged executable layout: ";
    using CaseError::CaseError;
};

struct PrivilegedExecutableLayout {
    // The loader's executable path is at most this long, its terminator included.
    static constexpr std::size_t maximumExecutablePathSize = 4096;

    // The running program's executable, symbolic links resolved and the path standardised.
    static std::filesystem::path currentExecutableURL();
    // The same from the buffer the loader fills: the path and its terminating NUL.
    static std::filesystem::path executableURL(const Bytes& loaderBuffer);

    // `named` in the "Resources" folder that holds `from`, the running executable named
    // `expectedExecutableName`.
    static std::filesystem::path sibling(std::string_view named, const std::filesystem::path& from,
                                         std::string_view expectedExecutableName);
    // The application executable `named` in "Contents/MacOS" of the bundle whose
    // "Contents/Resources" holds `from`, the running executable named `expectedExecutableName`.
    static std::filesystem::path containingApplicationExecutable(std::string_view named,
                                                                 const std::filesystem::path& from,
                                                                 std::string_view expectedExecutableName);
};

}  // namespace zolvat
