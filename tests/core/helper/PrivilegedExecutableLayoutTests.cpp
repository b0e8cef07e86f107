/*
 * Checks how the program finds its own executable and, from that path, other executables in the
 * same application bundle. Raw path bytes are first turned into a resolved path, and the lookups
 * then accept that path only if its file name and folders match the expected layout exactly.
 * Failures are compared by error case.
 */
#include "core/helper/PrivilegedExecutableLayout.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using LayoutCase = PrivilegedExecutableLayoutError::Case;
using Layout = PrivilegedExecutableLayout;

template <class F>
std::optional<LayoutCase> layoutFailure(F&& action) {
    return testing::thrownCase<PrivilegedExecutableLayoutError>(action);
}

// Builds the byte buffer a loader would fill: the path and then a zero byte, which counts towards
// the size limit. With terminated set to false the zero byte is left out.
Bytes buffer(const std::string& path, bool terminated = true) {
    Bytes bytes(path.begin(), path.end());
    if (terminated) bytes.push_back(0);
    return bytes;
}

TEST(PrivilegedExecutableLayoutTests, CurrentExecutableIsThisProgram) {
    EXPECT_EQ(Layout::currentExecutableURL(), std::filesystem::canonical("/proc/self/exe"));
}

TEST(PrivilegedExecutableLayoutTests, LoaderPathLimitsAndRepairs) {
    // The size counts the terminator: 4096 bytes in all fit, 4097 do not.
    std::string longest = "/" + std::string(4094, 'a');
    EXPECT_EQ(Layout::executableURL(buffer(longest)), longest);
    EXPECT_EQ(layoutFailure([&] { Layout::executableURL(buffer(longest + "a")); }), LayoutCase::executablePathOversized);
    // A zero in the first place means an empty path, however many bytes follow. The braces make a
    // list of byte values, so Bytes{0} is one zero byte.
    EXPECT_EQ(layoutFailure([&] { Layout::executableURL(Bytes{0}); }), LayoutCase::executablePathUnavailable);
    EXPECT_EQ(layoutFailure([&] { Layout::executableURL(Bytes{0, 0, 0}); }), LayoutCase::executablePathUnavailable);

    // No terminator: every byte is the path. Invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(Layout::executableURL(buffer("/opt/tool", false)), "/opt/tool");
    // The byte 0xff is not valid in UTF-8 and is replaced by the three bytes of U+FFFD. The hex
    // escape ends at the letter o, which is not a hex digit; a letter from a to f there would
    // change the byte.
    EXPECT_EQ(Layout::executableURL(buffer("/opt/t\xffol")), "/opt/t\xEF\xBF\xBDol");
    EXPECT_EQ(Layout::executableURL(buffer("/opt/./a/../tool")), "/opt/tool");
}

TEST(PrivilegedExecutableLayoutTests, SymbolicLinksAreResolved) {
    testing::TemporaryDirectory folder("zolvat-layout");
    const auto& root = folder.path();
    std::filesystem::create_directories(root / "Real.app/Contents/Resources");
    std::filesystem::create_directory_symlink(root / "Real.app", root / "Link.app");
    // Only the folders are created, not zolvat-mcp itself, so links must be resolved even when the
    // last part of the path does not exist.
    auto resolved = Layout::executableURL(buffer((root / "Link.app/Contents/Resources/zolvat-mcp").string()));
    // The root is made canonical too, because the temporary folder may itself lie behind a link.
    EXPECT_EQ(resolved, std::filesystem::canonical(root) / "Real.app/Contents/Resources/zolvat-mcp");
}

TEST(PrivilegedExecutableLayoutTests, BundleLookups) {
    const std::string tool = "/Applications/Any Name.app/Contents/Resources/zolvat-mcp";
    EXPECT_EQ(Layout::containingApplicationExecutable("Zolvat", tool, "zolvat-mcp"),
              "/Applications/Any Name.app/Contents/MacOS/Zolvat");
    EXPECT_EQ(Layout::sibling("ZolvatFanGuardian", "/A.app/Contents/Resources/ZolvatHardwareHelper",
                              "ZolvatHardwareHelper"),
              "/A.app/Contents/Resources/ZolvatFanGuardian");
    // The sibling needs no bundle around its folder.
    EXPECT_EQ(Layout::sibling("b", "/x/Resources/a", "a"), "/x/Resources/b");

    struct Row {
        std::string named;
        std::string from;
    };
    // The first eight rows use a good name with a bad path: another file name, a wrong folder,
    // wrong letter case, no .app folder, or no folders at all. The other five use a good path with
    // a name that is not a plain file name. The last gives its length, 7, because a string built
    // from the literal alone would end at the zero byte, after "Zol".
    std::vector<Row> refused = {
        {"Zolvat", "/A.app/Contents/Resources/zolvat-mcp2"},
        {"Zolvat", "/A.app/Contents/MacOS/zolvat-mcp"},
        {"Zolvat", "/A.app/Contents/resources/zolvat-mcp"},
        {"Zolvat", "/A.app/contents/Resources/zolvat-mcp"},
        {"Zolvat", "/A.App/Contents/Resources/zolvat-mcp"},
        {"Zolvat", "/A/Contents/Resources/zolvat-mcp"},
        {"Zolvat", "/Contents/Resources/zolvat-mcp"},
        {"Zolvat", "zolvat-mcp"},
        {"", "/A.app/Contents/Resources/zolvat-mcp"},
        {".", "/A.app/Contents/Resources/zolvat-mcp"},
        {"..", "/A.app/Contents/Resources/zolvat-mcp"},
        {"a/b", "/A.app/Contents/Resources/zolvat-mcp"},
        {std::string("Zol\0vat", 7), "/A.app/Contents/Resources/zolvat-mcp"},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(layoutFailure([&] { Layout::containingApplicationExecutable(row.named, row.from, "zolvat-mcp"); }),
                  LayoutCase::unexpectedExecutableLayout)
            << row.named << " " << row.from;
    }
    // The sibling lookup also refuses an empty name and a folder other than Resources.
    EXPECT_EQ(layoutFailure([&] { Layout::sibling("", "/x/Resources/a", "a"); }), LayoutCase::unexpectedExecutableLayout);
    EXPECT_EQ(layoutFailure([&] { Layout::sibling("b", "/x/MacOS/a", "a"); }), LayoutCase::unexpectedExecutableLayout);
}

}  // namespace
}  // namespace zolvat
