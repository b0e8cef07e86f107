/*
 * Runs the suite installer against a temporary root and a mocked systemd, and checks the files,
 * the systemd calls and the statuses it leaves. The installer is driven in three ways: by direct
 * calls, which throw on a refusal, by `run` with one command line, which returns a status, and by
 * `runCommands`, which reads a command per line and answers each with its status. Tests on the
 * shared fixture get one bundle, root and bus apiece, and table rows inside such a test share
 * them. The refusal rows each lay out a fresh bundle and share only the bus services.
 */
#include "daemons/suite-install/SuiteInstaller.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <map>
#include <sstream>

#include "tests/daemons/suite-install/SuiteInstallerFixtures.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Case = SuiteInstallerError::Case;
using testing::guardianList;
using testing::guardianUnit;
using testing::helperList;
using testing::helperUnit;

// A socket file at `path`, as a daemon that stopped leaves its own.
void leaveSocketFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, so a long temporary folder could overflow it. The strict
    // comparison leaves room for the closing zero, which the zeroed address supplies.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the file, and closing the descriptor does not remove it. A failed
    // socket() shows up here too, as bind then gets a descriptor of -1.
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(descriptor);
}

// The fixture base is complete before these members are initialised, so the bundle, the key and
// the bus can be passed to the installer, and it outlives them on the way down. 1000 is the asking
// user's number, which comes back in the unit as --application-user 1000.
struct SuiteInstallerTest : ::testing::Test, testing::SuiteInstallerFixture {
    SuiteInstaller installer{{bundle, root, key.publicKey(), 1000, systemBus.get()}};
    const fs::path installed = root / "usr/local/libexec/zolvat/Zolvat.app";
    const fs::path units = root / "etc/systemd/system";
    const fs::path policy = root / "usr/share/polkit-1/actions/com.mervadon.zolvat.suite-install.policy";
};

TEST_F(SuiteInstallerTest, InstallingCopiesTheSignedSuiteWritesTheUnitAndStartsItAndRemovalUndoesIt) {
    installer.install(guardianList);
    installer.install(helperList);

    // Only two property lists were installed, yet all four programs must be there, since an
    // install copies the suite as a whole.
    for (const char* program : {"Contents/MacOS/Zolvat", "Contents/Resources/ZolvatHardwareHelper",
                                "Contents/Resources/ZolvatFanGuardian", "Contents/Resources/zolvat-suite-install"}) {
        EXPECT_EQ(testing::readTextFile(installed / program), testing::readTextFile(bundle / program)) << program;
        EXPECT_EQ(fs::status(installed / program).permissions(), fs::perms(0755)) << program;
        EXPECT_EQ(testing::readTextFile(installed / (std::string(program) + ".sig")),
                  testing::readTextFile(bundle / (std::string(program) + ".sig")))
            << program;
    }
    // Root's copy holds the property lists its own installer installs from.
    EXPECT_EQ(testing::readTextFile(installed / "Contents/Library/LaunchDaemons" / helperList),
              testing::readTextFile(bundle / "Contents/Library/LaunchDaemons" / helperList));
    // polkit's action names root's copy of the installer, which only root can change, and keeps
    // the administrator's authorisation a while.
    const std::string action = testing::readTextFile(policy);
    for (const char* part :
         {"<message>Authentication is required to install, restart or remove Zolvat's secure hardware suite</message>",
          "<allow_active>auth_admin_keep</allow_active>",
          "<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/local/libexec/zolvat/Zolvat.app/Contents/"
          "Resources/zolvat-suite-install</annotate>"}) {
        EXPECT_NE(action.find(part), std::string::npos) << part << "\n" << action;
    }
    // The unit runs root's copy, whatever bundle it came from, for the user who asked.
    EXPECT_EQ(testing::readTextFile(units / helperUnit),
              "[Unit]\nDescription=Zolvat privileged service com.mervadon.zolvat.hardware-helper\n\n"
              "[Service]\nType=simple\nExecStart=\"/usr/local/libexec/zolvat/Zolvat.app/Contents/Resources/"
              "ZolvatHardwareHelper\" --socket-folder \"/run/zolvat\" --application-user 1000\nRestart=always\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    const std::string guardian = testing::readTextFile(units / guardianUnit);
    // The line breaks on both sides make this match a whole line, so After= must name the helper's
    // unit and nothing more.
    EXPECT_NE(guardian.find("\nAfter=" + std::string(helperUnit) + "\n"), std::string::npos) << guardian;
    EXPECT_NE(guardian.find("\nRestart=on-failure\n"), std::string::npos) << guardian;
    EXPECT_EQ(fs::status(units / helperUnit).permissions(), fs::perms(0644));
    // Each install makes the same three calls in this order: systemd has to read the new unit file
    // before it can enable and start the unit.
    EXPECT_EQ(systemdCalls(), (std::vector<std::string>{"Reload", "EnableUnitFiles", "StartUnit", "Reload",
                                                        "EnableUnitFiles", "StartUnit"}));

    installer.restart(helperList);
    EXPECT_EQ(systemdCalls().back(), "RestartUnit");

    installer.remove(helperList);
    EXPECT_FALSE(fs::exists(units / helperUnit));
    EXPECT_TRUE(fs::exists(installed / "Contents/Resources/ZolvatHardwareHelper"));  // the guardian still runs beside it
    const auto calls = systemdCalls();
    // The first seven calls are the three of each install and the one RestartUnit, so what follows
    // belongs to the removal. The unit is stopped and disabled first, and the Reload at the end
    // lets systemd notice that the file is gone.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 7, calls.end()),
              (std::vector<std::string>{"StopUnit", "DisableUnitFiles", "Reload"}));
    // Root's copy, its folder, the action and the sockets the daemons left go with the last unit
    // at the end of the run.
    const fs::path sockets = root / "run/zolvat";
    // Two files of different names, so the folder can go only if both are cleared out of it.
    for (const char* service : {"group.com.mervadon.zolvat.hardware-helper", "K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian"}) {
        leaveSocketFile(sockets / service);
    }
    std::ostringstream errors;
    EXPECT_EQ(installer.run({"remove", guardianList}, errors), SuiteInstaller::succeeded) << errors.str();
    EXPECT_FALSE(fs::exists(units / guardianUnit));
    EXPECT_FALSE(fs::exists(installed.parent_path()));
    EXPECT_FALSE(fs::exists(policy));
    EXPECT_FALSE(fs::exists(sockets));
}

