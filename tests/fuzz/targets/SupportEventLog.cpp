// The support log file, read with ISO-8601 dates as the application reads it: what decodes holds at
// most 200 events, oldest first, and survives its own encoding unchanged.
#include "core/records/SupportEventLog.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    const CodingOptions asRead{DateCodingStrategy::iso8601};
    const auto log = fuzz::checkRecordRoundTrip<SupportEventLog>(fuzz::text(data, size), asRead);
    if (!log) return 0;
    ZOLVAT_FUZZ_CHECK(log->events.size() <= SupportEventLog::maximumEventCount);
    for (std::size_t index = 1; index < log->events.size(); ++index) {
        ZOLVAT_FUZZ_CHECK(!(log->events[index].occurredAt < log->events[index - 1].occurredAt));
    }
    ZOLVAT_FUZZ_CHECK(decodeJSON<SupportEventLog>(log->encodedJSON(), asRead) == *log);
    return 0;
}
