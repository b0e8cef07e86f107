/*
 * Derives power from energy: it reads the counters, pauses, reads them again and averages each
 * zone's difference over the time between. The watts are summed per metric, and each sum becomes
 * one sample stamped with the end of the window. Zones that fail to match or give no average are
 * skipped one by one, so the others still count.
 */
#include "daemons/hardware-helper/RaplPowerSensorBackend.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/linux/RaplEnergyCounters.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat {

namespace {

using RaplProbeState = HardwareSensorProbeState;
using platform::RaplCounter;

// An estimate of the processor's own, like powermetrics'.
constexpr double kRaplConfidence = 0.5;

// The strings are literals, so copies of a family can keep the bare pointers.
struct Family {
    TelemetryMetric metric;
    const char* channel;
    const char* channelName;
};

// The system's metric for a counter's name; none for the counters it has no metric for.
std::optional<Family> familyOf(const std::string& name) {
    // Matches only at the start of the name, so "package-0" and "package-1" both count towards the
    // SoC's power.
    if (name.rfind("package-", 0) == 0) return Family{TelemetryMetric::socPower, "rapl.package", "RAPL package"};
    if (name == "core") return Family{TelemetryMetric::cpuPower, "rapl.core", "RAPL cores"};
    if (name == "uncore") return Family{TelemetryMetric::gpuPower, "rapl.uncore", "RAPL uncore"};
    return std::nullopt;
}

}  // namespace

RaplPowerSensorBackend::Environment RaplPowerSensorBackend::hostEnvironment() {
    return Environment{platform::RaplEnergyCounters::standardFolder, &SystemClock::shared(),
                       [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

bool RaplPowerSensorBackend::isAvailable(const std::filesystem::path& powercapFolder) {
    return !platform::sysfs::entries(powercapFolder, "intel-rapl:").empty();
}

RaplPowerSensorBackend::Outcome RaplPowerSensorBackend::sample() const {
    const auto first = platform::RaplEnergyCounters::read(environment_.powercapFolder);
    // Both clock reads directly follow their counter reads, so the interval includes whatever the
    // pause and the second read really took. If that is 1.02 s, the energy is divided by 1.02 and
    // not by the nominal window.
    const Date startedAt = environment_.clock->now();
    if (first.empty()) return Outcome{{}, RaplProbeState::unavailable, startedAt};
    environment_.sleep(window);
    const auto second = platform::RaplEnergyCounters::read(environment_.powercapFolder);
    const Date endedAt = environment_.clock->now();

    // Counters of one family (a package per socket, say) add up.
    std::map<TelemetryMetric, std::pair<Family, double>> totals;
    for (const RaplCounter& before : first) {
        const auto family = familyOf(before.name);
        if (!family) continue;
        for (const RaplCounter& after : second) {
            // Paired by zone and not by name, since two sockets can each have a zone named "core".
            // A zone absent from the second read adds nothing.
            if (after.zone != before.zone) continue;
            const auto watts = platform::RaplEnergyCounters::averageWatts(
                before, after, endedAt.timeIntervalSince(startedAt));
            if (!watts) continue;
            // The entry starts at 0.0 for the first counter of a metric and is found again for
            // later ones: packages at 20 W and 15 W give 35 W.
            auto& total = totals.try_emplace(family->metric, *family, 0.0).first->second;
            total.second += *watts;
        }
    }
    std::vector<TelemetrySample> samples;
    // The map is ordered by metric, so the order of the samples does not depend on the order of
    // the zones.
    for (const auto& [metric, total] : totals) {
        try {
            samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                     .metric = metric,
                                                     .value = total.second,
                                                     .capturedAt = endedAt,
                                                     .provenance = TelemetryProvenance::systemCounter,
                                                     .accuracy = TelemetryAccuracy::systemEstimate,
                                                     .confidence = kRaplConfidence,
                                                     .channelIdentifier = total.first.channel,
                                                     .channelName = total.first.channelName}));
        } catch (const std::exception&) {
            // A value the sample refuses is left out.
        }
    }
    // Also the result when counters were read but none has a metric, for instance when only DRAM
    // is listed.
    if (samples.empty()) return Outcome{{}, RaplProbeState::qualificationFailed, endedAt};
    return Outcome{std::move(samples), RaplProbeState::qualified, endedAt};
}

std::pair<RaplPowerSensorBackend::Outcome, Date> RaplPowerSensorBackend::produceCachedOutcome() const {
    auto outcome = sample();
    // Copied before the outcome is moved into the pair.
    const Date observedAt = outcome.observedAt;
    return {std::move(outcome), observedAt};
}

}  // namespace zolvat