// Each action is a run of its own, as pkexec starts one: the removal takes the folders an earlier
// install made for the suite (a Debian machine has no /usr/local/libexec) once they are empty, and
// leaves every folder that was there before and any that holds something else.
TEST_F(SuiteInstallerTest, RemovalTakesTheFoldersTheInstallMadeAndNoneThatWereThere) {
    struct Row {
        const char* name;
        const char* otherwiseUsed;  // a file someone else keeps in a folder the install made
    };
    const Row rows[] = {{"nothing else in them", nullptr}, {"another program's file in libexec", "usr/local/libexec/other/tool"}};
    // One installer process: two commands on its input, each answered done.
    auto runOnItsOwn = [this](const std::string& lines) {
        // A new installer for each call means that the removal cannot lean on anything the
        // installing object kept in its members. What it knows of the folders made earlier has to
        // come from outside that object.
        SuiteInstaller run({bundle, root, key.publicKey(), 1000, systemBus.get()});
        std::istringstream commands(lines);
        std::ostringstream answers;
        std::ostringstream errors;
        run.runCommands(commands, answers, errors);
        // One status line per command, in order, so two commands that succeed give exactly two
        // zeros.
        EXPECT_EQ(answers.str(), "0\n0\n") << errors.str();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows start from a bare root in which usr/local exists but usr/local/libexec does
        // not, so the install has to make that folder itself. The mock needs no reset, as the row
        // before ended with both units removed.
        fs::remove_all(root);
        for (const char* present : {"usr/local/bin", "etc/systemd/system", "usr/share/polkit-1/actions"}) {
            fs::create_directories(root / present);
        }
        runOnItsOwn(std::string("install ") + guardianList + "\ninstall " + helperList + "\n");
        ASSERT_TRUE(fs::exists(installed / "Contents/Resources/ZolvatHardwareHelper"));
        if (row.otherwiseUsed) {
            fs::create_directories((root / row.otherwiseUsed).parent_path());
            testing::writeTextFile(root / row.otherwiseUsed, "kept");
        }
        runOnItsOwn(std::string("remove ") + helperList + "\nremove " + guardianList + "\n");
        EXPECT_FALSE(fs::exists(root / "usr/local/libexec/zolvat"));
        // The suite's own folder goes in both rows. Its parent goes only when empty: in the second
        // row other/tool keeps it there.
        EXPECT_EQ(fs::exists(root / "usr/local/libexec"), row.otherwiseUsed != nullptr);
        if (row.otherwiseUsed) EXPECT_EQ(testing::readTextFile(root / row.otherwiseUsed), "kept");
        // These end up empty or nearly so, just like the folder that was removed, so being empty
        // must not be reason enough to take a folder.
        for (const char* present : {"usr/local/bin", "etc/systemd/system", "usr/share/polkit-1/actions"}) {
            EXPECT_TRUE(fs::is_directory(root / present)) << present;
        }
    }
}

