/*
 * Reads the fan count, mode, target and "Ftst" keys in two passes and hands the joined evidence to
 * a core policy. Qualification starts from the kernel's model name and a catalog profile, which
 * fixes the expected fan count and the mode key variant. Discovery has no profile: it takes the
 * fan count from the controller and probes both variants. The two passes of a call share one
 * connection, and nothing is kept between calls.
 */
#include "daemons/fan-guardian/SMCFanRecoveryReadProbe.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "core/sensors/SMCValueDecoder.hpp"
#include "daemons/fan-guardian/GuardianSMCReadConnection.hpp"
#include "platform/KernelInfo.hpp"

namespace zolvat {
namespace {

// In seconds, as the environment's sleep function takes it.
constexpr double kPassPause = 0.5;
constexpr double kMaximumCaptureSpan = 2.0;
// Indexes therefore stop at 7, a single digit, which keeps names such as "F7Tg" at the four
// characters an SMC key has.
constexpr std::int64_t kMaximumDiscoveredFans = 8;

using FanProbes = std::map<std::int64_t, SMCOptionalKeyProbe>;
using FanReadings = std::map<std::int64_t, std::vector<SMCRawReading>>;

std::string fanKey(std::int64_t index, const char* suffix) { return "F" + std::to_string(index) + suffix; }

// An index for which the variant has no key ends the pass with an error, as a failed read does.
std::string requiredModeKey(FanModeKeyVariant variant, std::int64_t index) {
    auto key = modeKey(variant, index);
    if (!key) throw GuardianSMCReadError(GuardianSMCReadError::Case::invalidKey);
    return *key;
}

// A found key gives a list of one reading, the form merge joins; an absent key gives none. Other
// read errors pass through and end the pass.
SMCOptionalKeyProbe probe(GuardianSMCReadConnection& connection, const std::string& key, Date passTime) {
    auto reading = connection.readIfPresent(key, passTime);
    if (!reading) return std::nullopt;
    return std::vector<SMCRawReading>{std::move(*reading)};
}

// Both passes' readings together: present when either pass found the key.
SMCOptionalKeyProbe merge(const SMCOptionalKeyProbe& first, const SMCOptionalKeyProbe& second) {
    // A key found in one pass only yields one reading instead of two, so the evidence keeps that
    // difference. First-pass readings come first.
    if (!first && !second) return std::nullopt;
    std::vector<SMCRawReading> readings = first.value_or(std::vector<SMCRawReading>{});
    if (second) readings.insert(readings.end(), second->begin(), second->end());
    return readings;
}

// Covers fans seen in either pass. If discovery counts 2 fans first and 3 later, fan 2 comes from
// the second pass alone. A fan probed without finding its key keeps an entry holding none, which
// differs from having no entry.
FanProbes mergeByFan(const FanProbes& first, const FanProbes& second) {
    FanProbes merged;
    for (const auto& [index, probed] : first) {
        const auto other = second.find(index);
        merged[index] = merge(probed, other == second.end() ? SMCOptionalKeyProbe() : other->second);
    }
    for (const auto& [index, probed] : second)
        if (!first.contains(index)) merged[index] = probed;
    return merged;
}

// Callers pass the first pass before the second, so each fan's list is in time order.
void appendByFan(FanReadings& into, const std::map<std::int64_t, SMCRawReading>& pass) {
    for (const auto& [index, reading] : pass) into[index].push_back(reading);
}

// Modes and targets must be readable; the other mode variant and the force test may be absent, so
// they are kept as probes.
struct QualificationPass {
    std::map<std::int64_t, SMCRawReading> modes;
    FanProbes alternateModes;
    std::map<std::int64_t, SMCRawReading> targets;
    SMCOptionalKeyProbe forceTest;
};

QualificationPass qualificationPass(GuardianSMCReadConnection& connection, const FanRecoveryResearchProfile& profile,
                                    Date passTime) {
    // The variant the profile does not expect is probed too, so the evidence shows whether the
    // controller answers to both.
    const auto otherVariant = profile.modeKeyVariant == FanModeKeyVariant::uppercaseM ? FanModeKeyVariant::lowercaseM
                                                                                       : FanModeKeyVariant::uppercaseM;
    QualificationPass pass;
    for (std::int64_t index = 0; index < profile.fanCount; ++index) {
        const auto profileKey = requiredModeKey(profile.modeKeyVariant, index);
        const auto otherKey = requiredModeKey(otherVariant, index);
        // Read, not probed: if the profile's mode key or the target key is missing, the whole pass
        // ends with an error.
        pass.modes.emplace(index, connection.read(profileKey, passTime));
        pass.alternateModes.emplace(index, probe(connection, otherKey, passTime));
        pass.targets.emplace(index, connection.read(fanKey(index, "Tg"), passTime));
    }
    pass.forceTest = probe(connection, "Ftst", passTime);
    return pass;
}

struct DiscoveryPass {
    SMCRawReading count;
    FanProbes uppercaseModes;
    FanProbes lowercaseModes;
    std::map<std::int64_t, SMCRawReading> targets;
    SMCOptionalKeyProbe forceTest;
};

DiscoveryPass discoveryPass(GuardianSMCReadConnection& connection, Date passTime) {
    // The count comes first because it bounds the loop over the fans.
    DiscoveryPass pass{connection.read("FNum", passTime), {}, {}, {}, std::nullopt};
    const double count = SMCValueDecoder::decode(pass.count);
    // Accepts whole numbers from 1 to 8: 0, 2.5 and 9 are refused, and so is NaN, which passes
    // both range tests but never equals its own floor. This must precede the cast below, which is
    // undefined for values the integer cannot hold.
    if (count < 1 || count > kMaximumDiscoveredFans || std::floor(count) != count)
        throw GuardianSMCReadError(GuardianSMCReadError::Case::invalidMetadata);
    for (std::int64_t index = 0; index < static_cast<std::int64_t>(count); ++index) {
        // Both variants are optional here, as discovery does not know which one the machine has.
        // The target key is still required.
        pass.uppercaseModes.emplace(index,
                                    probe(connection, requiredModeKey(FanModeKeyVariant::uppercaseM, index), passTime));
        pass.lowercaseModes.emplace(index,
                                    probe(connection, requiredModeKey(FanModeKeyVariant::lowercaseM, index), passTime));
        pass.targets.emplace(index, connection.read(fanKey(index, "Tg"), passTime));
    }
    pass.forceTest = probe(connection, "Ftst", passTime);
    return pass;
}

}  // namespace

// The clock is held as a pointer to the shared one, so an environment built with another clock
// must not outlive it.
SMCFanRecoveryReadProbe::Environment SMCFanRecoveryReadProbe::hostEnvironment() {
    return Environment{
        platform::hostSMCConnectionOpener(),
        [](std::string_view name) { return platform::kernelString(name); },
        &SystemClock::shared(),
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
    };
}

SMCFanRecoveryReadProbe::SMCFanRecoveryReadProbe(Environment environment) : environment_(std::move(environment)) {}

// A missing model name or one without a profile returns before the SMC is opened. After that, a
// wrong count or a policy refusal is told apart from a failure to open or read.
SMCFanRecoveryReadProbe::Result SMCFanRecoveryReadProbe::readQualification() const {
    using State = FanGuardianRecoveryReadState;
    const auto model = environment_.kernelString("hw.model");
    if (!model) return {State::unsupportedModel, std::nullopt};
    const auto profile = FanRecoveryResearchCatalog::profile(*model);
    if (!profile) return {State::unsupportedModel, std::nullopt};

    try {
        GuardianSMCReadConnection connection(environment_.openSMC, *environment_.clock);
        // The count and all readings of a pass carry this one time, so the two passes stand as two
        // moments however long their reads take.
        const Date firstTime = environment_.clock->now();
        auto firstCount = connection.read("FNum", firstTime);
        // The inner handler makes a count that cannot be decoded a mismatch, like a wrong count.
        // Left to the outer handlers it would be reported as an unavailable SMC.
        try {
            if (SMCValueDecoder::decode(firstCount) != static_cast<double>(profile->fanCount))
                return {State::candidateMismatch, std::nullopt};
        } catch (const SMCDecodeError&) {
            return {State::candidateMismatch, std::nullopt};
        }
        const auto first = qualificationPass(connection, *profile, firstTime);
        environment_.sleep(kPassPause);
        const Date secondTime = environment_.clock->now();
        // Not compared with the profile here; it goes into the evidence beside the first count for
        // the policy to judge.
        auto secondCount = connection.read("FNum", secondTime);
        const auto second = qualificationPass(connection, *profile, secondTime);

        FanRecoveryReadProbeEvidence evidence;
        evidence.modelIdentifier = *model;
        evidence.countReadings = {std::move(firstCount), std::move(secondCount)};
        appendByFan(evidence.modeReadingsByFan, first.modes);
        appendByFan(evidence.modeReadingsByFan, second.modes);
        appendByFan(evidence.targetReadingsByFan, first.targets);
        appendByFan(evidence.targetReadingsByFan, second.targets);
        evidence.alternateModeKeyProbesByFan = mergeByFan(first.alternateModes, second.alternateModes);
        evidence.forceTestProbe = merge(first.forceTest, second.forceTest);
        return {State::candidateReadQualified,
                FanRecoveryReadQualificationPolicy::qualify(evidence, kMaximumCaptureSpan)};
    } catch (const FanRecoveryReadQualificationError& error) {
        // This handler must stay ahead of the general one, which would turn the policy's refusals
        // into smcUnavailable. A refused model keeps its own state, and the policy's other
        // refusals are mismatches.
        return {error.kind() == FanRecoveryReadQualificationError::Case::unsupportedModel ? State::unsupportedModel
                                                                                          : State::candidateMismatch,
                std::nullopt};
    } catch (const std::exception&) {
        // Failures to open or read end here, including a required key the controller does not
        // know.
        return {State::smcUnavailable, std::nullopt};
    }
}

std::optional<FanRecoveryShapeDiscoveryReport> SMCFanRecoveryReadProbe::discoverShape(
    const std::string& helperBuild) const {
    // Both names go into the report, so without either there is nothing to report and the SMC is
    // not opened.
    const auto model = environment_.kernelString("hw.model");
    const auto build = environment_.kernelString("kern.osversion");
    if (!model || !build) return std::nullopt;
    try {
        GuardianSMCReadConnection connection(environment_.openSMC, *environment_.clock);
        // Each pass decodes its own count, so the two may cover different numbers of fans; both
        // counts go into the evidence.
        const auto first = discoveryPass(connection, environment_.clock->now());
        environment_.sleep(kPassPause);
        const auto second = discoveryPass(connection, environment_.clock->now());

        FanRecoveryShapeDiscoveryEvidence evidence;
        evidence.modelIdentifier = *model;
        evidence.operatingSystemBuild = *build;
        // Taken from the caller as given; it is not read from the machine.
        evidence.helperBuild = helperBuild;
        evidence.countReadings = {first.count, second.count};
        evidence.uppercaseModeProbesByFan = mergeByFan(first.uppercaseModes, second.uppercaseModes);
        evidence.lowercaseModeProbesByFan = mergeByFan(first.lowercaseModes, second.lowercaseModes);
        appendByFan(evidence.targetReadingsByFan, first.targets);
        appendByFan(evidence.targetReadingsByFan, second.targets);
        evidence.forceTestProbe = merge(first.forceTest, second.forceTest);
        return FanRecoveryShapeDiscoveryPolicy::discover(evidence, kMaximumCaptureSpan);
    } catch (const std::exception&) {
        // Unlike readQualification, this gives no reason: an unreadable key, a refused count and a
        // failed discovery all look the same to the caller.
        return std::nullopt;
    }
}

}  // namespace zolvat
