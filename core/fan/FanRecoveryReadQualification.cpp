/*
 * Turns the raw reads of a probe into a qualification, or throws at the first mismatch. qualify
 * finds the research profile of the model, then checks the fan count, the set of fans, the mode
 * and target of each fan and the force-test key against it. Each value passes through the same
 * pair check, which wants two reads of one key a set time apart. Last, all the reads together must
 * fit into one window. It works only on the evidence handed in and shares no state, and the order
 * of the checks decides which error case a caller sees.
 */
#include "core/fan/FanRecoveryReadQualification.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "core/sensors/SMCValueDecoder.hpp"

namespace zolvat {

namespace {

using ReadQualificationCase = FanRecoveryReadQualificationError::Case;

constexpr std::string_view kUnsigned8 = "ui8 ";
constexpr std::string_view kFloat = "flt ";
constexpr double kMaximumQualifiedTargetRPM = 20000;

[[noreturn]] void failReadQualification(ReadQualificationCase kind) { throw FanRecoveryReadQualificationError(kind); }

template <typename Map>
bool hasExactlyQualifiedFans(const Map& byFan, std::int64_t fanCount) {
    // A std::map iterates in ascending key order, so the right size plus this walk proves the keys
    // are 0 to fanCount-1. With two fans, keys {0, 2} pass the size test but fail at 2, where 1
    // was expected.
    if (static_cast<std::int64_t>(byFan.size()) != fanCount) return false;
    std::int64_t expected = 0;
    for (const auto& [index, value] : byFan) {
        if (index != expected++) return false;
    }
    return true;
}

FanModeKeyVariant otherVariant(FanModeKeyVariant variant) {
    return variant == FanModeKeyVariant::uppercaseM ? FanModeKeyVariant::lowercaseM : FanModeKeyVariant::uppercaseM;
}

}  // namespace

std::variant<std::pair<double, double>, SMCReadPairFault> checkSMCReadPair(const std::vector<SMCRawReading>& readings,
                                                                           std::string_view expectedKey,
                                                                           std::string_view expectedType,
                                                                           double readWindow) {
    // The count is tested first because the lines below index both elements.
    if (readings.size() != 2) return SMCReadPairFault::insufficientReads;
    if (readings[0].key != expectedKey || readings[1].key != expectedKey) return SMCReadPairFault::keyMismatch;
    if (readings[0].dataType != expectedType || readings[1].dataType != expectedType) {
        return SMCReadPairFault::typeMismatch;
    }
    // The reads may arrive in either order; the pair is returned earlier first. Equal times keep
    // the given order but then fail the minimum gap.
    const bool inOrder = readings[0].capturedAt <= readings[1].capturedAt;
    const auto& earlier = inOrder ? readings[0] : readings[1];
    const auto& later = inOrder ? readings[1] : readings[0];
    const double gap = later.capturedAt.timeIntervalSince(earlier.capturedAt);
    // Written as a negated range so that a NaN gap is refused too. Both ends are inclusive: with a
    // window of 2 s, gaps of 0.25 and 2 pass, while 0.2 and 2.1 are invalidCadence.
    if (!(gap >= FanRecoveryReadQualificationPolicy::minimumReadGap && gap <= readWindow)) {
        return SMCReadPairFault::invalidCadence;
    }
    try {
        return std::pair{SMCValueDecoder::decode(earlier), SMCValueDecoder::decode(later)};
    } catch (const SMCDecodeError&) {
        // A read can carry the expected type name and still not decode; that counts as a type
        // fault, so no decoder error escapes to the caller.
        return SMCReadPairFault::typeMismatch;
    }
}

std::pair<double, double> FanRecoveryReadQualificationPolicy::decodeReadPair(
    const std::vector<SMCRawReading>& readings, std::string_view expectedKey, std::string_view expectedType,
    double readWindow) {
    return decodeSMCReadPairOrThrow<FanRecoveryReadQualificationError>(readings, expectedKey, expectedType, readWindow);
}

FanRecoveryReadQualification FanRecoveryReadQualificationPolicy::qualify(const FanRecoveryReadProbeEvidence& evidence,
                                                                         double readWindow) {
    // Below this bound no pair could pass, since its gap must be at least minimumReadGap and at
    // most readWindow. The negation catches a NaN window as well.
    if (!(readWindow >= minimumReadGap)) throw std::invalid_argument("read window below 0.25 s");
    auto profile = FanRecoveryResearchCatalog::profile(evidence.modelIdentifier);
    if (!profile) failReadQualification(ReadQualificationCase::unsupportedModel);
    auto candidateDigest = profile->digest();
    if (!candidateDigest) failReadQualification(ReadQualificationCase::invalidCandidate);

    const auto [firstCount, secondCount] = decodeReadPair(evidence.countReadings, "FNum", kUnsigned8, readWindow);
    // The two passes must agree with each other and with the profile; the profile's integer count
    // is used from here on.
    if (firstCount != secondCount || firstCount != static_cast<double>(profile->fanCount)) failReadQualification(ReadQualificationCase::invalidFanCount);
    const std::int64_t fanCount = profile->fanCount;
    // This has to come before the loop, whose at(index) calls would otherwise throw
    // std::out_of_range for a missing fan instead of a qualification error.
    if (!hasExactlyQualifiedFans(evidence.modeReadingsByFan, fanCount) ||
        !hasExactlyQualifiedFans(evidence.alternateModeKeyProbesByFan, fanCount) ||
        !hasExactlyQualifiedFans(evidence.targetReadingsByFan, fanCount)) {
        failReadQualification(ReadQualificationCase::incompleteFanSet);
    }

    std::vector<SMCRawReading> allReads = evidence.countReadings;
    std::vector<std::int64_t> fanIndices;
    std::vector<std::int64_t> manualFans;
    for (std::int64_t index = 0; index < fanCount; ++index) {
        auto key = modeKey(profile->modeKeyVariant, index);
        if (!key || !modeKey(otherVariant(profile->modeKeyVariant), index)) failReadQualification(ReadQualificationCase::incompleteFanSet);
        // An entry without reads means the other spelling was probed and found absent; a missing
        // entry was already refused above. For "Mac16,6", F0Md must be readable and F0md absent,
        // and any reads of F0md end the qualification.
        if (evidence.alternateModeKeyProbesByFan.at(index).has_value()) failReadQualification(ReadQualificationCase::incorrectModeKeyVariant);

        const auto& modeReads = evidence.modeReadingsByFan.at(index);
        const auto [mode, modeAgain] = decodeReadPair(modeReads, *key, kUnsigned8, readWindow);
        // The passes must show the same mode, so a fan that changes mode between them does not
        // qualify. Mode 1 is accepted and recorded as manual rather than refused.
        if (mode != modeAgain || (mode != 0 && mode != 1 && mode != 3)) failReadQualification(ReadQualificationCase::implausibleValue);
        if (mode == 1) manualFans.push_back(index);

        const auto& targetReads = evidence.targetReadingsByFan.at(index);
        const auto [target, targetAgain] =
            decodeReadPair(targetReads, "F" + std::to_string(index) + "Tg", kFloat, readWindow);
        for (double value : {target, targetAgain}) {
            // Unlike the mode, the two targets may differ, as long as each lies in 0 to 20000
            // inclusive. The negated test also refuses NaN.
            if (!(value >= 0 && value <= kMaximumQualifiedTargetRPM)) failReadQualification(ReadQualificationCase::implausibleValue);
        }
        allReads.insert(allReads.end(), modeReads.begin(), modeReads.end());
        allReads.insert(allReads.end(), targetReads.begin(), targetReads.end());
        fanIndices.push_back(index);
    }

    // Presence itself is the evidence here: for a profile without the key, even a probe holding an
    // empty list of reads is a mismatch.
    if (profile->forceTestBehavior == FanForceTestBehavior::absent) {
        if (evidence.forceTestProbe) failReadQualification(ReadQualificationCase::forceTestMismatch);
    } else {
        if (!evidence.forceTestProbe) failReadQualification(ReadQualificationCase::forceTestMismatch);
        const auto [forceTest, forceTestAgain] = decodeReadPair(*evidence.forceTestProbe, "Ftst", kUnsigned8, readWindow);
        if (forceTest != forceTestAgain || (forceTest != 0 && forceTest != 1)) failReadQualification(ReadQualificationCase::implausibleValue);
        allReads.insert(allReads.end(), evidence.forceTestProbe->begin(), evidence.forceTestProbe->end());
    }

    // Each pair fits the window by itself, but the pairs could still lie far apart. With a window
    // of 2 s, count reads at 0 and 0.5 s and target reads at 2.1 and 2.4 s pass singly, yet their
    // span of 2.4 s is refused. The list is never empty, as the count pair put two reads into it.
    const auto [oldest, newest] = std::minmax_element(
        allReads.begin(), allReads.end(), [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
    if (!(newest->capturedAt.timeIntervalSince(oldest->capturedAt) <= readWindow)) failReadQualification(ReadQualificationCase::invalidCadence);
    // The newest read dates both the qualification and its mode evidence, so the oldest value in
    // it may be up to readWindow older than observedAt.
    const Date observedAt = newest->capturedAt;
    return {profile->modelIdentifier, fanCount, *candidateDigest,
            FanRecoveryModeEvidence{fanIndices, manualFans, observedAt}, observedAt};
}

}  // namespace zolvat