// A unit systemd does not take goes again, and with it everything the run laid out for it.
TEST_F(SuiteInstallerTest, AnInstallSystemdDoesNotTakeLeavesNothingBehind) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        platform::MessageBus* bus;
    };
    // The first row never reaches the mock. The second fails as late as StartUnit, when the unit
    // file is written and the unit already enabled, so there is more to undo.
    const Row rows[] = {
        {"no system bus", [] {}, nullptr},
        {"systemd refuses to start the unit",
         [this] {
             // Arguments are GVariant text, hence the single quotes within the C++ strings, and
             // the Python inside uses double quotes so as not to end them. This replaces the
             // fixture's working StartUnit for the rest of the test.
             systemd.mock("AddMethod", {"'org.freedesktop.systemd1.Manager'", "'StartUnit'", "'ss'", "'o'",
                                        "'raise dbus.exceptions.DBusException(\"refused\", name=\"org.freedesktop.systemd1.Refused\")'"});
         },
         systemBus.get()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        SuiteInstaller failing({bundle, root, key.publicKey(), 1000, row.bus});
        std::istringstream commands(std::string("install ") + guardianList + "\ninstall " + helperList + "\n");
        std::ostringstream answers;
        std::ostringstream errors;
        failing.runCommands(commands, answers, errors);
        // Two answers show that a failed command does not end the run: the second line is still
        // read and tried.
        EXPECT_EQ(answers.str(), "1\n1\n");
        // The same words are expected whether there is no bus at all or systemd answers with an
        // error.
        EXPECT_NE(errors.str().find("systemd refused"), std::string::npos) << errors.str();
        EXPECT_FALSE(fs::exists(units / guardianUnit));
        EXPECT_FALSE(fs::exists(units / helperUnit));
        EXPECT_FALSE(fs::exists(installed.parent_path()));
        EXPECT_FALSE(fs::exists(policy));
        // Removing the unit file is not enough, as the mock keeps its enabled set apart from the
        // files. The refused unit must have been disabled again as well. The expected text is
        // gdbus's print of a one-string tuple, with its line break.
        EXPECT_EQ(systemd.call("org.freedesktop.systemd1.Manager.GetUnitFileState", {std::string("'") + guardianUnit + "'"}),
                  "('disabled',)\n");
    }
}

// Every action's run of the installer ends with each running daemon on the program now at its place:
// a copy that replaces a running daemon's file restarts it, and a copy of the same bytes leaves the
// file alone.
TEST_F(SuiteInstallerTest, NoRunningDaemonIsLeftOnADeletedProgram) {
    const std::string install = std::string("install ") + guardianList + "\ninstall " + helperList + "\n";
    // A restart is spelled here as removing both units and installing them again within one run,
    // so the last unit is gone for a moment before the suite comes back.
    const std::string restart =
        std::string("remove ") + helperList + "\nremove " + guardianList + "\n" + install;
    struct Row {
        const char* action;
        std::function<void()> arrange;
        std::string commands;
    };
    // The rows build on each other and must stay in this order: the root, the installer and the
    // running units carry over. The first row installs into an empty root, the second repeats it
    // with the same bytes, and the later ones start with both daemons running. Each changed
    // program gets a text not used before, so its copy really differs from the installed one.
    const std::vector<Row> rows = {
        {"install", [] {}, install},
        {"install again", [] {}, install},
        {"restart", [] {}, restart},
        {"install a new guardian beside the running helper",
         [&] { writeSignedProgram("Contents/Resources/ZolvatFanGuardian", "com.mervadon.zolvat.fan-guardian", "the new guardian", key); },
         install},
        // The guardian's unit gone, the helper's left running: the guardian's install copies the
        // whole suite, the new helper too.
        {"repair with a new helper",
         [&] {
             // Removing the guardian leaves the helper running on its old file. The one command
             // that follows names only the guardian, yet it replaces the helper's program too, so
             // the helper's unit must be restarted or it would be reported as "deleted".
             std::ostringstream errors;
             ASSERT_EQ(installer.run({"remove", guardianList}, errors), SuiteInstaller::succeeded) << errors.str();
             writeSignedProgram("Contents/Resources/ZolvatHardwareHelper", "com.mervadon.zolvat.hardware-helper", "the new helper", key);
         },
         std::string("install ") + guardianList + "\n"},
        {"restart after an update of every program",
         [&] {
             writeSignedProgram("Contents/MacOS/Zolvat", "com.mervadon.zolvat", "the newest application", key);
             writeSignedProgram("Contents/Resources/ZolvatHardwareHelper", "com.mervadon.zolvat.hardware-helper", "the newest helper", key);
             writeSignedProgram("Contents/Resources/ZolvatFanGuardian", "com.mervadon.zolvat.fan-guardian", "the newest guardian", key);
         },
         restart},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        row.arrange();
        std::istringstream commands(row.commands);
        std::ostringstream answers;
        std::ostringstream errors;
        EXPECT_EQ(installer.runCommands(commands, answers, errors), SuiteInstaller::succeeded);
        EXPECT_EQ(errors.str(), "");
        // Comparing the whole map checks that both units run, that no other does, and that neither
        // holds a file whose last link is gone.
        EXPECT_EQ(programsOfRunningUnits(),
                  (std::map<std::string, std::string>{{guardianUnit, "in place"}, {helperUnit, "in place"}}));
        for (const char* program : {"Contents/MacOS/Zolvat", "Contents/Resources/ZolvatHardwareHelper",
                                    "Contents/Resources/ZolvatFanGuardian"}) {
            // A daemon left on an old file that was not replaced would also count as "in place",
            // so the installed bytes are compared with the bundle's as well.
            EXPECT_EQ(testing::readTextFile(installed / program), testing::readTextFile(bundle / program)) << program;
        }
    }
}

