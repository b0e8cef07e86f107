// The fan guardian's recovery journal: what decodes re-encodes and decodes to the same journal.
#include <optional>

#include "core/fan/FanRecoveryJournalCodec.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    // The time the journal fixtures of the tests were written at, so the seeds are current.
    const Date now = Date::fromMillisecondsSince1970(1'790'000'000'000);
    std::optional<FanRecoveryJournal> journal;
    try {
        journal = FanRecoveryJournalCodec::decode(fuzz::bytes(data, size), now);
    } catch (const std::exception&) {
        return 0;
    }
    ZOLVAT_FUZZ_CHECK(FanRecoveryJournalCodec::decode(FanRecoveryJournalCodec::encode(*journal, now), now) == *journal);
    return 0;
}
