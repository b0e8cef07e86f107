/*
 * Records which helper and guardian processes answered at one moment, and holds the rules the
 * proofs apply to such a record. Each snapshot is judged alone by matchesRelease and
 * hasInstanceIdentities, and firstSnapshotFault runs both over a pair. helperChanged and
 * guardianChanged compare bare identifiers without asking whether they are nil, so their answers
 * prove a restart only for a pair that firstSnapshotFault has passed.
 */
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"

#include "base/RecordCoding.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

// One table serves both encode and decode, so a key renamed here changes the written form and the
// form that can be read back together.
const auto kServiceInstanceSnapshotFields = recordFields<HardwareServiceInstanceSnapshot>(
    field("observedAt", &HardwareServiceInstanceSnapshot::observedAt),
    field("helperProtocolVersion", &HardwareServiceInstanceSnapshot::helperProtocolVersion),
    field("helperBuild", &HardwareServiceInstanceSnapshot::helperBuild),
    field("helperInstanceID", &HardwareServiceInstanceSnapshot::helperInstanceID),
    field("guardianProtocolVersion", &HardwareServiceInstanceSnapshot::guardianProtocolVersion),
    field("guardianBuild", &HardwareServiceInstanceSnapshot::guardianBuild),
    field("guardianInstanceID", &HardwareServiceInstanceSnapshot::guardianInstanceID));

}  // namespace

namespace HardwareServiceInstanceIdentity {

const UUID& nilInstanceID() {
    // Built on the first call, so it is ready even when a static initialiser elsewhere asks for
    // it. The dereference relies on the literal being well-formed UUID text.
    static const UUID nil = *UUID::fromString("00000000-0000-0000-0000-000000000000");
    return nil;
}

UUID makeInstanceID() {
    // Drawn again if it happens to equal nil, which lets hasInstanceIdentities treat nil as proof
    // that no identity was given.
    UUID id = UUID::random();
    while (id == nilInstanceID()) id = UUID::random();
    return id;
}

}  // namespace HardwareServiceInstanceIdentity

bool HardwareServiceInstanceSnapshot::matchesRelease() const {
    // All four must be equal, so a newer daemon fails just as an older one does.
    return helperProtocolVersion == HardwareHelperProtocol::currentVersion &&
           helperBuild == PrivilegedServiceReleaseIdentity::helperBuild &&
           guardianProtocolVersion == FanGuardianProtocol::version &&
           guardianBuild == PrivilegedServiceReleaseIdentity::guardianBuild;
}

bool HardwareServiceInstanceSnapshot::hasInstanceIdentities() const {
    return helperInstanceID != HardwareServiceInstanceIdentity::nilInstanceID() &&
           guardianInstanceID != HardwareServiceInstanceIdentity::nilInstanceID();
}

bool helperChanged(const HardwareServiceInstanceSnapshot& before, const HardwareServiceInstanceSnapshot& after) {
    return before.helperInstanceID != after.helperInstanceID;
}

bool guardianChanged(const HardwareServiceInstanceSnapshot& before, const HardwareServiceInstanceSnapshot& after) {
    return before.guardianInstanceID != after.guardianInstanceID;
}

std::optional<HardwareServiceSnapshotFault> firstSnapshotFault(const HardwareServiceInstanceSnapshot& first,
                                                               const HardwareServiceInstanceSnapshot& second) {
    // The first snapshot is judged completely before the second is looked at. If the first has a
    // nil helper identifier and the second a wrong build, the answer is invalidInstance, although
    // release is the earlier rule within one snapshot.
    for (const auto* snapshot : {&first, &second}) {
        if (!snapshot->matchesRelease()) return HardwareServiceSnapshotFault::invalidRelease;
        if (!snapshot->hasInstanceIdentities()) return HardwareServiceSnapshotFault::invalidInstance;
    }
    return std::nullopt;
}

void Coding<HardwareServiceInstanceSnapshot>::encode(Encoder& encoder, const HardwareServiceInstanceSnapshot& value) {
    kServiceInstanceSnapshotFields.encode(encoder, value);
}
HardwareServiceInstanceSnapshot Coding<HardwareServiceInstanceSnapshot>::decode(const Decoder& decoder) {
    return kServiceInstanceSnapshotFields.decode(decoder);
}

}  // namespace zolvat
