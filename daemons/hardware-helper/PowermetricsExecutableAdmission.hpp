#pragma once

// The hardware helper runs as root, so before and after it runs the system's powermetrics tool it
// makes sure the file at the fixed path is the vendor's own signed tool, owned by root, writable
// by nobody else and protected by the system.

#include <optional>

#include "core/records/TrustedSystemExecutablePolicy.hpp"
#include "platform/SystemExecutableExaminer.hpp"

namespace zolvat {

namespace PowermetricsExecutableAdmission {

inline constexpr const char* executablePath = "/usr/bin/powermetrics";
inline constexpr const char* expectedSigningIdentifier = "com.apple.powermetrics";

struct Snapshot {
    TrustedSystemExecutableEvidence evidence;
    TrustedSystemExecutableFileIdentity fileIdentity;

    bool operator==(const Snapshot&) const = default;
};

// Nothing when the file is not admitted: missing, failing a check, or changed between the two
// looks at it.
using Result = std::optional<Snapshot>;

// Two looks at the file around the signature checks; never throws.
Result snapshot(const platform::SystemExecutableExaminer& examiner);

}  // namespace PowermetricsExecutableAdmission

}  // namespace zolvat
