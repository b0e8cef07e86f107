#pragma once

// The fan guardian's process around its service: the socket named for its service, which only
// the signed hardware helper may use, and the coded envelopes on it.

#include <filesystem>
#include <optional>
#include <string>

#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "daemons/fan-guardian/FanGuardianService.hpp"
#include "daemons/shared/ServiceSocket.hpp"

namespace zolvat {

namespace FanGuardianIdentity {
inline constexpr const char* serviceName = PrivilegedServiceIPCIdentity::guardianMachService;
inline constexpr const char* executableName = "ZolvatFanGuardian";
inline constexpr const char* helperExecutableName = "ZolvatHardwareHelper";
inline constexpr const char* helperSigningIdentifier = "com.mervadon.zolvat.hardware-helper";
}  // namespace FanGuardianIdentity

// One coded request envelope in, one coded response envelope out; none for a message that is not
// a request envelope, which ends the session unanswered.
std::optional<std::string> answerGuardianMessage(FanGuardianService& service, const std::string& message);

// Listens at the guardian's socket in `socketFolder` for sessions of `helperExecutable`.
std::unique_ptr<ServiceListener> makeFanGuardianListener(FanGuardianService& service,
                                                         const std::filesystem::path& socketFolder,
                                                         const platform::CodeIdentityService& codeIdentity,
                                                         const std::filesystem::path& helperExecutable);

}  // namespace zolvat
