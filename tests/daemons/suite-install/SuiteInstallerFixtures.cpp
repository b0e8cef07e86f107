/*
 * Builds the surroundings a suite installer test runs in: a signed bundle and an empty root in a
 * temporary folder, and mocks of systemd and polkit on a private bus. The bundle and the bus
 * services are separate types, so a test can take either alone, and the full fixture joins them.
 * The fixture also swaps the mock's unit jobs for Python that opens the programs installed under
 * the root, so a start works only once the unit file and its program are there. Tests read the
 * outcome back from the mock's call log and from the programs it holds open.
 */
#include "tests/daemons/suite-install/SuiteInstallerFixtures.hpp"

#include <sys/stat.h>

#include <regex>
#include <stdexcept>

#include "tests/support/CodeSigningFixtures.hpp"

namespace zolvat::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* manager = "org.freedesktop.systemd1.Manager";

// `extra` lands unchanged before the closing dict, so it has to be whole key and value elements,
// or empty. The label and the program go in as they are, without XML escaping.
std::string propertyList(const std::string& label, const std::string& program, const std::string& extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
           "</string><key>BundleProgram</key><string>" + program + "</string>" + extra + "</dict></plist>\n";
}

// GVariant text of a string.
std::string quoted(const std::string& text) { return "'" + std::regex_replace(text, std::regex("'"), "\\'") + "'"; }

}  // namespace

