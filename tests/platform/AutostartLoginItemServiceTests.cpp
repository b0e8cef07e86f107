#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/AutostartLoginItemService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

TEST(AutostartLoginItemServiceTests, RegistersQuotesAndUnregistersTheEntry) {
    testing::TemporaryDirectory folder;
    auto executable = folder.path() / "My \"Zolvat\"";
    std::ofstream(executable) << "binary";
    AutostartLoginItemService service(folder.path() / "autostart", executable);
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    service.registerItem();
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    std::stringstream entry;
    entry << std::ifstream(service.entryPath()).rdbuf();
    EXPECT_NE(entry.str().find("Exec=\"" + folder.path().string() + "/My \\\"Zolvat\\\"\"\n"), std::string::npos);
    service.unregisterItem();
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    AutostartLoginItemService missing(folder.path() / "autostart", folder.path() / "absent");
    EXPECT_THROW(missing.registerItem(), std::system_error);
    EXPECT_EQ(AutostartLoginItemService(folder.path(), {}).status(), LoginItemStatus::notFound);
}

// An entry under our name counts as on only when it starts this installation; registering again
// mends any other.
TEST(AutostartLoginItemServiceTests, OnlyAnEntryStartingThisInstallationCountsAsOnAndRegisteringMendsAnother) {
    testing::TemporaryDirectory folder;
    const auto executable = folder.path() / "Zolvat";
    std::ofstream(executable) << "binary";
    AutostartLoginItemService service(folder.path() / "autostart", executable);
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
        std::ofstream(service.entryPath(), std::ios::trunc) << test.text;
        EXPECT_EQ(service.status(), test.status);
        service.registerItem();
        EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    }
    std::filesystem::remove(executable);  // this installation is gone: its entry starts nothing
    EXPECT_EQ(service.status(), LoginItemStatus::startsAnotherProgram);
}

}  // namespace
}  // namespace zolvat::platform
