// The block storage drivers from fake disk statistics, beside the lid, in the Linux registry.

#include "platform/linux/LinuxRegistryService.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/linux/BlockStorageStatistics.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using platform::kBlockStorageDriverClass;

// The properties expected for one disk, with both counts in bytes.
JSONValue driver(std::int64_t read, std::int64_t written) {
    return JSONValue(JSONObject{{"Statistics", JSONObject{{"Bytes (Read)", read}, {"Bytes (Write)", written}}}});
}

// The registry is built before any statistics file exists, and the tests write or replace that
// file afterwards, so it has to be read at each query.
class LinuxRegistryServiceTests : public ::testing::Test {
protected:
    LinuxRegistryServiceTests() {
        // A device entry below the disk's folder is what tells a real disk from a virtual one; the
        // loop and dm disks get a folder without it.
        for (const char* disk : {"sda", "nvme0n1"}) std::filesystem::create_directories(block / disk / "device");
        for (const char* virtualDisk : {"loop0", "dm-0"}) std::filesystem::create_directories(block / virtualDisk);
    }

    testing::TemporaryDirectory folder{"zolvat-disks"};
    const std::filesystem::path block = folder / "block";
    const std::filesystem::path diskstats = folder / "diskstats";
    platform::LinuxRegistryService registry{nullptr, folder / "lid", diskstats, block};
};

TEST_F(LinuxRegistryServiceTests, OneDriverPerDiskWithItsSectorsInBytes) {
    // Fields: major minor name reads merged sectors-read ms writes merged sectors-written ...
    testing::writeTextFile(diskstats,
                           "   8       0 sda 100 0 2048 10 50 0 4096 20 0 30 30 0 0 0 0 0 0\n"
                           "   8       1 sda1 90 0 2000 9 40 0 4000 19 0 29 29 0 0 0 0 0 0\n"
                           " 259       0 nvme0n1 7 1 3 5 2 0 1 1 0 1 1\n"
                           "   7       0 loop0 5 0 800 1 0 0 0 0 0 1 1 0 0 0 0 0 0\n"
                           " 253       0 dm-0 60 0 1800 8 30 0 3900 15 0 25 25 0 0 0 0\n"
                           " 259       1 nvme1n1 1 0 1 1 1 0 1 1 0 1 1\n"  // gone from /sys/block
                           "   8      16 sdb 1 2\n"                         // cut short
                           " 254       0 ../sda 1 0 9 1 1 0 9 1 0 1 1\n");
    // The sectors are 512 bytes, so 2048 read are 1048576 bytes and 3 are 1536. Only sda and
    // nvme0n1 remain, in the order of the file: the partition and the missing disks have no
    // folder, the virtual ones no device entry, and the name holding a path is not taken. The
    // shorter nvme0n1 line still counts.
    EXPECT_EQ(registry.copyMatchingServicesProperties(kBlockStorageDriverClass),
              (std::vector<std::optional<JSONValue>>{driver(2048 * 512, 4096 * 512), driver(3 * 512, 1 * 512)}));
    // Asking for a single property answers from the first driver, here sda.
    EXPECT_EQ(registry.copyProperty(kBlockStorageDriverClass, "Statistics"),
              *driver(2048 * 512, 4096 * 512).find("Statistics"));

    // The largest unsigned 64-bit count, which times 512 does not fit a signed 64-bit number. The
    // result has to stop at the maximum instead of wrapping around.
    testing::writeTextFile(diskstats, "8 0 sda 1 0 18446744073709551615 1 1 0 0 1 0 1 1\n");
    EXPECT_EQ(registry.copyMatchingServicesProperties(kBlockStorageDriverClass),
              (std::vector<std::optional<JSONValue>>{driver(std::numeric_limits<std::int64_t>::max(), 0)}));
}

TEST_F(LinuxRegistryServiceTests, WithoutStatisticsTheSearchFailsAndTheLidStillAnswers) {
    // The disk folders exist, but the statistics file was never written, so there is no value at
    // all.
    EXPECT_EQ(registry.copyMatchingServicesProperties(kBlockStorageDriverClass), std::nullopt);
    EXPECT_EQ(registry.copyProperty(kBlockStorageDriverClass, "Statistics"), std::nullopt);
    std::filesystem::create_directories(folder / "lid" / "LID0");
    testing::writeTextFile(folder / "lid" / "LID0" / "state", "state:      closed\n");
    // The lid is read from its own file, so the failed disk search does not affect it; closed
    // gives true.
    EXPECT_EQ(registry.copyProperty(platform::kPlatformExpertClass, platform::kClamshellStateKey), JSONValue(true));
    // A class the registry does not know gives an empty list: the search worked and matched
    // nothing, unlike the failed one above.
    EXPECT_EQ(registry.copyMatchingServicesProperties("IOUSBHostDevice"), std::vector<std::optional<JSONValue>>{});
}

TEST(BlockStorageStatisticsTests, TheKernelsOwnStatisticsAreReadable) {
    if (!std::filesystem::exists("/proc/diskstats")) GTEST_SKIP() << "this kernel keeps no disk statistics";
    // Reads the real files of the computer running the test. Its disks are unknown, so only the
    // presence of an answer is checked, not its content.
    EXPECT_TRUE(platform::blockStorageDriverProperties("/proc/diskstats", "/sys/block"));
}

}  // namespace
}  // namespace zolvat
