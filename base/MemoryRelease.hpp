#pragma once

#include <cstddef>

namespace zolvat {

// A document of this size or more leaves enough freed memory behind to be worth returning.
inline constexpr std::size_t kLargeDocumentBytes = 256 * 1024;

// Returns the memory the allocator holds freed to the system: the allocator keeps what a large
// document's reading or writing freed, and a process that read ten megabytes once would otherwise
// carry them for its life. Costs a walk of the free memory, so only after a large document.
void releaseFreedMemoryAfter(std::size_t documentBytes);

}  // namespace zolvat
