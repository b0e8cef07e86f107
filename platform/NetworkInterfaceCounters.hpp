#pragma once

#include <cstdint>
#include <optional>

namespace zolvat::platform {

// The sum of the received and sent byte counters of every network interface, read from the
// link-level entries of the interface address list (one pair of 32-bit counters per interface);
// nullopt when the list cannot be read or is empty.
std::optional<std::int64_t> linkLevelInterfaceByteTotal();

}  // namespace zolvat::platform