std::string shellWord(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside a shell's single quotes, so a quote closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'.
    for (char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

std::string pkexecAskingPolkit(const std::string& busAddress) {
    // The subject sits in double quotes so that the shell puts its own process number in place of
    // $$. A reply opening with ((true, lets the script run on past these lines, and one opening
    // with ((false, ends it with 126.
    return "reply=$(gdbus call --address " + shellWord(busAddress) + " --timeout 300"
           " --dest org.freedesktop.PolicyKit1 --object-path /org/freedesktop/PolicyKit1/Authority"
           " --method org.freedesktop.PolicyKit1.Authority.CheckAuthorization"
           " \"('unix-process', {'pid': <uint32 $$>, 'start-time': <uint64 0>})\""
           " \"'org.freedesktop.policykit.exec'\" '{}' 1 \"''\") || exit 127\n"
           "case \"$reply\" in \"((true,\"*) ;; *) exit 126 ;; esac\n";
}

platform::SystemdServiceManager::Settings suiteManagerSettings(const fs::path& bundle, const fs::path& unitFolder,
                                                                const fs::path& pkexec, const fs::path& installedBundle) {
    return {bundle, "Contents/Library/LaunchDaemons", "Contents/Resources/zolvat-suite-install", unitFolder, pkexec,
            installedBundle,
            {"Contents/MacOS/Zolvat", "Contents/Resources/ZolvatHardwareHelper", "Contents/Resources/ZolvatFanGuardian",
             "Contents/Resources/zolvat-suite-install"}};
}

void addManagerMethods(const DBusMockService& systemd, const std::vector<MockMethod>& methods) {
    // The list is GVariant text such as [('Reload', '', '', ''), ...]. The opening bracket comes
    // with the first entry, so `methods` must not be empty.
    std::string list;
    for (const MockMethod& method : methods) {
        list += std::string(list.empty() ? "[" : ", ") + "(" + quoted(method.name) + ", " + quoted(method.in) + ", " +
                quoted(method.out) + ", " + quoted(method.code) + ")";
    }
    systemd.mock("AddMethods", {quoted(manager), list + "]"});
}

SuiteBundle::SuiteBundle() {
    fs::create_directories(bundle / "Contents/Library/LaunchDaemons");
    writeTextFile(bundle / "Contents/Library/LaunchDaemons" / helperList,
                  propertyList("com.mervadon.zolvat.hardware-helper", "Contents/Resources/ZolvatHardwareHelper", ""));
    // SuccessfulExit false is what the install test expects to find again as Restart=on-failure in
    // the guardian's unit. The helper's list has no KeepAlive, and its unit says Restart=always.
    writeTextFile(bundle / "Contents/Library/LaunchDaemons" / guardianList,
                  propertyList("com.mervadon.zolvat.fan-guardian", "Contents/Resources/ZolvatFanGuardian",
                               "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"));
    writeSignedProgram("Contents/MacOS/Zolvat", "com.mervadon.zolvat", "the application", key);
    writeSignedProgram("Contents/Resources/ZolvatHardwareHelper", "com.mervadon.zolvat.hardware-helper", "the helper",
                       key);
    writeSignedProgram("Contents/Resources/ZolvatFanGuardian", "com.mervadon.zolvat.fan-guardian", "the guardian",
                       key);
    writeSignedProgram("Contents/Resources/zolvat-suite-install", "com.mervadon.zolvat.suite-install", "the installer",
                       key);
    fs::create_directory(root);
    // Set outright, so that the root's mode does not depend on the umask of whoever runs the
    // tests.
    fs::permissions(root, fs::perms(0755));
}

void SuiteBundle::writeSignedProgram(const std::string& relative, const std::string& identifier,
                                     const std::string& bytes, const P256SigningPrivateKey& signer) {
    const fs::path program = bundle / relative;
    fs::create_directories(program.parent_path());
    writeTextFile(program, bytes);
    fs::permissions(program, fs::perms(0755));
    // Signing comes last, over the finished bytes. Calling this again for the same path makes a
    // new signed version, while writing the file alone leaves the old signature with the new
    // bytes.
    signExecutable(program, identifier, "K7QZ4WX2PM", signer);
}

SuiteSystemServices::SuiteSystemServices() {
    // What the template leaves out: the unit files' methods and restarts, enabled-ness kept on the
    // mock. One call adds them all, as each call is a gdbus of its own.
    addManagerMethods(systemd, {
        {"Reload", "", "", ""},
        {"EnableUnitFiles", "asbb", "ba(sss)", "self.enabled = getattr(self, 'enabled', set()) | set(args[0]); ret = (True, [])"},
        {"DisableUnitFiles", "asb", "a(sss)", "self.enabled = getattr(self, 'enabled', set()) - set(args[0]); ret = []"},
        {"GetUnitFileState", "s", "s", "ret = 'enabled' if args[0] in getattr(self, 'enabled', set()) else 'disabled'"},
        {"RestartUnit", "ss", "o", "ret = '/org/freedesktop/systemd1/job/7'"},
    });
    systemd.mock("AddMockUnit", {quoted(helperUnit)});
    systemd.mock("AddMockUnit", {quoted(guardianUnit)});

    std::string failure;
    systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    // Tests hand this pointer to the installer, where null stands for a machine without a system
    // bus, so a failed connection has to stop the test here.
    if (!systemBus) throw std::runtime_error("the private system bus: " + failure);
}

// The bases are built first, so the root exists and the mock already answers when these jobs
// replace its own. `self.running` maps a unit to the descriptor of its open program, and `running`
// is noted before any stop, so that TryRestartUnit still knows afterwards whether the unit ran.
SuiteInstallerFixture::SuiteInstallerFixture() {
    // Python run by the mock for a unit's job (no function of its own: the code runs in exec(),
    // whose names a nested scope would not see).
    const std::string job =
        "import os\n"
        "root = \"" + root.string() + "\"\n"
        "self.running = getattr(self, 'running', {})\n"
        "unit = str(args[0])\n"
        "ret = '/org/freedesktop/systemd1/job/7'\n"
        "running = unit in self.running\n";
    const std::string stop = "if unit in self.running: os.close(self.running.pop(unit))\n";
    // The unit file's first quoted word is its program.
    const std::string launch =
        "    text = open(root + '/etc/systemd/system/' + unit).read()\n"
        "    self.running[unit] = os.open(root + text.split('ExecStart=')[1].split(chr(34))[1], os.O_RDONLY)\n";
    // `launch` is indented as the body of an if, so a condition line must come before it. From
    // ExecStart="/usr/x" --y it takes /usr/x and appends that to the root.
    const std::string start = "if unit not in self.running:\n" + launch;
    addManagerMethods(systemd, {
        {"StartUnit", "ss", "o", job + start},
        {"StopUnit", "ss", "o", job + stop},
        {"RestartUnit", "ss", "o", job + stop + start},
        {"TryRestartUnit", "ss", "o", job + stop + "if running:\n" + launch},
        {"ProgramsOfRunningUnits", "", "a{ss}",
         "import os\nret = {}\n"
         "for unit, program in getattr(self, 'running', {}).items():\n"
         "    ret[unit] = 'deleted' if os.fstat(program).st_nlink == 0 else 'in place'\n"},
    });
}

std::map<std::string, std::string> SuiteInstallerFixture::programsOfRunningUnits() const {
    // gdbus prints "({'unit': 'in place', ...},)".
    const std::string reply = systemd.call(std::string(manager) + ".ProgramsOfRunningUnits");
    // Each match is one quoted pair, and a reply without pairs gives an empty map.
    static const std::regex entry("'([^']*)': '([^']*)'");
    std::map<std::string, std::string> programs;
    for (std::sregex_iterator it(reply.begin(), reply.end(), entry), end; it != end; ++it) programs[(*it)[1]] = (*it)[2];
    return programs;
}

std::vector<std::string> SuiteSystemServices::systemdCalls() const {
    const std::string calls = systemd.mock("GetCalls");
    // The quotes are part of the pattern, so 'RestartUnit' is not also counted as a StartUnit.
    // Queries such as GetUnitFileState are left out of the result.
    static const std::regex method(
        "'(Reload|EnableUnitFiles|DisableUnitFiles|StartUnit|StopUnit|RestartUnit|TryRestartUnit)'");
    std::vector<std::string> names;
    for (std::sregex_iterator it(calls.begin(), calls.end(), method), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

}  // namespace zolvat::testing
