#pragma once

// The names the privileged suite's programs meet under: the application group and the two
// daemons' service names.

namespace zolvat::PrivilegedServiceIPCIdentity {

inline constexpr const char* applicationGroup = "group.com.mervadon.zolvat";
// Lies inside the application group.
inline constexpr const char* helperMachService = "group.com.mervadon.zolvat.hardware-helper";
// Begins with the signing team identifier.
inline constexpr const char* guardianMachService = "K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian";

}  // namespace zolvat::PrivilegedServiceIPCIdentity
