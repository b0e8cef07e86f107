/*
 * Checks how text and numbers read from the kernel are bounded before use, and how a kernel
 * release is turned into a build identifier. Small files in a temporary folder supply the edge
 * cases, a table of releases supplies the conversions, and a few calls ask the running kernel
 * itself.
 */
#include "platform/KernelInfo.hpp"

#include <gtest/gtest.h>

#include <set>

#include <fstream>

#include "tests/support/KernelReleases.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

TEST(KernelInfoTests, KernelStringsAreBoundedText) {
    testing::TemporaryDirectory folder;
    auto write = [&](const std::string& name, const std::string& contents) {
        std::ofstream(folder.path() / name, std::ios::binary) << contents;
        return folder.path() / name;
    };
    EXPECT_EQ(kernelStringFromFile(write("model", "Mac16,6\n")), "Mac16,6");
    // 128 characters is the longest text accepted and 129 is refused outright, not cut to fit.
    EXPECT_EQ(kernelStringFromFile(write("longest", std::string(128, 'x'))), std::string(128, 'x'));
    EXPECT_EQ(kernelStringFromFile(write("too-long", std::string(129, 'x'))), std::nullopt);
    EXPECT_EQ(kernelStringFromFile(write("empty", "\n")), std::nullopt);
    // The explicit length of 5 keeps the NUL and the x; without it the string would end at the NUL
    // and be the valid text "Mac".
    EXPECT_EQ(kernelStringFromFile(write("nul", std::string("Mac\0x", 5))), std::nullopt);
    // In UTF-8 the byte E9 opens a three-byte character, and here nothing follows it, so the text
    // is invalid.
    EXPECT_EQ(kernelStringFromFile(write("latin1", "Mac\xE9")), std::nullopt);
    EXPECT_EQ(kernelStringFromFile(folder.path() / "missing"), std::nullopt);
    EXPECT_EQ(kernelString("kern.hostname"), std::nullopt);
    auto bootTime = kernelBootTime();
    ASSERT_TRUE(bootTime);
    EXPECT_GT(bootTime->seconds, 0);
    EXPECT_EQ(bootTime->microseconds, 0);
}

TEST(KernelInfoTests, TheKernelReleaseBecomesABuildIdentifierAndAValidOneStandsUnchanged) {
    // The strictest build alphabet of the records that carry one (the fan guardian's identity).
    auto isBuild = [](const std::string& text) {
        return !text.empty() && text.size() <= 32 &&
               text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
    };
    // Collects the builds seen so far; insert reports false for a repeated one, which would mean
    // that two kernels could not be told apart.
    std::set<std::string> builds;
    for (const auto& release : testing::kKernelReleases) {
        const auto build = testing::operatingSystemBuildOf(release);
        EXPECT_EQ(build, release.build) << release.distribution;
        // Two releases never share one build.
        EXPECT_TRUE(builds.insert(build.value_or("")).second) << release.distribution;
        // A missing build is read as an empty string, which isBuild refuses, so it fails here
        // without dereferencing an empty optional.
        EXPECT_TRUE(isBuild(build.value_or(""))) << release.distribution;
        // Compares two truths: a release stays unchanged exactly when it is already a valid build.
        // "6.8.0-45-generic" has 16 allowed characters and must stay as it is, while a release
        // with a "+" in it must come out different.
        EXPECT_EQ(isBuild(release.release), std::string(release.release) == release.build) << release.distribution;
    }
    const auto running = kernelString("kern.osversion");
    ASSERT_TRUE(running);
    EXPECT_TRUE(isBuild(*running)) << *running;

    testing::TemporaryDirectory folder;
    testing::writeTextFile(folder / "osrelease", "+~\n");
    EXPECT_EQ(operatingSystemBuildFromFile(folder / "osrelease"), std::nullopt);  // no word to make a build of
}

}  // namespace
}  // namespace zolvat::platform
