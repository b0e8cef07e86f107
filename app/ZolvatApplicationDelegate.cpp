/*
 * Forwards the termination cause unchanged, without counting calls; notifying once is the caller's
 * job.
 */
#include "app/ZolvatApplicationDelegate.hpp"

#include "app/ZolvatController.hpp"

namespace zolvat {

void ZolvatApplicationDelegate::applicationWillTerminate(ApplicationTerminationCause cause) {
    controller_.applicationTerminated(cause);
}

}  // namespace zolvat
