#pragma once

// Where the installed privileged suite lives on this system: root's own copy of the application
// bundle, from which the daemons' units run them, the units' folder, the program in the
// application bundle that puts them there as root, and the polkit action its installed copy runs as.

#include <array>
#include <string_view>

#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat::PrivilegedSuiteInstallation {

// Below the destination root ("/" everywhere but in the installer's own tests).
inline constexpr const char* installedBundle = "usr/local/libexec/zolvat/Zolvat.app";
// The helper's program in a bundle, the installed one included.
inline constexpr const char* helperProgram = "Contents/Resources/ZolvatHardwareHelper";
inline constexpr const char* unitFolder = "etc/systemd/system";
// Relative to the application bundle.
inline constexpr const char* installerProgram = "Contents/Resources/zolvat-suite-install";
inline constexpr const char* installerExecutableName = "zolvat-suite-install";
// The suite's launchd property lists, in the order their daemons start.
inline constexpr const char* launchDaemonsFolder = "Contents/Library/LaunchDaemons";
inline constexpr const char* helperPropertyList = "com.mervadon.zolvat.hardware-helper.plist";
inline constexpr const char* guardianPropertyList = "com.mervadon.zolvat.fan-guardian.plist";
// Where polkit reads its actions, below the destination root, and the installer's own action there.
inline constexpr const char* polkitActionFolder = "usr/share/polkit-1/actions";
inline constexpr const char* installerActionFile = "com.mervadon.zolvat.suite-install.policy";

struct SuiteProgram {
    const char* path;  // in a bundle
    std::string_view signingIdentifier;
};
// What an installation copies into root's bundle, all of this build: every daemon's copy pins the
// others by their place there (the helper admits the application found there and relays to the
// guardian beside it, and the guardian answers the helper beside it), and the installer's copy is the
// one the suite's polkit action names.
inline constexpr std::array<SuiteProgram, 4> suitePrograms{{
    {"Contents/MacOS/Zolvat", PrivilegedServiceSigningIdentity::application},
    {helperProgram, PrivilegedServiceSigningIdentity::helper},
    {"Contents/Resources/ZolvatFanGuardian", PrivilegedServiceSigningIdentity::guardian},
    {installerProgram, PrivilegedServiceSigningIdentity::installer},
}};

}  // namespace zolvat::PrivilegedSuiteInstallation
