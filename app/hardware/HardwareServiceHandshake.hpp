#pragma once

// Which helper and guardian run right now, and the recovery-shape test that must come from them.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/Clock.hpp"
#include "base/Observable.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"

namespace zolvat {

class HardwareHelperTransport;

class HardwareServiceHandshake {
public:
    using InstanceCapture = std::function<void(std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>)>;
    // The system's named values ("hw.model", "kern.osversion").
    using SystemString = std::function<std::optional<std::string>(std::string_view)>;

    HardwareServiceHandshake(const Clock& clock, const HardwareHelperTransport& transport, SystemString systemString,
                             Observable<GuardianRecoveryShapeTestState>& recoveryShapeTestState);

    // The helper's health, then the guardian's, each of this release. `done` hears the snapshot
    // or the error; nothing else changes.
    void captureServiceInstances(InstanceCapture done);
    // Reads the fans' recovery shape through the helper between two captures of the running
    // services, and keeps it only when it provably comes from them, on this model and build.
    void runRecoveryShapeTest();

private:
    const Clock& clock_;
    const HardwareHelperTransport& transport_;
    SystemString systemString_;
    Observable<GuardianRecoveryShapeTestState>& recoveryShapeTestState_;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat
