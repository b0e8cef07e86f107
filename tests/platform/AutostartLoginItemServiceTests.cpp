/*
 * Runs the login item service against temporary autostart folders and reads back both its status
 * and the entry files. Status depends on what an entry starts, not merely on its presence: enabled
 * needs an active entry leading to the given executable, and an entry that is switched off or
 * starts something else gives startsAnotherProgram. The table tests place one entry, check the
 * status, register, and expect enabled; the later one also unregisters and expects an empty
 * folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/AutostartLoginItemService.hpp"
#include "platform/ApplicationDesktopEntry.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

TEST(AutostartLoginItemServiceTests, RegistersQuotesAndUnregistersTheEntry) {
    testing::TemporaryDirectory folder;
    auto executable = folder.path() / "My \"Zolvat\"";
    // The program has to exist, as registering an absent one throws, which the end of this test
    // checks.
    std::ofstream(executable) << "binary";
    AutostartLoginItemService service(folder.path() / "autostart", executable);
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    service.registerItem();
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    std::stringstream entry;
    entry << std::ifstream(service.entryPath()).rdbuf();
    // Inner quotes are escaped inside the quoted path: My "Zolvat" becomes My \"Zolvat\" in the
    // file.
    EXPECT_NE(entry.str().find("Exec=\"" + folder.path().string() + "/My \\\"Zolvat\\\"\"\n"), std::string::npos);
    service.unregisterItem();
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    AutostartLoginItemService missing(folder.path() / "autostart", folder.path() / "absent");
    EXPECT_THROW(missing.registerItem(), std::system_error);
    // An empty executable path gives notFound, a different answer from notRegistered, where the
    // program is known but no entry starts it.
    EXPECT_EQ(AutostartLoginItemService(folder.path(), {}).status(), LoginItemStatus::notFound);
}

// An entry under our name counts as on only when it starts this installation; registering again
// mends any other.
TEST(AutostartLoginItemServiceTests, OnlyAnEntryStartingThisInstallationCountsAsOnAndRegisteringMendsAnother) {
    testing::TemporaryDirectory folder;
    const auto executable = folder.path() / "Zolvat";
    std::ofstream(executable) << "binary";
    AutostartLoginItemService service(folder.path() / "autostart", executable);
    // Registers once to get the service's own text, so that the cases built by appending differ
    // from a working entry by a single line.
    service.registerItem();
    std::stringstream written;
    written << std::ifstream(service.entryPath()).rdbuf();
    const std::string ours = written.str();
    struct Case {
        const char* what;
        std::string text;
        LoginItemStatus status;
    };
    const std::vector<Case> cases{
        {"as registered", ours, LoginItemStatus::enabled},
        {"with the desktop's own key", ours + "X-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
        {"hidden", ours + "Hidden=true\n", LoginItemStatus::startsAnotherProgram},
        {"switched off", ours + "X-GNOME-Autostart-enabled=false\n", LoginItemStatus::startsAnotherProgram},
        {"another build", "[Desktop Entry]\nType=Application\nName=Zolvat\nExec=/opt/old/Zolvat\n",
         LoginItemStatus::startsAnotherProgram},
        {"no command", "[Desktop Entry]\nType=Application\nName=Zolvat\n", LoginItemStatus::startsAnotherProgram},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // status reads it.
        std::ofstream(service.entryPath(), std::ios::trunc) << test.text;
        EXPECT_EQ(service.status(), test.status);
        // Also run on entries that are already enabled, since registering again must not turn them
        // off.
        service.registerItem();
        EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    }
    std::filesystem::remove(executable);  // this installation is gone: its entry starts nothing
    // The entry's text is unchanged here; only its target is gone, so status must look at the file
    // system as well as at the entry.
    EXPECT_EQ(service.status(), LoginItemStatus::startsAnotherProgram);
}

// Every entry that starts this program counts, whatever its name and however it names the program:
// through a link that an update points at the new version, or the desktop's own copy of the
// application's entry. Registering keeps the person's path; unregistering leaves none of them.
TEST(AutostartLoginItemServiceTests, EveryEntryThatStartsThisProgramCountsAndItsPathIsKept) {
    testing::TemporaryDirectory folder;
    const auto versioned = folder.path() / "Zolvat-1.2" / "Zolvat";
    std::filesystem::create_directories(versioned.parent_path());
    std::ofstream(versioned) << "binary";
    const auto link = folder.path() / "bin" / "zolvat";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(versioned, link);
    const auto autostart = folder.path() / "autostart";
    // The extra text follows the Exec line directly: a plain key such as Hidden=true still belongs
    // to the main group, while a group header starts a new one.
    const auto entry = [](const std::string& exec, const std::string& more = "") {
        return "[Desktop Entry]\nType=Application\nName=Zolvat\nExec=" + exec + "\n" + more;
    };
    const auto read = [](const std::filesystem::path& path) {
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    };
    struct Case {
        const char* what;
        const char* name;
        std::string text;
        LoginItemStatus status;
    };
    const std::string viaLink = quotedExecArgument(link.string());
    // The copy under the application's id adds a %U argument and an action with another program,
    // and neither may hide the match. The last case is the reverse: the link appears only in an
    // action's Exec, and actions do not run at login.
    const std::vector<Case> cases{
        {"through a link", "zolvat.desktop", entry(viaLink), LoginItemStatus::enabled},
        {"the desktop's copy under the application's id", "com.mervadon.zolvat.desktop",
         entry(quotedExecArgument(versioned.string()) + " %U",
               "\n[Desktop Action quit]\nName=Quit\nExec=/usr/bin/false --quit\n"),
         LoginItemStatus::enabled},
        {"a name of the person's own", "my-laptop-tools.desktop", entry(link.string()), LoginItemStatus::enabled},
        {"switched off, through a link", "zolvat.desktop", entry(viaLink, "Hidden=true\n"),
         LoginItemStatus::startsAnotherProgram},
        {"an action alone starts it", "zolvat.desktop",
         entry("/usr/bin/true", "[Desktop Action open]\nExec=" + viaLink + "\n"), LoginItemStatus::startsAnotherProgram},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Status considers entries of any name, so one left from the previous case would change
        // the answer.
        std::filesystem::remove_all(autostart);
        std::filesystem::create_directories(autostart);
        std::ofstream(autostart / test.name) << test.text;
        // The service is given the versioned file while most entries name the link, so a match
        // requires following the link.
        AutostartLoginItemService service(autostart, versioned);
        EXPECT_EQ(service.status(), test.status);
        service.registerItem();
        EXPECT_EQ(service.status(), LoginItemStatus::enabled);
        if (test.status == LoginItemStatus::enabled) {
            EXPECT_EQ(read(autostart / test.name), test.text) << "an entry that starts it is left as it is";
        }
        // Chosen by its label: changing the text in the table without changing it here would skip
        // these checks silently.
        if (std::string(test.what) == "switched off, through a link") {
            EXPECT_NE(read(service.entryPath()).find("Exec=" + viaLink + "\n"), std::string::npos)
                << "the person's path is kept, not the versioned file it leads to";
            // The kept path now stands in the service's own entry, and the old file is gone, so
            // the program is not listed twice.
            EXPECT_FALSE(std::filesystem::exists(autostart / "zolvat.desktop"));
        }
        service.unregisterItem();
        EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
        // Holds for entries under any name, including the one whose main command was another
        // program.
        EXPECT_TRUE(std::filesystem::is_empty(autostart)) << "no entry is left to start it";
    }

    // An update puts a new version behind the link: the entry still starts this program.
    std::filesystem::remove_all(autostart);
    std::filesystem::create_directories(autostart);
    std::ofstream(autostart / "zolvat.desktop") << entry(viaLink);
    const auto updated = folder.path() / "Zolvat-1.3" / "Zolvat";
    std::filesystem::create_directories(updated.parent_path());
    std::ofstream(updated) << "binary";
    // A link cannot be pointed elsewhere in place: it is removed and created anew under the same
    // path, so the entry's text stays valid.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(updated, link);
    // With the old version deleted, only the link's new target can make the entry count.
    std::filesystem::remove_all(versioned.parent_path());
    EXPECT_EQ(AutostartLoginItemService(autostart, updated).status(), LoginItemStatus::enabled);
}

}  // namespace
}  // namespace zolvat::platform
