// The DDC/CI brightness recovery journal: what decodes re-encodes to a document that decodes and
// encodes to itself. Dates are written in whole milliseconds while any number is read, so the first
// encoding may drop a fraction of a millisecond; after it nothing changes.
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
    const Bytes written = DDCCIBrightnessRecoveryCodec::encode(*journal, now);
    const auto reread = DDCCIBrightnessRecoveryCodec::decode(written, now);
    ZOLVAT_FUZZ_CHECK(reread.entries.size() == journal->entries.size());
    ZOLVAT_FUZZ_CHECK(DDCCIBrightnessRecoveryCodec::encode(reread, now) == written);
    return 0;
}
