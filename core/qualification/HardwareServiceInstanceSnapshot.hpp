#pragma once

// Who answered for the two privileged daemons at one moment. Each daemon draws a fresh instance
// identifier when its process starts, so two snapshots tell which daemon was restarted in
// between. The proofs never trust a snapshot as it comes: each applies the release rule and the
// instance rule below to every snapshot it holds.

#include <cstdint>
#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"

namespace zolvat {

namespace HardwareServiceInstanceIdentity {

// The all-zero identifier: no instance. No daemon reports it and every proof refuses it.
const UUID& nilInstanceID();
// The same identifier under the name the helper protocol uses for it.
inline const UUID& invalid() { return nilInstanceID(); }

// A fresh random identifier, never the nil one; drawn once per daemon process.
UUID makeInstanceID();

}  // namespace HardwareServiceInstanceIdentity

struct HardwareServiceInstanceSnapshot {
    Date observedAt;
    std::int64_t helperProtocolVersion = 0;
    std::string helperBuild;
    UUID helperInstanceID;
    std::int64_t guardianProtocolVersion = 0;
    std::string guardianBuild;
    UUID guardianInstanceID;

    // Both daemons are of this release: helper protocol 9 and build "19", guardian protocol 5 and
    // build "7". Builds are compared as whole texts.
    bool matchesRelease() const;
    // Neither instance identifier is the nil one.
    bool hasInstanceIdentities() const;

    bool operator==(const HardwareServiceInstanceSnapshot&) const = default;
};

// Only instance identifiers tell a restart; versions and builds play no part.
bool helperChanged(const HardwareServiceInstanceSnapshot& before, const HardwareServiceInstanceSnapshot& after);
bool guardianChanged(const HardwareServiceInstanceSnapshot& before, const HardwareServiceInstanceSnapshot& after);

// The rule a proof reports when a pair of snapshots fails: both rules on the first snapshot
// (release before instance), then both on the second.
enum class HardwareServiceSnapshotFault { invalidRelease, invalidInstance };
std::optional<HardwareServiceSnapshotFault> firstSnapshotFault(const HardwareServiceInstanceSnapshot& first,
                                                               const HardwareServiceInstanceSnapshot& second);

// Decoding checks the JSON types only; the proof holding a snapshot judges it.
ZOLVAT_DECLARE_CODING(HardwareServiceInstanceSnapshot)

}  // namespace zolvat
