#pragma once

// The constants by which the programs of one release recognise each other: the application
// works only with the daemons that shipped with it.

#include <cstdint>
#include <string_view>

namespace zolvat {

namespace HardwareHelperProtocol {
// Carried by every helper envelope, health reply and capability matrix; no other is accepted.
inline constexpr std::int64_t currentVersion = 9;
}  // namespace HardwareHelperProtocol

namespace PrivilegedServiceReleaseIdentity {
inline constexpr std::string_view helperBuild = "19";
inline constexpr std::string_view guardianBuild = "7";
}  // namespace PrivilegedServiceReleaseIdentity

// How the application and the two daemons name each other: the services' socket names and the
// signing identifiers each end demands of the other.
namespace PrivilegedServiceIPCIdentity {
inline constexpr std::string_view applicationGroup = "group.com.mervadon.zolvat";
inline constexpr std::string_view helperMachServiceName = "group.com.mervadon.zolvat.hardware-helper";
inline constexpr std::string_view guardianMachServiceName = "K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian";
inline constexpr std::string_view teamIdentifier = "K7QZ4WX2PM";
inline constexpr std::string_view applicationSigningIdentifier = "com.mervadon.zolvat";
inline constexpr std::string_view helperSigningIdentifier = "com.mervadon.zolvat.hardware-helper";
inline constexpr std::string_view guardianSigningIdentifier = "com.mervadon.zolvat.fan-guardian";
}  // namespace PrivilegedServiceIPCIdentity

}  // namespace zolvat
