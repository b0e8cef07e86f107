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

// The signing identities each end of the suite demands of the other.
namespace PrivilegedServiceSigningIdentity {
inline constexpr std::string_view teamIdentifier = "K7QZ4WX2PM";
inline constexpr std::string_view application = "com.mervadon.zolvat";
inline constexpr std::string_view helper = "com.mervadon.zolvat.hardware-helper";
inline constexpr std::string_view guardian = "com.mervadon.zolvat.fan-guardian";
inline constexpr std::string_view installer = "com.mervadon.zolvat.suite-install";
}  // namespace PrivilegedServiceSigningIdentity

}  // namespace zolvat