// Whatever is refused leaves the destination and systemd as they were.
TEST(SuiteInstallerRefusalTest, WhatIsNotThisBuildsSuiteIsRefusedBeforeAnythingIsWritten) {
    using Fixture = testing::SuiteBundle;
    // Each row lays out a bundle of its own; systemd's mock serves them all, as no row may call it.
    testing::SuiteSystemServices services;
    // Declared before the rows because one of them captures it by reference and uses it only when
    // the loop calls it.
    const auto stranger = P256SigningPrivateKey::generate();
    struct Row {
        const char* name;
        std::function<void(Fixture&)> arrange;
        const char* propertyList;
        Case expected;
    };
    const std::vector<Row> rows = {
        {"a helper changed after signing",
         [](Fixture& suite) {
             // Only the bytes change. The signature made for the earlier text stays, and no longer
             // fits.
             testing::writeTextFile(suite.bundle / "Contents/Resources/ZolvatHardwareHelper", "another helper");
         },
         helperList, Case::programRefused},
        {"a helper signed with another key",
         [&stranger](Fixture& suite) {
             // Bytes and identifier are the right ones here, so the key alone is the ground for
             // refusal.
             suite.writeSignedProgram("Contents/Resources/ZolvatHardwareHelper", "com.mervadon.zolvat.hardware-helper",
                                      "the helper", stranger);
         },
         helperList, Case::programRefused},
        {"a guardian signed as the application",
         [](Fixture& suite) {
             // The key is the suite's own this time, but the identifier belongs to another program
             // of the same suite. A good signature must not let one program stand in for another.
             suite.writeSignedProgram("Contents/Resources/ZolvatFanGuardian", "com.mervadon.zolvat", "the guardian",
                                      suite.key);
         },
         guardianList, Case::programRefused},
        {"a guardian that is a link to the helper",
         [](Fixture& suite) {
             // The signed program has to go first, since a link cannot be created over an existing
             // file.
             fs::remove(suite.bundle / "Contents/Resources/ZolvatFanGuardian");
             fs::create_symlink(suite.bundle / "Contents/Resources/ZolvatHardwareHelper",
                                suite.bundle / "Contents/Resources/ZolvatFanGuardian");
         },
         guardianList, Case::programRefused},
        {"a property list naming another program",
         [](Fixture& suite) {
             // The label stays correct, so the refusal must come from the program's path, which
             // climbs out of the bundle.
             testing::writeTextFile(suite.bundle / "Contents/Library/LaunchDaemons" / helperList,
                                    "<plist version=\"1.0\"><dict><key>Label</key><string>"
                                    "com.mervadon.zolvat.hardware-helper</string><key>BundleProgram</key>"
                                    "<string>../../../bin/sh</string></dict></plist>");
         },
         helperList, Case::propertyListRefused},
        {"a property list of no daemon of the suite", [](Fixture&) {}, "../../../../etc/passwd",
         Case::unknownPropertyList},
        {"a destination reached through a link",
         [](Fixture& suite) {
             // The link leads to a folder outside the root but still inside the temporary one,
             // where the check below can see whether anything was written through it.
             fs::create_directory(suite.folder / "elsewhere");
             fs::create_directory_symlink(suite.folder / "elsewhere", suite.root / "usr");
         },
         helperList, Case::destinationRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own key along with its bundle, and the installer below is given the
        // public half of that same key.
        Fixture suite;
        row.arrange(suite);
        SuiteInstaller installer({suite.bundle, suite.root, suite.key.publicKey(), 1000, services.systemBus.get()});
        try {
            // Called directly rather than through `run`, because the exception carries the kind of
            // refusal, which a status would not show. If nothing is thrown, the failure is
            // recorded and the checks below still run.
            installer.install(row.propertyList);
            ADD_FAILURE() << "installed";
        } catch (const SuiteInstallerError& error) {
            EXPECT_EQ(error.kind(), row.expected) << error.what();
        }
        EXPECT_FALSE(fs::exists(suite.root / testing::installedHelper));
        EXPECT_FALSE(fs::exists(suite.root / "usr/local/libexec/zolvat/Zolvat.app/Contents/MacOS/Zolvat"));
        EXPECT_FALSE(fs::exists(suite.root / "etc"));
        // Most rows have no such folder, and the existence check comes first because is_empty
        // would throw on a missing path.
        EXPECT_FALSE(fs::exists(suite.folder / "elsewhere") && !fs::is_empty(suite.folder / "elsewhere"));
        // The call log is shared by all rows and not cleared between them, so a call made in one
        // row would fail the later ones too. The trace names the first row at fault.
        EXPECT_TRUE(services.systemdCalls().empty());
    }
}

TEST_F(SuiteInstallerTest, TheCommandLineSaysWhatFailedInItsStatus) {
    std::ostringstream errors;
    // A missing property list and an unknown action both count as wrong usage, told apart from a
    // command that was understood but failed.
    EXPECT_EQ(installer.run({"install"}, errors), SuiteInstaller::usage);
    EXPECT_EQ(installer.run({"replace", helperList}, errors), SuiteInstaller::usage);
    testing::writeTextFile(bundle / "Contents/Resources/ZolvatHardwareHelper", "another helper");
    // Cleared so that the search below sees only the message of the next run, not the usage texts
    // before it.
    errors.str("");
    EXPECT_EQ(installer.run({"install", helperList}, errors), SuiteInstaller::failed);
    EXPECT_NE(errors.str().find("does not carry this build's signature"), std::string::npos) << errors.str();
}

TEST(SuiteInstallerPlacesTest, TheInstallerRunsOnlyFromABundlesResourcesAndAsTheUserPkexecNames) {
    EXPECT_EQ(suiteInstallerSourceBundle("/home/ada/Apps/Zolvat.app/Contents/Resources/zolvat-suite-install"),
              "/home/ada/Apps/Zolvat.app");
    // Each path breaks one condition: no bundle around the program, the wrong folder within a
    // bundle, and a folder whose name does not end in .app.
    for (const char* elsewhere : {"/usr/bin/zolvat-suite-install", "/home/ada/Zolvat.app/Contents/MacOS/zolvat-suite-install",
                                  "/home/ada/Zolvat/Contents/Resources/zolvat-suite-install"}) {
        EXPECT_THROW(suiteInstallerSourceBundle(elsewhere), SuiteInstallerError) << elsewhere;
    }
    {
        testing::ScopedEnvironment user("PKEXEC_UID", "1000");
        EXPECT_EQ(suiteInstallerAskingUser(), 1000u);
    }
    // The value starts with a valid number, so a parser that stops at the first other character
    // would read 1000. The whole text has to be a number.
    testing::ScopedEnvironment garbage("PKEXEC_UID", "1000; rm");
    EXPECT_THROW(suiteInstallerAskingUser(), std::invalid_argument);
}

}  // namespace
}  // namespace zolvat
