// The backup tool's status output, under a zero and a failing exit status.
#include "core/records/TimeMachineStatusPolicy.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    TimeMachineStatusPolicy::isBackupRunning(fuzz::text(data, size), 0);
    ZOLVAT_FUZZ_CHECK(!TimeMachineStatusPolicy::isBackupRunning(fuzz::text(data, size), 1));
    return 0;
}
