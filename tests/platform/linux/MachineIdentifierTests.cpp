/*
 * Checks how a machine identifier is derived from a file and a purpose string. Each case writes
 * small identifier files to a temporary folder and compares the results: the same file and purpose
 * must agree, while another file or purpose must differ.
 */
#include "platform/linux/MachineIdentifier.hpp"

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

TEST(MachineIdentifierTests, TellsMachinesApartWithoutShowingTheirIdentifier) {
    testing::TemporaryDirectory folder;
    const std::string raw = "0123456789abcdef0123456789abcdef";
    testing::writeTextFile(folder / "one", raw + "\n");
    testing::writeTextFile(folder / "other", "fedcba9876543210fedcba9876543210\n");
    std::filesystem::create_symlink(folder / "one", folder / "linked");

    const auto one = derivedMachineIdentifier("mqtt", folder / "one");
    ASSERT_TRUE(one.has_value());
    // The prefix "zolvat-" takes 7 characters and 12 hexadecimal digits follow, which makes 19;
    // the checks below skip the prefix by starting at 7.
    EXPECT_EQ(one->size(), 19u);
    EXPECT_EQ(one->rfind("zolvat-", 0), 0u);
    EXPECT_EQ(one->find_first_not_of("0123456789abcdef", 7), std::string::npos);
    EXPECT_EQ(raw.find(one->substr(7)), std::string::npos) << "no run of the raw identifier";

    EXPECT_EQ(derivedMachineIdentifier("mqtt", folder / "linked"), one) << "a link to the file names the same machine";
    EXPECT_NE(derivedMachineIdentifier("mqtt", folder / "other"), one);
    EXPECT_NE(derivedMachineIdentifier("companion", folder / "one"), one);

    // A file holding just a line break counts as having no identifier, the same as a missing file.
    testing::writeTextFile(folder / "empty", "\n");
    EXPECT_EQ(derivedMachineIdentifier("mqtt", folder / "empty"), std::nullopt);
    EXPECT_EQ(derivedMachineIdentifier("mqtt", folder / "missing"), std::nullopt);
}

}  // namespace
}  // namespace zolvat::platform
