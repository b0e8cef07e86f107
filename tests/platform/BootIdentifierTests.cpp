/*
 * Checks that a boot identifier is made from the btime line of a proc stat file, as
 * boot-<seconds>-0, and that anything malformed or absent gives no identifier. Made-up files cover
 * the parsing, and the running system covers stability.
 */
#include "platform/BootIdentifier.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;

TEST(BootIdentifierTests, ReadsTheBootTimeLine) {
    // mkdtemp replaces the X's in this string, so afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "zolvat-boot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path stat = fs::path(pattern) / "stat";

    struct Case {
        std::string text;
        std::optional<std::string> identifier;
    };
    // Blanks around the number and a missing final newline are accepted; letters, fractions and a
    // value too large for 64 bits are not.
    const Case cases[] = {
        {"cpu  1 2 3\nintr 5 6\nctxt 7\nbtime 1772352900\nprocesses 9\n", "boot-1772352900-0"},
        {"btime 42", "boot-42-0"},
        {"btime\t 7  \r\n", "boot-7-0"},
        {"btimex 5\nbtime 6\n", "boot-6-0"},  // only the exact key counts
        {"cpu 1\nprocesses 9\n", std::nullopt},
        {"btime \n", std::nullopt},
        {"btime 12a\n", std::nullopt},
        {"btime 1.5\n", std::nullopt},
        {"btime 99999999999999999999\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(stat, std::ios::trunc) << c.text;
        EXPECT_EQ(bootIdentifierFromProcStat(stat), c.identifier) << ::testing::PrintToString(c.text);
    }
    EXPECT_EQ(bootIdentifierFromProcStat(fs::path(pattern) / "missing"), std::nullopt);
    fs::remove_all(pattern);
}

TEST(BootIdentifierTests, StaysTheSameWithinOneBoot) {
    std::optional<std::string> first = currentBootIdentifier();
    ASSERT_TRUE(first);
    // The time itself differs per machine, so only the fixed prefix and suffix can be checked.
    EXPECT_EQ(first->rfind("boot-", 0), 0u);
    EXPECT_EQ(first->substr(first->size() - 2), "-0");
    EXPECT_EQ(currentBootIdentifier(), first);
}

}  // namespace
}  // namespace zolvat::platform
