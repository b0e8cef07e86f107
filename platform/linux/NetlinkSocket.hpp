#pragma once

#include "base/Files.hpp"

namespace zolvat::platform {

// A netlink socket of `protocol` (NETLINK_ROUTE, NETLINK_KOBJECT_UEVENT, ...) bound to the
// multicast `groups`; not open when the kernel refuses either step.
Files::FileDescriptor openNetlinkSocket(int protocol, unsigned groups);

}  // namespace zolvat::platform
