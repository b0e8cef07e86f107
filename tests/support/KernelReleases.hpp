#pragma once

// Kernel releases as distributions name them (uname -r), and the operating-system build each
// becomes: a release that already is a build identifier stands unchanged.

#include <optional>
#include <string>

namespace zolvat::testing {

struct KernelRelease {
    const char* distribution;
    const char* release;
    const char* build;
};

inline constexpr KernelRelease kKernelReleases[] = {
    {"Debian 12", "6.1.0-28-amd64", "6.1.0-28-amd64"},
    {"Debian 13", "6.12.38+deb13-amd64", "6.12.38_deb13-amd64"},
    {"Debian 12 backports", "6.12.12+bpo-amd64", "6.12.12_bpo-amd64"},
    {"Ubuntu 24.04", "6.8.0-45-generic", "6.8.0-45-generic"},
    {"Fedora 41", "6.11.4-301.fc41.x86_64", "6.11.4-301.fc41.x86_64"},
    {"openSUSE Leap 15.6", "6.4.0-150600.23.25-default", "6.4.0-150600.23.25-default"},
    {"openSUSE Tumbleweed", "6.11.3-1-default", "6.11.3-1-default"},
    {"Arch Linux", "6.11.5-arch1-1", "6.11.5-arch1-1"},
    {"Raspberry Pi OS", "6.6.51+rpt-rpi-v8", "6.6.51_rpt-rpi-v8"},
    {"Raspberry Pi 5", "6.12.25+rpt-rpi-2712", "6.12.25_rpt-rpi-2712"},
    // 34 bytes: its first 23, then eight digits of its SHA-256.
    {"WSL2", "5.15.153.1-microsoft-standard-WSL2", "5.15.153.1-microsoft-st_c086ca6f"},
    // A self-built kernel ("+": its tree differs from the tagged one) and the release it was built
    // from are two builds.
    {"self-built release candidate", "6.13.0-rc1+", "6.13.0-rc1_"},
    {"release candidate", "6.8.0-rc1", "6.8.0-rc1"},
    {"self-built 6.8 release candidate", "6.8.0-rc1+", "6.8.0-rc1_"},
    {"6.17 release candidate", "6.17.0-rc1", "6.17.0-rc1"},
    {"self-built 6.17 release candidate", "6.17.0-rc1+", "6.17.0-rc1_"},
};

// The build the platform's reader makes of a release in a file laid out as the kernel's
// osrelease (one line).
std::optional<std::string> operatingSystemBuildOf(const KernelRelease& release);

}  // namespace zolvat::testing
