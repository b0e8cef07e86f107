/*
 * Lays out, or takes away, the root-owned copy of the suite and the systemd units that run its
 * daemons. Command words come in through run or runCommands and pass through runCommand, which
 * turns exceptions into exit statuses. An install reads and checks the property list and the whole
 * suite in memory first, writes the files next, and speaks to systemd last. Folders made on the
 * way gather in foldersMade_. Both entry points end by merging these into a record on disk and
 * then clearing everything if no unit is left, in that order.
 */
#include "daemons/suite-install/SuiteInstaller.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <system_error>

#include "base/ByteText.hpp"
#include "base/Crypto.hpp"
#include "base/Files.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/PrivilegedSuiteInstallation.hpp"
#include "core/helper/ServiceSocket.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/PropertyList.hpp"
#include "platform/linux/SystemdManager.hpp"

namespace zolvat {

namespace {

namespace Installation = PrivilegedSuiteInstallation;
namespace Signing = PrivilegedServiceSigningIdentity;
using Case = SuiteInstallerError::Case;

// Also the limit for reading the unit file that install is about to replace.
constexpr std::size_t kMaximumPropertyListSize = 16384;
constexpr std::size_t kMaximumFoldersMadeRecordSize = 16384;
// The sanitizer build's application is the largest program the suite carries.
constexpr std::size_t kMaximumProgramSize = std::size_t{1} << 30;

// Ties the names of one daemon together: `propertyList` is the word a command names it by, `label`
// must equal the list's Label and gives the unit its name, and `program` must equal the list's
// BundleProgram and ends up in ExecStart.
struct SuiteDaemon {
    const char* propertyList;
    std::string_view label;
    const char* program;
};

// In the order the daemons start: the guardian's unit comes after the helper's.
constexpr std::array<SuiteDaemon, 2> kDaemons{{
    {Installation::helperPropertyList, Signing::helper, "Contents/Resources/ZolvatHardwareHelper"},
    {Installation::guardianPropertyList, Signing::guardian, "Contents/Resources/ZolvatFanGuardian"},
}};

// Returns a reference into kDaemons itself, not a copy. unitText relies on this, since it finds a
// daemon's place in the start order by comparing addresses.
const SuiteDaemon& daemonNamed(std::string_view propertyListName) {
    for (const auto& daemon : kDaemons) {
        if (propertyListName == daemon.propertyList) return daemon;
    }
    throw SuiteInstallerError(Case::unknownPropertyList, std::string(propertyListName));
}

// The installer's own polkit action, which pkexec picks by the program's path: root's copy, which
// only root can change, so the authorisation it keeps a while lets nobody else's code run as root.
std::string installerActionText() {
    // Built from "/" and not from the destination root, because pkexec compares this annotation
    // with the real path of the program it is asked to run.
    const std::string installer =
        (std::filesystem::path("/") / Installation::installedBundle / Installation::installerProgram).string();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
           "<policyconfig>\n"
           "  <vendor>Zolvat</vendor>\n"
           "  <action id=\"com.mervadon.zolvat.suite-install\">\n"
           "    <description>Change Zolvat's secure hardware suite</description>\n"
           "    <message>Authentication is required to install, restart or remove Zolvat's secure hardware "
           "suite</message>\n"
           "    <defaults>\n"
           "      <allow_any>auth_admin</allow_any>\n"
           "      <allow_inactive>auth_admin</allow_inactive>\n"
           "      <allow_active>auth_admin_keep</allow_active>\n"
           "    </defaults>\n"
           "    <annotate key=\"org.freedesktop.policykit.exec.path\">" + installer + "</annotate>\n"
           "  </action>\n"
           "</policyconfig>\n";
}

std::string unitName(const SuiteDaemon& daemon) { return std::string(daemon.label) + ".service"; }

// One word of a unit's command line, quoted so that spaces, quotes and systemd's "%" specifiers
// in a path stay literal.
std::string quotedWord(std::string_view word) {
    // For example, the path /a "b"/50% becomes "/a \"b\"/50%%": quotes and backslashes get a
    // backslash before them, and a percent sign is doubled.
    std::string quoted = "\"";
    for (char character : word) {
        if (character == '"' || character == '\\') quoted += '\\';
        if (character == '%') quoted += '%';
        quoted += character;
    }
    return quoted + "\"";
}

// launchd's KeepAlive in systemd's words: kept alive always, only after a failure, or never; a
// daemon without it is started on demand, which here means it is always running.
const char* restartPolicy(const platform::PropertyListValue::Dictionary& list) {
    // The cases: no KeepAlive or true gives "always", false gives "no", and a dictionary whose
    // SuccessfulExit is false gives "on-failure". Anything else, such as a dictionary with
    // SuccessfulExit true or a value of another type, falls through to "always".
    auto keepAlive = list.find("KeepAlive");
    if (keepAlive == list.end()) return "always";
    if (const bool* always = keepAlive->second.boolean()) return *always ? "always" : "no";
    if (const auto* conditions = keepAlive->second.dictionary()) {
        auto successfulExit = conditions->find("SuccessfulExit");
        if (successfulExit != conditions->end() && successfulExit->second.boolean() &&
            !*successfulExit->second.boolean()) {
            return "on-failure";
        }
    }
    return "always";
}

// Builds the unit from the table's entry, the list's KeepAlive and the user's number. `daemon`
// must be an element of kDaemons, as daemonNamed returns it: with a copy the address test below
// would match nothing, and the unit would be ordered after itself.
std::string unitText(const SuiteDaemon& daemon, const platform::PropertyListValue::Dictionary& list,
                     uid_t applicationUser) {
    std::string after;
    for (const auto& earlier : kDaemons) {
        // Gathers the daemons listed before this one. The first entry gets no ordering lines,
        // while the second names the first one's unit.
        if (&earlier == &daemon) break;
        after += (after.empty() ? "" : " ") + unitName(earlier);
    }
    // The path systemd sees, whatever root the files were written below.
    const std::filesystem::path executable = std::filesystem::path("/") / Installation::installedBundle / daemon.program;
    std::string text = "[Unit]\nDescription=Zolvat privileged service " + std::string(daemon.label) + "\n";
    // Wants pulls the earlier unit in without tying this one to its success, and After makes
    // systemd order the two when both start.
    if (!after.empty()) text += "After=" + after + "\nWants=" + after + "\n";
    text += "\n[Service]\nType=simple\nExecStart=" + quotedWord(executable.string()) + " --socket-folder " +
            quotedWord(ServiceSocket::standardFolder().string()) + " --application-user " +
            std::to_string(applicationUser) + "\nRestart=" + restartPolicy(list) +
            "\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// Creates the folders from `root` down to `folder` (0755, root's) as needed, and notes in `made`
// those it made. An existing folder on the way must be a real folder of root's that nobody else may
// write, so no one but root can redirect or replace what is written below it.
void prepareFolderOfRoot(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::vector<std::filesystem::path>& made) {
    // `folder` is the full path being walked and `below` the same path relative to the root, which
    // is the form the record keeps. With root "/" and relative "a/b/c", where only "a" exists,
    // `made` gains "a/b" and "a/b/c".
    std::filesystem::path folder = root;
    std::filesystem::path below;
    auto check = [](const std::filesystem::path& path) {
        struct stat status {};
        // lstat does not follow links, so a symbolic link in place of a folder is refused even
        // when it leads to a folder of root's.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            throw SuiteInstallerError(Case::destinationRefused, path.string());
        }
    };
    check(folder);
    for (const auto& component : relative) {
        folder /= component;
        below /= component;
        // Creating first and accepting EEXIST leaves no gap between a test for existence and the
        // creation. Whatever is there afterwards, new or old, passes the same check before the
        // walk goes one level deeper.
        if (::mkdir(folder.c_str(), 0755) == 0) {
            // Noted at once, so a folder made before a later component is refused still reaches
            // the record and the clean-up at the end of the run.
            made.push_back(below);
        } else if (errno != EEXIST) {
            throw SuiteInstallerError(Case::destinationRefused, folder.string() + ": " + std::strerror(errno));
        }
        check(folder);
    }
}

// A line of the record names a folder below the destination root, never one above it.
bool isFolderBelowTheRoot(const std::filesystem::path& relative) {
    // An absolute path would replace the destination root when joined to it, and an empty line
    // would name the root itself. With the next test, "a/b" passes while "/a", "a/../b" and "./a"
    // do not.
    if (relative.empty() || relative.is_absolute()) return false;
    return std::ranges::none_of(relative, [](const auto& component) { return component == ".." || component == "."; });
}

// Whether `path` is root's regular file with exactly `bytes` and `permissions`.
bool holdsExactly(const std::filesystem::path& path, const Bytes& bytes, mode_t permissions) {
    try {
        // A wrong owner, mode or size is thrown from the callback and caught below, so it gives
        // the same false as a file that could not be read. The caller then simply writes the file
        // anew.
        const Bytes present = Files::readFile(path, bytes.size(), [&](const Files::FileStatus& status) {
            if (status.ownerUserID != 0 || status.permissionBits != permissions || status.size != bytes.size()) {
                throw std::runtime_error("another file");
            }
        });
        return present == bytes;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The lambda picks the general sentence for the case and the detail follows after a colon, for
// example "systemd refused: no system bus". The return after the switch covers a value outside the
// listed cases.
SuiteInstallerError::SuiteInstallerError(Case kind, const std::string& detail)
    : Error([kind] {
          switch (kind) {
              case Case::unknownPropertyList: return std::string("not a property list of the suite");
              case Case::sourceRefused: return std::string("the installer does not run from an application bundle");
              case Case::propertyListRefused: return std::string("the property list does not describe its daemon");
              case Case::programRefused: return std::string("a program does not carry this build's signature");
              case Case::destinationRefused: return std::string("the installed place is not root's alone");
              case Case::systemdFailed: return std::string("systemd refused");
          }
          return std::string("failed");
      }() + ": " + detail),
      kind_(kind) {}

SuiteInstaller::SuiteInstaller(Settings settings) : settings_(std::move(settings)) {}

std::filesystem::path SuiteInstaller::installedBundlePath() const {
    return settings_.destinationRoot / Installation::installedBundle;
}

std::filesystem::path SuiteInstaller::installerActionPath() const {
    return settings_.destinationRoot / Installation::polkitActionFolder / Installation::installerActionFile;
}

std::filesystem::path SuiteInstaller::unitFolderPath() const { return settings_.destinationRoot / Installation::unitFolder; }

// Reads the program once and keeps the bytes. The hash is taken over what is in memory and
// writeProgram writes that same memory, so a change to the source file after the check has no
// effect on what is installed.
SuiteInstaller::VerifiedProgram SuiteInstaller::readSignedProgram(const char* relative,
                                                                 std::string_view identifier) const {
    const auto source = settings_.sourceBundle / relative;
    VerifiedProgram verified{relative, {}, {}};
    platform::CodeSignature signature;
    try {
        verified.program = Files::readFile(source, kMaximumProgramSize);
        verified.signature =
            Files::readFile(platform::CodeSignature::pathFor(source), platform::CodeSignature::maximumFileSize);
        signature = platform::CodeSignature::decode(textView(verified.signature));
    } catch (const std::exception& error) {
        throw SuiteInstallerError(Case::programRefused, source.string() + ": " + error.what());
    }
    // All four must hold. The identifier matters beside the key, because a program signed by the
    // same key for another role could otherwise be put in this one's place.
    if (!signature.isSignedBy(settings_.trustedKey) || signature.identifier != identifier ||
        signature.teamIdentifier != Signing::teamIdentifier ||
        signature.codeDirectoryHash != Crypto::sha256(verified.program)) {
        throw SuiteInstallerError(Case::programRefused, source.string());
    }
    return verified;
}

void SuiteInstaller::prepareRootFolder(const std::filesystem::path& relative) {
    prepareFolderOfRoot(settings_.destinationRoot, relative, foldersMade_);
}

// The record lies beside the bundle and not inside it, so removing the bundle's tree leaves it
// behind and removeSuiteWithoutUnits deletes it separately.
std::filesystem::path SuiteInstaller::foldersMadeRecordPath() const {
    return installedBundlePath().parent_path() / "folders-made";
}

std::vector<std::filesystem::path> SuiteInstaller::foldersMadeForTheSuite() const {
    std::vector<std::filesystem::path> folders = foldersMade_;
    try {
        std::istringstream lines(std::string(textView(Files::readFile(foldersMadeRecordPath(), kMaximumFoldersMadeRecordSize))));
        for (std::string line; std::getline(lines, line);) {
            // Each accepted line may later be joined to the destination root and removed as root,
            // so a line that could lead elsewhere is dropped here.
            if (isFolderBelowTheRoot(line)) folders.emplace_back(line);
        }
    } catch (const std::exception&) {
        // No record: nothing an earlier run made is known, so nothing of it is taken.
    }
    // std::unique drops only neighbouring duplicates, hence the sort before it. If this run made
    // "a/b" and the record holds "a" and "a/b", the result is "a", "a/b".
    std::ranges::sort(folders);
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

void SuiteInstaller::keepFoldersMadeRecord() const {
    // A run that made no folder leaves the earlier record as it is. Otherwise the file is written
    // whole from the merged list, so the earlier entries are carried over.
    if (foldersMade_.empty()) return;
    std::string text;
    for (const auto& folder : foldersMadeForTheSuite()) text += folder.generic_string() + "\n";
    try {
        Files::writeAtomically(foldersMadeRecordPath(), Bytes(text.begin(), text.end()),
                               Files::AtomicWriteOptions{.permissions = 0644, .synchronize = true});
    } catch (const std::exception&) {
        // Without the record a removal leaves these folders, empty, where they were made.
    }
}

// Returns `replaced` when it wrote the pair, which is what lets install decide on restarts.
// Program and signature are handled together: if either differs in bytes, owner or mode, both are
// written again.
SuiteInstaller::ProgramCopy SuiteInstaller::writeProgram(const VerifiedProgram& verified) {
    const auto destination = installedBundlePath() / verified.relative;
    prepareRootFolder((std::filesystem::path(Installation::installedBundle) / verified.relative).parent_path());
    const auto signaturePath = platform::CodeSignature::pathFor(destination);
    // A daemon runs from the file at its place: replacing it with the same bytes would leave the
    // running daemon on a deleted file, which its peers refuse.
    if (holdsExactly(signaturePath, verified.signature, 0644) && holdsExactly(destination, verified.program, 0755)) {
        return ProgramCopy::alreadyInPlace;
    }
    Files::writeAtomically(signaturePath, verified.signature,
                           Files::AtomicWriteOptions{.permissions = 0644, .synchronize = true});
    Files::writeAtomically(destination, verified.program,
                           Files::AtomicWriteOptions{.permissions = 0755, .synchronize = true});
    return ProgramCopy::replaced;
}

// Makes a new manager at each call. Without a bus the error is a SuiteInstallerError that already
// names its case, so callers need not translate it.
platform::SystemdManager SuiteInstaller::systemd() const {
    if (settings_.systemBus == nullptr) throw SuiteInstallerError(Case::systemdFailed, "no system bus");
    return platform::SystemdManager(*settings_.systemBus);
}

// Installs one daemon's unit but copies the programs of the whole suite. The refusals for the list
// and the signatures come before the first write, so a bundle that fails them leaves the installed
// files untouched.
void SuiteInstaller::install(std::string_view propertyListName) {
    const auto& daemon = daemonNamed(propertyListName);
    const auto listPlace = std::filesystem::path(Installation::launchDaemonsFolder) / daemon.propertyList;
    // Kept in root's copy too, whose installer may install from it; the bytes checked are the bytes kept.
    Bytes listBytes;
    std::optional<platform::PropertyListValue::Dictionary> list;
    // A list that cannot be read or parsed, or that is no dictionary, leaves `list` empty, and all
    // of these end in the same refusal below.
    try {
        listBytes = Files::readFile(settings_.sourceBundle / listPlace, kMaximumPropertyListSize);
        auto value = platform::parsePropertyList(textView(listBytes));
        if (value && value->dictionary()) list = *value->dictionary();
    } catch (const std::exception&) {
    }
    // A missing key and a value that is no string both give an empty view. The lambda dereferences
    // `list`, so it may be called only once the list is known to be there, which the order of the
    // tests below ensures.
    auto text = [&list](std::string_view key) -> std::string_view {
        auto found = list->find(key);
        const std::string* value = found == list->end() ? nullptr : found->second.string();
        return value == nullptr ? std::string_view() : std::string_view(*value);
    };
    if (!list || text("Label") != daemon.label || text("BundleProgram") != daemon.program) {
        throw SuiteInstallerError(Case::propertyListRefused, daemon.propertyList);
    }
    // All of the suite is checked before any of it is written; the bytes checked are the bytes written.
    std::vector<VerifiedProgram> programs;
    for (const auto& program : Installation::suitePrograms) {
        programs.push_back(readSignedProgram(program.path, program.signingIdentifier));
    }
    std::vector<std::string_view> replacedPrograms;
    for (const auto& program : programs) {
        if (writeProgram(program) == ProgramCopy::replaced) replacedPrograms.push_back(program.relative);
    }
    // The units installed before this command whose daemon's program it replaced: a daemon of
    // theirs that runs is restarted onto the new file once every copy is in place.
    std::vector<std::string> unitsToRestart;
    // Must run before this command writes its own unit. On a first install no unit exists, so
    // nothing is restarted and the new unit is just started. On an update the first command
    // replaces the programs and restarts both daemons' units, and a second command finds the files
    // in place and restarts neither.
    for (const auto& installed : kDaemons) {
        std::error_code error;
        if (std::ranges::find(replacedPrograms, std::string_view(installed.program)) != replacedPrograms.end() &&
            std::filesystem::exists(unitFolderPath() / unitName(installed), error)) {
            unitsToRestart.push_back(unitName(installed));
        }
    }
    prepareRootFolder(std::filesystem::path(Installation::installedBundle) / listPlace.parent_path());
    Files::writeAtomically(installedBundlePath() / listPlace, listBytes,
                           Files::AtomicWriteOptions{.permissions = 0644, .synchronize = true});
    prepareRootFolder(Installation::polkitActionFolder);
    Files::writeAtomically(installerActionPath(), installerActionText(),
                           Files::AtomicWriteOptions{.permissions = 0644, .synchronize = true});

    const std::string unit = unitName(daemon);
    const auto unitPath = unitFolderPath() / unit;
    prepareRootFolder(Installation::unitFolder);
    // Kept so that a failure at systemd can put the former unit back. It stays empty when there
    // was none to read, and undoUnit then deletes the new file instead.
    std::optional<Bytes> earlierUnit;
    try {
        earlierUnit = Files::readFile(unitPath, kMaximumPropertyListSize);
    } catch (const std::exception&) {
    }
    Files::writeAtomically(unitPath, unitText(daemon, *list, settings_.applicationUser),
                           Files::AtomicWriteOptions{.permissions = 0644, .synchronize = true});
    // A unit systemd could not take goes again, or is the one it replaced; what else the run laid
    // out goes at its end with the last unit.
    auto undoUnit = [&] {
        std::error_code error;
        if (earlierUnit) {
            Files::writeAtomically(unitPath, *earlierUnit, Files::AtomicWriteOptions{.permissions = 0644, .synchronize = true});
        } else {
            std::filesystem::remove(unitPath, error);
        }
        // Errors from systemd while undoing are swallowed, so that the failure that led here is
        // the one reported.
        try {
            auto manager = systemd();
            if (!earlierUnit) manager.disableUnitFile(unit);
            manager.reload();
        } catch (const std::exception&) {
        }
    };
    try {
        auto manager = systemd();
        // The reload comes first because systemd works from the unit files it has loaded:
        // enabling, restarting or starting before it could act on the former text.
        manager.reload();
        manager.enableUnitFile(unit);
        // Touches only units that are running. If this command's own unit was among them, the
        // start below finds it running already and changes nothing.
        for (const auto& replaced : unitsToRestart) manager.tryRestartUnit(replaced);
        manager.startUnit(unit);
    } catch (const SuiteInstallerError&) {
        // Raised by systemd() when there is no bus. It is passed on unchanged, while a
        // std::system_error is first turned into systemdFailed.
        undoUnit();
        throw;
    } catch (const std::system_error& error) {
        undoUnit();
        throw SuiteInstallerError(Case::systemdFailed, error.what());
    }
}

// The daemon is stopped before its unit file goes, and the reload comes last so that systemd
// forgets the deleted unit. The programs stay in place here, as the other daemon may still run
// from them; the end of the run decides about those.
void SuiteInstaller::remove(std::string_view propertyListName) {
    const std::string unit = unitName(daemonNamed(propertyListName));
    std::error_code error;
    try {
        auto manager = systemd();
        manager.stopUnit(unit);
        manager.disableUnitFile(unit);
        std::filesystem::remove(unitFolderPath() / unit, error);
        manager.reload();
    } catch (const std::system_error& failure) {
        throw SuiteInstallerError(Case::systemdFailed, failure.what());
    }
}

void SuiteInstaller::removeSuiteWithoutUnits() const {
    std::error_code error;
    for (const auto& daemon : kDaemons) {
        // symlink_status looks at the entry itself, so even a dangling link under a unit's name
        // counts as a unit and keeps the suite. One unit left is enough to keep everything.
        if (std::filesystem::exists(std::filesystem::symlink_status(unitFolderPath() / unitName(daemon), error))) return;
    }
    // Must be read before the deletions below, which take the record away.
    const auto foldersMade = foldersMadeForTheSuite();
    std::filesystem::remove(installerActionPath(), error);
    std::filesystem::remove_all(installedBundlePath(), error);
    std::filesystem::remove(foldersMadeRecordPath(), error);
    // The folder made for root's copy, when nothing else is in it.
    std::filesystem::remove(installedBundlePath().parent_path(), error);
    // The folders made for the suite, deepest first, each once empty and still a real folder.
    std::vector<std::filesystem::path> deepestFirst = foldersMade;
    std::ranges::sort(deepestFirst, [](const auto& a, const auto& b) {
        // Compares the number of path components: "a/b/c" with three goes before "a" with one. A
        // parent can be removed only after its children, since remove fails on a folder that is
        // not empty and so leaves folders holding other files.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& folder : deepestFirst) {
        const auto path = settings_.destinationRoot / folder;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) std::filesystem::remove(path, error);
    }
    // The sockets the stopped daemons leave behind, and their folder once empty.
    const auto sockets = settings_.destinationRoot / ServiceSocket::standardFolder().relative_path();
    for (const char* service : {PrivilegedServiceIPCIdentity::helperMachService, PrivilegedServiceIPCIdentity::guardianMachService}) {
        const auto socket = ServiceSocket::path(sockets, service);
        // Anything at that path that is not a socket is left alone, and it then also keeps the
        // folder from being removed.
        if (std::filesystem::is_socket(std::filesystem::symlink_status(socket, error))) std::filesystem::remove(socket, error);
    }
    std::filesystem::remove(sockets, error);
}

void SuiteInstaller::restart(std::string_view propertyListName) {
    const std::string unit = unitName(daemonNamed(propertyListName));
    try {
        systemd().restartUnit(unit);
    } catch (const std::system_error& error) {
        throw SuiteInstallerError(Case::systemdFailed, error.what());
    }
}

// The return value says only that the commands were read to their end; whether each succeeded
// stands in its answer. Clean-up waits until after the last line, so a remove followed by an
// install in one run does not delete the copy in between.
int SuiteInstaller::runCommands(std::istream& commands, std::ostream& answers, std::ostream& errors) {
    for (std::string line; std::getline(commands, line);) {
        std::istringstream words(line);
        std::vector<std::string> arguments;
        // Splits at white space, so a blank line gives no words and is answered with the usage
        // status.
        for (std::string word; words >> word;) arguments.push_back(word);
        // std::endl flushes, so a caller that waits for each answer before sending the next
        // command gets it at once.
        answers << runCommand(arguments, errors) << std::endl;
    }
    keepFoldersMadeRecord();
    removeSuiteWithoutUnits();
    return succeeded;
}

int SuiteInstaller::run(const std::vector<std::string>& arguments, std::ostream& errors) {
    // The status is held while the clean-up runs, which happens after a failure too: a first
    // install that systemd refused has undone its unit, and the files it laid out are taken away
    // here.
    const int status = runCommand(arguments, errors);
    keepFoldersMadeRecord();
    removeSuiteWithoutUnits();
    return status;
}

int SuiteInstaller::runCommand(const std::vector<std::string>& arguments, std::ostream& errors) {
    if (arguments.size() != 2) {
        errors << "usage: " << Installation::installerExecutableName << " install|remove|restart <property list>\n";
        return usage;
    }
    const std::string& command = arguments[0];
    // An exception ends this command only. It becomes a line on `errors` and the status `failed`,
    // so runCommands can go on with the next line.
    try {
        if (command == "install") {
            install(arguments[1]);
        } else if (command == "remove") {
            remove(arguments[1]);
        } else if (command == "restart") {
            restart(arguments[1]);
        } else {
            errors << "unknown command " << command << "\n";
            return usage;
        }
    } catch (const std::exception& error) {
        errors << Installation::installerExecutableName << ": " << command << " " << arguments[1]
               << " failed: " << error.what() << "\n";
        return failed;
    }
    return succeeded;
}

uid_t suiteInstallerAskingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr) return ::getuid();
    uid_t user = 0;
    const std::string_view value(text);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), user);
    // The whole text must be one number: "1000" gives 1000, while "1000x" stops early, "-1" does
    // not parse as an unsigned number, and a value too large for uid_t reports an error.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        throw std::invalid_argument("PKEXEC_UID is no user");
    }
    return user;
}

std::filesystem::path suiteInstallerSourceBundle(const std::filesystem::path& self) {
    try {
        const auto application = PrivilegedExecutableLayout::containingApplicationExecutable(
            "Zolvat", self, Installation::installerExecutableName);
        // Three steps up from the executable: from B/x/y/z to B/x/y, then B/x, then the bundle B.
        return application.parent_path().parent_path().parent_path();
    } catch (const std::exception& error) {
        throw SuiteInstallerError(Case::sourceRefused, self.string() + ": " + error.what());
    }
}

}  // namespace zolvat
