#pragma once

// The fan guardian's process around its service: the socket named for its service, which only
// the signed hardware helper beside it may use, and the coded envelopes on it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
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

// The guardian process as the system starts it: its service on `probe` and `identityProvider`,
// then its socket in the folder its command line names (the system's by default; see
// DaemonArguments) for the hardware helper beside this executable, signed with the build's key
// `codeSigningKeyDER`. Returns only on failure, with exit status 1 after
// the failure text on standard error: also when the helper's requirement cannot be built at
// start-up, before anything listens.
int runFanGuardian(SMCFanRecoveryReadProbe probe, FanRecoverySystemIdentityProvider identityProvider,
                   const Bytes& codeSigningKeyDER, const std::vector<std::string>& arguments);

// One coded request envelope in, one coded response envelope out; none for a message that is not
// a request envelope, which ends the session unanswered.
std::optional<std::string> answerGuardianMessage(FanGuardianService& service, const std::string& message);

// Listens at the guardian's socket in `socketFolder` (open to root alone) for sessions whose peer
// meets `helperRequirement`, judged for this process, signed as `currentExecutable`.
std::unique_ptr<ServiceListener> makeFanGuardianListener(FanGuardianService& service,
                                                         const std::filesystem::path& socketFolder,
                                                         const platform::CodeIdentityService& codeIdentity,
                                                         XPCPeerRequirement helperRequirement,
                                                         std::filesystem::path currentExecutable);

}  // namespace zolvat
