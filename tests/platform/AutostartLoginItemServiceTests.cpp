#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>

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

}  // namespace
}  // namespace zolvat::platform
