/*
 * Gives missions and their leases their written form and moves a mission through its lifecycle.
 * One table of fields per record serves both encode and decode, so the two cannot drift apart.
 * applyEvent asks MissionStateMachine for the next state, then stamps the times that follow from
 * it.
 */
#include "core/missions/Mission.hpp"

#include "base/RecordCoding.hpp"
#include "core/missions/MissionStateMachine.hpp"

namespace zolvat {

namespace {
// The names stand in the order of MissionOrigin's enumerators; a new origin needs its name at the
// same position and a larger array.
constexpr std::array<std::string_view, 8> kOriginNames{
    "manual", "automation", "shortcut", "mqtt", "mcp", "system", "sentinel", "privateWork",
};
constexpr std::array<std::string_view, 2> kLeaseModeNames{"fixed", "rollingUntilStopped"};

const auto kMissionLeaseFields = recordFields<MissionLease>(field("id", &MissionLease::id),
                                                     field("issuedAt", &MissionLease::issuedAt),
                                                     field("expiresAt", &MissionLease::expiresAt));

// Only leaseMode has a default, so a record without that key reads as a fixed lease.
const auto kMissionFields = recordFields<Mission>(
    field("id", &Mission::id), field("name", &Mission::name), field("origin", &Mission::origin),
    field("state", &Mission::state), field("createdAt", &Mission::createdAt), field("startedAt", &Mission::startedAt),
    field("endedAt", &Mission::endedAt), field("lease", &Mission::lease),
    fieldWithDefault("leaseMode", &Mission::leaseMode, MissionLeaseMode::fixed));
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(MissionOrigin, kOriginNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionOrigin)
ZOLVAT_DEFINE_ENUM_TEXT(MissionLeaseMode, kLeaseModeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionLeaseMode)

MissionLease MissionLease::make(UUID id, Date issuedAt, Date expiresAt) {
    // `!(a >= b)` also catches a NaN expiry.
    if (!(expiresAt >= issuedAt)) expiresAt = issuedAt;
    return MissionLease{id, issuedAt, expiresAt};
}

void Mission::applyEvent(MissionEvent event, Date time) {
    // Asked before any member changes: when it throws, the state and both times stay as they were.
    MissionState next = MissionStateMachine::nextState(state, event);
    state = next;
    // A return to running after a pause or a recovery keeps the first start.
    if (next == MissionState::running && !startedAt) startedAt = time;
    // Started at 10, paused at 20, running again at 30 and completed at 40, a mission has
    // startedAt 10 and endedAt 40.
    if (isTerminal(next)) endedAt = time;
}

void Coding<MissionLease>::encode(Encoder& encoder, const MissionLease& value) { kMissionLeaseFields.encode(encoder, value); }
MissionLease Coding<MissionLease>::decode(const Decoder& decoder) { return kMissionLeaseFields.decode(decoder); }

void Coding<Mission>::encode(Encoder& encoder, const Mission& value) { kMissionFields.encode(encoder, value); }
Mission Coding<Mission>::decode(const Decoder& decoder) { return kMissionFields.decode(decoder); }

}  // namespace zolvat
