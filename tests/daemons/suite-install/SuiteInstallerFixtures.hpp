#pragma once

// An application bundle carrying the suite, its programs signed with a key of the test's own, a
// destination root of the test's own, and systemd and polkit on a private system bus.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/P256.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/SystemdServiceManager.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

inline constexpr const char* helperList = "com.mervadon.zolvat.hardware-helper.plist";
inline constexpr const char* guardianList = "com.mervadon.zolvat.fan-guardian.plist";
inline constexpr const char* helperUnit = "com.mervadon.zolvat.hardware-helper.service";
inline constexpr const char* guardianUnit = "com.mervadon.zolvat.fan-guardian.service";
inline constexpr const char* installedHelper =
    "usr/local/libexec/zolvat/Zolvat.app/Contents/Resources/ZolvatHardwareHelper";

// The application bundle carrying the suite, signed with a key of the test's own, and an empty
// destination root.
struct SuiteBundle {
    SuiteBundle();

    // Writes `bytes` as the bundle's program at `relative`, signed as `identifier` with `signer`.
    void writeSignedProgram(const std::string& relative, const std::string& identifier, const std::string& bytes,
                            const P256SigningPrivateKey& signer);

    TemporaryDirectory folder{"zolvat-suite-install"};
    const std::filesystem::path bundle = folder / "My Apps/Zolvat.app";
    const std::filesystem::path root = folder / "root";
    P256SigningPrivateKey key = P256SigningPrivateKey::generate();
};

// A method for a dbusmock object, "name, in, out, code", as AddMethods takes them.
struct MockMethod {
    const char* name;
    const char* in;
    const char* out;
    std::string code;
};
// Adds (or replaces) methods of systemd's manager on the mock, all in one call.
void addManagerMethods(const DBusMockService& systemd, const std::vector<MockMethod>& methods);

// A shell word in single quotes.
std::string shellWord(const std::string& text);
// A stand-in for pkexec's lines that ask polkit on the bus at `busAddress` as pkexec asks the
// system's, and ends as pkexec does when polkit is unreachable (127) or says no (126).
std::string pkexecAskingPolkit(const std::string& busAddress);

// The application's service manager settings for the suite of `bundle`, run through `pkexec`,
// with its units in `unitFolder` and root's copy at `installedBundle`.
platform::SystemdServiceManager::Settings suiteManagerSettings(const std::filesystem::path& bundle,
                                                                const std::filesystem::path& unitFolder,
                                                                const std::filesystem::path& pkexec,
                                                                const std::filesystem::path& installedBundle);

// systemd, with the unit-file methods the installer calls, and polkit on a private system bus.
struct SuiteSystemServices {
    SuiteSystemServices();

    // systemd's manager methods the mock was called with, in order.
    std::vector<std::string> systemdCalls() const;

    PrivateMessageBus bus;
    DBusMockService systemd{bus, DBusMockService::systemd};
    DBusMockService polkit{bus, DBusMockService::polkitd};
    std::unique_ptr<platform::MessageBus> systemBus;
};

// systemd's unit jobs over the test's root: a started unit's daemon stands as its ExecStart
// program held open, as a running process holds its executable, until the unit stops.
struct SuiteInstallerFixture : SuiteBundle, SuiteSystemServices {
    SuiteInstallerFixture();

    // Each running unit and whether its daemon's program is "in place" or "deleted".
    std::map<std::string, std::string> programsOfRunningUnits() const;
};

}  // namespace zolvat::testing
