#include "platform/KernelInfo.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
    EXPECT_EQ(kernelStringFromFile(write("longest", std::string(128, 'x'))), std::string(128, 'x'));
    EXPECT_EQ(kernelStringFromFile(write("too-long", std::string(129, 'x'))), std::nullopt);
    EXPECT_EQ(kernelStringFromFile(write("empty", "\n")), std::nullopt);
    EXPECT_EQ(kernelStringFromFile(write("nul", std::string("Mac\0x", 5))), std::nullopt);
    EXPECT_EQ(kernelStringFromFile(write("latin1", "Mac\xE9")), std::nullopt);
    EXPECT_EQ(kernelStringFromFile(folder.path() / "missing"), std::nullopt);
    EXPECT_EQ(kernelString("kern.hostname"), std::nullopt);
    auto bootTime = kernelBootTime();
    ASSERT_TRUE(bootTime);
    EXPECT_GT(bootTime->seconds, 0);
    EXPECT_EQ(bootTime->microseconds, 0);
}

}  // namespace
}  // namespace zolvat::platform
