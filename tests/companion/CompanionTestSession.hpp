#pragma once

// Two devices with an open session between them: the Mac's grant to the phone, the phone's grant
// to the Mac and one session key, as both sides hold them after the hellos.

#include <set>

#include "base/SymmetricCrypto.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "tests/companion/CompanionTestDevice.hpp"

namespace zolvat::testing {

struct CompanionTestSession {
    static constexpr std::int64_t start = 1'750'000'000'000;

    CompanionTestDevice mac;
    CompanionTestDevice phone;
    UUID sessionID = UUID::random();
    SymmetricKey key = SymmetricKey::random(32);
    // What the phone may send to the Mac, signed by the Mac.
    ZolvatCompanionCapabilityLease macGrant = ZolvatCompanionCapabilityLease::issue(
        mac.id, phone.id,
        {ZolvatCompanionCapability::statusReadSummary, ZolvatCompanionCapability::missionRequestDisplayWake,
         ZolvatCompanionCapability::missionRequestEmergencyStop},
        start, start + 600000, Bytes(32, 1), mac.signer());
    // What the Mac may send to the phone, signed by the phone.
    ZolvatCompanionCapabilityLease phoneGrant = ZolvatCompanionCapabilityLease::issue(
        phone.id, mac.id, {ZolvatCompanionCapability::statusReadSummary, ZolvatCompanionCapability::missionRequestNotify},
        start, start + 600000, Bytes(32, 2), phone.signer());
};

inline ZolvatCompanionMessage statusRequest() {
    return {ZolvatCompanionMessage::RequestStatus{UUID::random()}};
}

inline ZolvatCompanionMessage displayWakeRequest(UUID missionID = UUID::random()) {
    return {ZolvatCompanionMessage::RequestDisplayWake{missionID, UUID::random()}};
}

}  // namespace zolvat::testing
