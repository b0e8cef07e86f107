// A display's EDID as its connector's `edid` file holds it: an identity only from a whole base
// block with the fixed header, and the same identity whatever follows the block.
#include "platform/linux/DRMConnectors.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    const Bytes edid = fuzz::bytes(data, size);
    const auto identity = platform::parseEDIDIdentity(edid);
    if (!identity) return 0;
    ZOLVAT_FUZZ_CHECK(size >= 128);
    ZOLVAT_FUZZ_CHECK(platform::parseEDIDIdentity(Bytes(edid.begin(), edid.begin() + 128)) == identity);
    return 0;
}
