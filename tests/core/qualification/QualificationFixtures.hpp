#pragma once

// Snapshots of this release that the proof tests start from and then break one field at a time.

#include "base/Date.hpp"
#include <cmath>
#include <optional>

#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/QualificationDocument.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat::testing {

inline UUID fixedUUID(std::uint8_t seed) {
    UUID::Storage bytes{};
    bytes.fill(seed);
    return UUID(bytes);
}

// 2026-03-01T08:00:00Z.
inline Date qualificationEpoch() { return Date::fromTimeIntervalSince1970(1'772'352'000); }

inline HardwareServiceInstanceSnapshot releaseSnapshot(Date observedAt, UUID helper, UUID guardian) {
    return HardwareServiceInstanceSnapshot{observedAt, 9, "19", helper, 5, "7", guardian};
}

}  // namespace zolvat::testing

namespace zolvat::testing {

// The case a qualification refusal names, or nullopt when the call went through.
template <class Kind, class Call>
std::optional<Kind> refusal(Call&& call) {
    return thrownCase<QualificationError<Kind>>(std::forward<Call>(call));
}

// One row of a table of edits to a sound subject and the refusal each should bring.
template <class Subject, class Kind>
struct EditCase {
    const char* name;
    void (*edit)(Subject&);
    std::optional<Kind> expected;
};

}  // namespace zolvat::testing
