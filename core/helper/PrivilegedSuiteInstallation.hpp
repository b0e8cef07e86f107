#pragma once

// Where the installed privileged suite lives on this system: root's own copy of the application
// bundle, from which the daemons' units run them, the units' folder, and the program in the
// application bundle that puts them there as root.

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

}  // namespace zolvat::PrivilegedSuiteInstallation
