// The kernel's mountinfo lines: every entry names a root folder, and parsing is a pure function
// of the text.
#include "platform/linux/UdevPeripheralInventory.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat::platform;
    const auto entries = UdevPeripheralInventory::parseMountInfo(zolvat::fuzz::text(data, size));
    for (const auto& entry : entries) ZOLVAT_FUZZ_CHECK(!entry.root.empty());
    ZOLVAT_FUZZ_CHECK(UdevPeripheralInventory::parseMountInfo(zolvat::fuzz::text(data, size)) == entries);
    return 0;
}
