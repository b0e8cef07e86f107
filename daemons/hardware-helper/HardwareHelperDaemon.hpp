#pragma once

// The hardware helper's process around its service: the socket named for its service, which only
// root and the user who installed the suite can reach, admitting only the signed application of its
// own bundle, and the coded envelopes on it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "daemons/hardware-helper/HardwareHelperService.hpp"
#include "daemons/shared/ServiceSocket.hpp"

namespace zolvat {

namespace HardwareHelperIdentity {
inline constexpr const char* executableName = "ZolvatHardwareHelper";
inline constexpr const char* applicationExecutableName = "Zolvat";
inline constexpr const char* applicationSigningIdentifier = "com.mervadon.zolvat";
}  // namespace HardwareHelperIdentity

// One coded request envelope in, one coded response envelope out; none for a message that is not
// a request envelope, which ends the session unanswered.
std::optional<std::string> answerHelperMessage(HardwareHelperService& service, const std::string& message);

// Listens at the helper's socket in `socketFolder`, which `applicationUser` may connect to besides
// this process's own user, for sessions whose peer `admission` admits; the last free sessions go
// only to a peer `reservedSessionCheck` claims runs the application's verified code (none: to any).
std::unique_ptr<ServiceListener> makeHardwareHelperListener(
    HardwareHelperService& service, const std::filesystem::path& socketFolder, uid_t applicationUser,
    ServiceListener::PeerCheck admission, ServiceListener::ReservedSessionCheck reservedSessionCheck = {});

// The text after "Zolvat helper failed: " for a start-up failure: a layout error's case name,
// otherwise the error's own text.
std::string startupFailureText(const std::exception& error);

}  // namespace zolvat
