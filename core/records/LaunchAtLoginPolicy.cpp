/*
 * Turns the status of a privileged service into one of four presentations of a launch-at-login
 * switch, and tells which of those count as registered.
 */
#include "core/records/LaunchAtLoginPolicy.hpp"

namespace zolvat {

bool isRegistered(LaunchAtLoginPresentation presentation) {
    return presentation == LaunchAtLoginPresentation::enabled ||
           presentation == LaunchAtLoginPresentation::approvalRequired;
}

LaunchAtLoginPresentation LaunchAtLoginPolicy::presentation(PrivilegedServiceStatus status) {
    switch (status) {
        case PrivilegedServiceStatus::notRegistered: return LaunchAtLoginPresentation::disabled;
        case PrivilegedServiceStatus::enabled: return LaunchAtLoginPresentation::enabled;
        case PrivilegedServiceStatus::requiresApproval: return LaunchAtLoginPresentation::approvalRequired;
        case PrivilegedServiceStatus::notFound:
        case PrivilegedServiceStatus::unknown: return LaunchAtLoginPresentation::unavailable;
    }
    // Reached only by a value outside the enumerators, where running off the end would be
    // undefined behaviour.
    return LaunchAtLoginPresentation::unavailable;
}

}  // namespace zolvat
