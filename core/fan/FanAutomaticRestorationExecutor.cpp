/*
 * Carries out an admitted restoration plan through three channel callbacks: each planned key has
 * its metadata checked and is then written, and one mode read at the end must show the fans
 * automatic. The write gate holds the same mutations indexed by key. The executor does not call it
 * and relies on the channel's writeBody to do so. Both use the same type and size test, so they
 * agree on what fits. The first failure ends the run, and later keys are not written.
 */
#include "core/fan/FanAutomaticRestorationExecutor.hpp"

#include <array>

namespace zolvat {

namespace {

using GateCase = FanAutomaticRestorationWriteGateError::Case;
using ExecutionCase = FanAutomaticRestorationExecutionError::Case;

bool metadataFits(const FanAutomaticRestorationMutation& mutation, std::string_view dataType, std::int64_t dataSize) {
    return dataType == mutation.expectedDataType && dataSize == static_cast<std::int64_t>(mutation.bytes.size());
}

[[noreturn]] void failRestoration(ExecutionCase kind) { throw FanAutomaticRestorationExecutionError(kind); }

// Runs a channel step, turning any failure of the channel into `kind`.
template <typename Step>
auto channelStep(ExecutionCase kind, Step step) -> decltype(step()) {
    try {
        return step();
    } catch (...) {
        failRestoration(kind);
    }
}

bool isVerified(const FanRecoveryModeEvidence& evidence, std::int64_t fanCount, Date now, Seconds maximumAge) {
    // A zero or negative age limit accepts no evidence. With the counts equal, the loop then
    // demands fan i at position i: for two fans {0, 1} passes, while {1, 0} and {0, 0} fail.
    if (!(maximumAge > Seconds(0)) || static_cast<std::int64_t>(evidence.fanIndices.size()) != fanCount) return false;
    for (std::int64_t i = 0; i < fanCount; ++i) {
        if (evidence.fanIndices[static_cast<std::size_t>(i)] != i) return false;
    }
    return evidence.manualFanIndices.empty() && isFreshReadBack(evidence, now, maximumAge);
}

}  // namespace

FanAutomaticRestorationWriteGate::FanAutomaticRestorationWriteGate(const FanAutomaticRestorationPlan& plan) {
    auto mutations = plan.mutations();
    if (!mutations || mutations->empty()) throw FanAutomaticRestorationWriteGateError(GateCase::invalidPlan);
    for (auto& mutation : *mutations) {
        // The key is copied out first because the mutation that owns it is moved from in the same
        // emplace call.
        std::string key = mutation.key;
        if (!mutationsByKey_.emplace(std::move(key), std::move(mutation)).second) {
            throw FanAutomaticRestorationWriteGateError(GateCase::invalidPlan);
        }
    }
}

void FanAutomaticRestorationWriteGate::authorize(std::string_view key, std::string_view dataType,
                                                 std::int64_t dataSize, const Bytes& bytes) const {
    auto found = mutationsByKey_.find(key);
    if (found == mutationsByKey_.end()) throw FanAutomaticRestorationWriteGateError(GateCase::unknownKey);
    if (!metadataFits(found->second, dataType, dataSize)) {
        throw FanAutomaticRestorationWriteGateError(GateCase::metadataMismatch);
    }
    if (bytes != found->second.bytes) throw FanAutomaticRestorationWriteGateError(GateCase::payloadMismatch);
}

bool FanAutomaticRestorationWriteGate::allowsKey(std::string_view key) const { return mutationsByKey_.contains(key); }

FanRecoveryModeEvidence FanAutomaticRestorationExecutor::execute(const FanAutomaticRestorationBackend& backend,
                                                                 const std::function<Date()>& clock,
                                                                 Seconds maximumModeEvidenceAge) {
    const auto& plan = backend.admittedPlan.authority().plan;
    auto mutations = plan.mutations();
    if (!mutations || mutations->empty()) failRestoration(ExecutionCase::invalidPlan);
    const auto& channel = backend.channel;
    for (const auto& mutation : *mutations) {
        // Metadata is checked just before its own write, not for all keys up front, so a mismatch
        // on the second key is found after the first was written.
        auto metadata = channelStep(ExecutionCase::metadataUnavailable, [&] { return channel.metadataBody(mutation.key); });
        if (!metadataFits(mutation, metadata.dataType, metadata.dataSize)) failRestoration(ExecutionCase::metadataMismatch);
        channelStep(ExecutionCase::mutationFailed, [&] { channel.writeBody(mutation.key, mutation.bytes); });
    }
    auto evidence = channelStep(ExecutionCase::modeEvidenceUnavailable, [&] { return channel.readModeBody(); });
    // The clock is read after the evidence has arrived, so its age is measured at the moment of
    // the check.
    if (!isVerified(evidence, plan.fanCount, clock(), maximumModeEvidenceAge)) {
        failRestoration(ExecutionCase::modeEvidenceMismatch);
    }
    return evidence;
}

}  // namespace zolvat
