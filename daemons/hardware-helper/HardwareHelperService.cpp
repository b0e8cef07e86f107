/*
 * Answers helper requests from two sensor sources, a guardian relay and a replay guard that live
 * as long as the service. Each source wraps its backend in a function, so the service need not
 * know which kind the machine has. `handle` passes the request to the executor together with
 * callbacks for the relays and the sensors, and the sensor callback merges both cached outcomes
 * into one snapshot.
 */
#include "daemons/hardware-helper/HardwareHelperService.hpp"

#include <filesystem>

#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"

namespace zolvat {

PowerSensorSource::PowerSensorSource(PowermetricsSensorBackend powermetrics)
    : produce_([backend = std::move(powermetrics)] { return backend.produceCachedOutcome(); }) {}

PowerSensorSource::PowerSensorSource(RaplPowerSensorBackend rapl)
    : produce_([backend = std::move(rapl)] { return backend.produceCachedOutcome(); }),
      evidenceSource_(HardwareSensorSource::rapl) {}

PowerSensorSource::PowerSensorSource(Producer produce, std::optional<std::string> evidenceSource)
    : produce_(std::move(produce)), evidenceSource_(std::move(evidenceSource)) {}

PowerSensorSource PowerSensorSource::ofThisComputer(PowermetricsSensorBackend::Environment powermetrics,
                                                    RaplPowerSensorBackend::Environment rapl, const Clock& clock) {
    // Order decides: a machine with both the tool and a powercap zone uses powermetrics. Each
    // environment is moved from only inside the branch that is taken.
    if (std::filesystem::exists(powermetrics.executablePath)) {
        return PowerSensorSource(PowermetricsSensorBackend(std::move(powermetrics)));
    }
    if (RaplPowerSensorBackend::isAvailable(rapl.powercapFolder)) return PowerSensorSource(RaplPowerSensorBackend(std::move(rapl)));
    return withoutPowerCounters(clock);
}

PowerSensorSource PowerSensorSource::withoutPowerCounters(const Clock& clock) {
    // The clock is captured by reference and must outlive the source. It is read at each probe, so
    // the outcome is dated when asked for, not when the source was built.
    return PowerSensorSource(
        [&clock] {
            const Date now = clock.now();
            return std::pair{PowermetricsSensorBackend::Outcome{{}, HardwareSensorProbeState::unsupportedHardware, now},
                             now};
        },
        std::nullopt);
}

SMCSensorSource::SMCSensorSource(SMCReadOnlySensorBackend smc, std::optional<std::string> evidenceSource)
    : produce_([backend = std::move(smc)](Date now) { return backend.produceCachedOutcome(now); }),
      evidenceSource_(std::move(evidenceSource)) {}

// The requested date is dropped because the hwmon backend dates its readings from its own clock.
SMCSensorSource::SMCSensorSource(HwmonSensorBackend hwmon)
    : produce_([backend = std::move(hwmon)](Date) { return backend.produceCachedOutcome(); }),
      evidenceSource_(HardwareSensorSource::hwmon) {}

HardwareHelperService::HardwareHelperService(PowerSensorSource power, SMCSensorSource smc, FanGuardianRelay relay,
                                             const Clock& clock)
    : replayGuard_(replayRetention, replayCapacity),
      instanceID_(HardwareServiceInstanceIdentity::makeInstanceID()),
      power_(std::move(power)),
      smc_(std::move(smc)),
      relay_(std::move(relay)),
      clock_(clock),
      powermetricsCache_(HardwareProbeCachePolicy::reuseInterval),
      smcCache_(HardwareProbeCachePolicy::reuseInterval) {}

HardwareHelperResponseEnvelope HardwareHelperService::handle(const HardwareHelperRequestEnvelope& envelope) {
    // One instant for the checks, the replay guard and the reply's date.
    const Date now = clock_.now();
    // The callbacks read the clock again instead of reusing `now`, so a relayed request carries
    // the time it is really sent.
    return HardwareHelperRequestExecutor::respond(
        envelope, now, std::string(PrivilegedServiceReleaseIdentity::helperBuild), instanceID_, replayGuard_,
        [this] { return relay_.relayGuardianHealth(clock_.now()); },
        [this] { return relay_.relayGuardianRecoveryShape(clock_.now()); }, [this] { return readSensorBundle(); });
}

HardwareHelperProbeBundle HardwareHelperService::readSensorBundle() {
    const auto power = powermetricsCache_.value(clock_.now(), [this] { return power_.produceCachedOutcome(); });
    // Taken after the power probe, which may block. If that probe takes 2 seconds from 10:00:00,
    // the SMC request is dated 10:00:02 rather than appearing 2 seconds old.
    const Date smcRequestedAt = clock_.now();
    const auto smc = smcCache_.value(smcRequestedAt, [this, smcRequestedAt] {
        return smc_.produceCachedOutcome(smcRequestedAt);
    });

    HardwareSensorSnapshot snapshot;
    snapshot.samples = power.samples;
    snapshot.samples.insert(snapshot.samples.end(), smc.samples.begin(), smc.samples.end());
    snapshot.probes = {
        {HardwareSensorBackend::powermetrics, power.state, power.observedAt,
         static_cast<std::int64_t>(power.samples.size()), power_.evidenceSource()},
        {HardwareSensorBackend::appleSMC, smc.state, smc.observedAt, static_cast<std::int64_t>(smc.samples.size()),
         smc_.evidenceSource()},
    };
    snapshot.fanHardware = smc.fanHardware;
    snapshot.temperatureHardware = smc.temperatureHardware;
    return HardwareHelperProbeBundle::make(std::move(snapshot));
}

}  // namespace zolvat
