#pragma once

// The root step of the privileged suite's installation, which the application runs through pkexec.
// It copies the suite's signed programs out of the application bundle into root's own copy of the
// bundle at a fixed place, with polkit's action for that copy of itself, writes each daemon's
// systemd unit from the bundle's property list, and has systemd enable and start, restart, or stop
// and disable it. Root does all of it, so the user is asked once per run. Nothing the caller says names a place root writes to: the source is the
// bundle the installer itself runs from, every destination is fixed, and a program is copied only
// as the bytes that carry this build's signature.

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.hpp"
#include "base/P256.hpp"

namespace zolvat {

namespace platform {
class MessageBus;
class SystemdManager;
}

class SuiteInstallerError : public Error {
public:
    enum class Case {
        unknownPropertyList,
        sourceRefused,
        propertyListRefused,
        programRefused,
        destinationRefused,
        systemdFailed,
    };

    SuiteInstallerError(Case kind, const std::string& detail);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

class SuiteInstaller {
public:
    // Exit statuses: done, refused or failed, and a command line it does not understand.
    static constexpr int succeeded = 0;
    static constexpr int failed = 1;
    static constexpr int usage = 64;

    struct Settings {
        // The application bundle the installer runs from.
        std::filesystem::path sourceBundle;
        // "/" for the shipped program; only a test's own program names another.
        std::filesystem::path destinationRoot = "/";
        P256SigningPublicKey trustedKey;
        // The user who asked for the installation; their application is the one the helper admits.
        uid_t applicationUser = 0;
        // Null when there is none: every systemd step then fails.
        platform::MessageBus* systemBus = nullptr;
    };

    explicit SuiteInstaller(Settings settings);

    // Each throws SuiteInstallerError.
    // Copies the suite's programs not already in place, writes the unit, reloads systemd, restarts
    // each running daemon whose program it replaced, and enables and starts the unit.
    void install(std::string_view propertyListName);
    // Stops and disables the unit and deletes it.
    void remove(std::string_view propertyListName);
    void restart(std::string_view propertyListName);

    // One command line, "install|remove|restart <property list name>": the exit status, with the
    // reason of a failure written to `errors`. Root's copy of the bundle and the polkit action go
    // at the end of the run when no unit is left: a run of root's installer may still copy from it.
    int run(const std::vector<std::string>& arguments, std::ostream& errors);
    // One such command a line until `commands` ends, each answered by a line of its status on
    // `answers`: the changes of one action in one run, so the administrator is asked once.
    int runCommands(std::istream& commands, std::ostream& answers, std::ostream& errors);

    std::filesystem::path installedBundlePath() const;
    std::filesystem::path installerActionPath() const;
    std::filesystem::path unitFolderPath() const;

private:
    int runCommand(const std::vector<std::string>& arguments, std::ostream& errors);
    void removeSuiteWithoutUnits() const;
    // Creates the folders from the destination root down to `relative` (0755, root's) as needed,
    // noting each it made: a removal takes them again once empty, and no folder that was there
    // before the suite.
    void prepareRootFolder(const std::filesystem::path& relative);
    // The folders made for the suite (by this run and, as kept in root's folder of the suite, by
    // earlier ones), relative to the destination root.
    std::vector<std::filesystem::path> foldersMadeForTheSuite() const;
    // Keeps what this run made beside what earlier runs made, while the suite stays installed.
    void keepFoldersMadeRecord() const;
    std::filesystem::path foldersMadeRecordPath() const;
    // A program of the bundle read with its signature, which vouches for exactly these bytes.
    struct VerifiedProgram {
        const char* relative;
        Bytes program;
        Bytes signature;
    };
    // Throws SuiteInstallerError (programRefused) unless this build signed the program as `identifier`.
    VerifiedProgram readSignedProgram(const char* relative, std::string_view identifier) const;
    enum class ProgramCopy { replaced, alreadyInPlace };
    ProgramCopy writeProgram(const VerifiedProgram& verified);
    // Throws SuiteInstallerError without a system bus.
    platform::SystemdManager systemd() const;

    Settings settings_;
    std::vector<std::filesystem::path> foldersMade_;
};

// The user pkexec ran the installer for (its PKEXEC_UID); root's own run installs for root.
// Throws std::invalid_argument for a value that is no uid.
uid_t suiteInstallerAskingUser();

// The bundle holding the installer running at `self`, its "Contents/Resources" program; throws
// SuiteInstallerError (sourceRefused) for any other place.
std::filesystem::path suiteInstallerSourceBundle(const std::filesystem::path& self);

}  // namespace zolvat
