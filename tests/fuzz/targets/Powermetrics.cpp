// The powermetrics tool's output as the hardware helper decodes it.
#include "core/sensors/PowermetricsPowerDecoder.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    try {
        const auto samples = PowermetricsPowerDecoder::decode(fuzz::text(data, size), Date(fuzz::kNowSinceReferenceDate));
        ZOLVAT_FUZZ_CHECK(!samples.empty() && samples.size() <= 4);
    } catch (const std::exception&) {
    }
    return 0;
}
