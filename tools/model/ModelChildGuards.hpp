#pragma once

#include <cstdint>

namespace zolvat {

// What zolvat-model sets up around itself before it touches a model file.

// Every later attempt to make a socket fails: the program answers from a local file and has no
// business on any network. Returns false when the kernel refused the filter.
bool forbidSockets();

// Caps the address space at `bytes`, so a model file that asks for more than it should ends in a
// failed allocation instead of the machine's memory. Not applied under AddressSanitizer, whose
// shadow memory alone is larger than any such bound.
void limitAddressSpace(std::uint64_t bytes);

}  // namespace zolvat
