// The DDC/CI brightness recovery journal: what decodes re-encodes and decodes to the same journal.
#include <optional>

#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    const Date now(fuzz::kNowSinceReferenceDate);
    std::optional<DDCCIBrightnessRecoveryJournal> journal;
    try {
        journal = DDCCIBrightnessRecoveryCodec::decode(fuzz::bytes(data, size), now);
    } catch (const std::exception&) {
        return 0;
    }
    ZOLVAT_FUZZ_CHECK(DDCCIBrightnessRecoveryCodec::decode(DDCCIBrightnessRecoveryCodec::encode(*journal, now), now) ==
                      *journal);
    return 0;
}
