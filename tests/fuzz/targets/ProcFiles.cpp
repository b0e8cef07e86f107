// Copies of /proc/stat and /proc/diskstats beside a /sys/block folder, as the NUL-separated tree
// of a scratch folder: the boot time and the disks' byte counters.
#include "platform/BootIdentifier.hpp"
#include "platform/linux/BlockStorageStatistics.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    static fuzz::ScratchTree tree;
    tree.fill(fuzz::text(data, size));
    const auto seconds = platform::bootTimeSecondsFromProcStat(tree.root() / "stat");
    const auto identifier = platform::bootIdentifierFromProcStat(tree.root() / "stat");
    ZOLVAT_FUZZ_CHECK(seconds.has_value() == identifier.has_value());
    platform::blockStorageDriverProperties(tree.root() / "diskstats", tree.root() / "block");
    return 0;
}
