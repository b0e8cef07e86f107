#pragma once

// Everything the hardware helper process keeps and decides, apart from its socket: the replay
// guard, its instance, the two sensor backends behind their probe caches and the guardian relay.
// Each request is answered by the core's request executor; nothing is persisted.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/Clock.hpp"
#include "base/UUID.hpp"
#include "core/helper/HardwareHelperRequestExecutor.hpp"
#include "core/sensors/HardwareProbeCache.hpp"
#include "daemons/hardware-helper/FanGuardianRelay.hpp"
#include "daemons/hardware-helper/HwmonSensorBackend.hpp"
#include "daemons/hardware-helper/PowermetricsSensorBackend.hpp"
#include "daemons/hardware-helper/RaplPowerSensorBackend.hpp"
#include "daemons/hardware-helper/SMCReadOnlySensorBackend.hpp"

namespace zolvat {

// The helper's power backend: the Mac's powermetrics, or the RAPL counters standing in for it,
// which say so in the evidence, or on a computer with neither none at all.
class PowerSensorSource {
public:
    // Either backend converts, so a helper is built with the one its machine has.
    PowerSensorSource(PowermetricsSensorBackend powermetrics);  // NOLINT(google-explicit-constructor)
    PowerSensorSource(RaplPowerSensorBackend rapl);             // NOLINT(google-explicit-constructor)
    // A computer without power counters (a virtual machine, most ARM laptops, a kernel without
    // the powercap driver): the probe is unsupported on this hardware, names no source and
    // samples nothing, and the other sensors qualify on their own.
    static PowerSensorSource withoutPowerCounters(const Clock& clock);
    // The one this computer has: powermetrics where its tool is installed, else RAPL where the
    // powercap folder lists a zone, else none.
    static PowerSensorSource ofThisComputer(PowermetricsSensorBackend::Environment powermetrics,
                                            RaplPowerSensorBackend::Environment rapl, const Clock& clock);

    std::pair<PowermetricsSensorBackend::Outcome, Date> produceCachedOutcome() const { return produce_(); }
    const std::optional<std::string>& evidenceSource() const { return evidenceSource_; }

private:
    using Producer = std::function<std::pair<PowermetricsSensorBackend::Outcome, Date>()>;
    PowerSensorSource(Producer produce, std::optional<std::string> evidenceSource);

    Producer produce_;
    std::optional<std::string> evidenceSource_;
};

// The helper's temperature and fan backend: the SMC (the Mac's own, or on Linux through the
// applesmc driver, `evidenceSource` then saying so), or hwmon standing in for it.
class SMCSensorSource {
public:
    SMCSensorSource(SMCReadOnlySensorBackend smc,  // NOLINT(google-explicit-constructor)
                    std::optional<std::string> evidenceSource = std::nullopt);
    SMCSensorSource(HwmonSensorBackend hwmon);  // NOLINT(google-explicit-constructor)

    std::pair<SMCReadOnlySensorBackend::Outcome, Date> produceCachedOutcome(Date now) const { return produce_(now); }
    const std::optional<std::string>& evidenceSource() const { return evidenceSource_; }

private:
    std::function<std::pair<SMCReadOnlySensorBackend::Outcome, Date>(Date)> produce_;
    std::optional<std::string> evidenceSource_;
};

class HardwareHelperService {
public:
    static constexpr double replayRetention = 15;
    static constexpr std::int64_t replayCapacity = 1024;

    HardwareHelperService(PowerSensorSource power, SMCSensorSource smc, FanGuardianRelay relay, const Clock& clock);
    HardwareHelperService(const HardwareHelperService&) = delete;
    HardwareHelperService& operator=(const HardwareHelperService&) = delete;

    // One request's answer, dated when it was taken up; safe from any thread, and blocking while
    // a relay or a probe runs.
    HardwareHelperResponseEnvelope handle(const HardwareHelperRequestEnvelope& envelope);

    // Both backends through their caches, powermetrics first, never nested.
    HardwareHelperProbeBundle readSensorBundle();

    const UUID& instanceID() const { return instanceID_; }

private:
    HardwareHelperReplayGuard replayGuard_;
    const UUID instanceID_;
    PowerSensorSource power_;
    SMCSensorSource smc_;
    FanGuardianRelay relay_;
    const Clock& clock_;
    HardwareProbeCache<PowermetricsSensorBackend::Outcome> powermetricsCache_;
    HardwareProbeCache<SMCReadOnlySensorBackend::Outcome> smcCache_;
};

}  // namespace zolvat
