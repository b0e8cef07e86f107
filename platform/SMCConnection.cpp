/*
 * Supplies the applesmc-backed opener, keeping that Linux dependency out of the shared header.
 */
#include "platform/SMCConnection.hpp"

#include "platform/linux/ApplesmcConnection.hpp"

namespace zolvat::platform {

SMCConnectionOpener hostSMCConnectionOpener() { return ApplesmcConnection::opener(); }

}  // namespace zolvat::platform
