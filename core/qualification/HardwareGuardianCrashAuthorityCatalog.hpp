#pragma once

// The external fault harnesses approved to attest a guardian crash test: each one's code
// identity and the P-256 key that verifies its signatures. The shipped catalog is empty, so no
// harness is approved in this release.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

struct HardwareGuardianCrashAuthority {
    std::string identifier;
    std::string harnessSigningIdentifier;
    std::string harnessBuild;
    std::string harnessCodeDirectoryHash;
    Bytes p256PublicKeyX963;

    bool operator==(const HardwareGuardianCrashAuthority&) const = default;
};

enum class HardwareGuardianCrashAuthorityCatalogError { invalidAuthority, duplicateIdentifier };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareGuardianCrashAuthorityCatalogError)

class HardwareGuardianCrashAuthorityCatalog {
public:
    // Every entry well formed and every identifier unique, or
    // QualificationError<HardwareGuardianCrashAuthorityCatalogError>; kept sorted by identifier.
    explicit HardwareGuardianCrashAuthorityCatalog(std::vector<HardwareGuardianCrashAuthority> authorities);

    // The shipped catalog: empty in this release.
    static const HardwareGuardianCrashAuthorityCatalog& builtIn();

    const std::vector<HardwareGuardianCrashAuthority>& authorities() const { return authorities_; }
    // Exact, case-sensitive match.
    std::optional<HardwareGuardianCrashAuthority> authority(std::string_view identifier) const;

    bool operator==(const HardwareGuardianCrashAuthorityCatalog&) const = default;

private:
    std::vector<HardwareGuardianCrashAuthority> authorities_;
};

// 1 to `maximumBytes` bytes of A-Z, a-z, 0-9, "-", "." and "_".
bool isBoundedIdentifier(std::string_view text, std::size_t maximumBytes);

// Exactly 40 or 64 lower-case hexadecimal characters.
bool isCodeDirectoryHash(std::string_view text);

}  // namespace zolvat
