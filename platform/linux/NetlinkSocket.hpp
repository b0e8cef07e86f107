#pragma once

#include "base/Files.hpp"

namespace zolvat::platform {

// The kernel's own uevent broadcast group of NETLINK_KOBJECT_UEVENT; anyone may listen to it.
constexpr unsigned kKernelUeventGroup = 1;

// A netlink socket of `protocol` (NETLINK_ROUTE, NETLINK_KOBJECT_UEVENT, ...) bound to the
// multicast `groups`; not open when the kernel refuses either step.
Files::FileDescriptor openNetlinkSocket(int protocol, unsigned groups);

}  // namespace zolvat::platform
