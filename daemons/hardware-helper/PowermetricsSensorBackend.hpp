#pragma once

// The hardware helper's power backend: one run of the system's powermetrics tool per probe, with
// a fixed argument list and environment, under a watchdog, its output bounded and decoded into
// power samples. The tool runs only when admitted just before, and its output counts only when
// the very same admitted file is found after the run.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/Clock.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "daemons/hardware-helper/PowermetricsExecutableAdmission.hpp"

namespace zolvat {

class PowermetricsSensorBackend {
public:
    struct Outcome {
        std::vector<TelemetrySample> samples;  // empty unless qualified
        HardwareSensorProbeState state = HardwareSensorProbeState::unavailable;
        Date observedAt;

        bool operator==(const Outcome&) const = default;
    };

    // How the output read ended: the bytes, a failed read, more than the limit, or the deadline.
    struct ReadFailure {};
    struct OverLimit {};
    struct PastDeadline {};
    using OutputRead = std::variant<std::string, ReadFailure, OverLimit, PastDeadline>;

    // What a run goes through: the program it starts, the admission of the system's tool taken
    // before and after, the time and how long the tool may run.
    struct Environment {
        std::string executablePath;
        std::function<PowermetricsExecutableAdmission::Result()> admission;
        const Clock* clock = nullptr;
        double watchdogInterval = 2.5;
    };

    static constexpr std::size_t readChunkSize = 65536;
    static constexpr std::size_t outputLimit = 2'097'152;

    // The tool at its fixed path, admitted through `examiner`, the system clock.
    static Environment hostEnvironment(const platform::SystemExecutableExaminer& examiner);

    static const std::vector<std::string>& arguments();
    static const std::vector<std::string>& childEnvironment();

    explicit PowermetricsSensorBackend(Environment environment);

    // One run; blocks until the child is gone, never throws. A tool that is not admitted, missing
    // from the system included, is `integrityRejected` and never started. The tool runs in its
    // own process group, which is killed as a whole at the watchdog's deadline, and its output is
    // read only until then: nothing the tool started can hold the reply (and the probe cache) past
    // it.
    Outcome sample() const;
    // The run as the probe cache's producer: the outcome and its observation time.
    std::pair<Outcome, Date> produceCachedOutcome() const;

    // Reads `descriptor` to its end in chunks until `deadline`; kills the process group
    // `processGroup` when the read fails, the output passes the limit (exactly the limit is
    // accepted) or the deadline comes first, and stops reading then.
    static OutputRead readBoundedOutput(int descriptor, pid_t processGroup,
                                        std::chrono::steady_clock::time_point deadline);

private:
    Environment environment_;
};

}  // namespace zolvat
