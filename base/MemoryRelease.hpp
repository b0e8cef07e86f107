#pragma once

#include <cstddef>

namespace zolvat {

// A block of this size or more is mapped on its own (see mapLargeBlocksApart).
inline constexpr std::size_t kLargeBlockBytes = 256 * 1024;
// A document of this size or more leaves enough freed memory behind to be worth a walk of the free
// memory: the full telemetry history does; the mission archive, saved at every evaluation of a
// running mission, does not, and the walk would cost more than the little it returns.
inline constexpr std::size_t kTrimmedDocumentBytes = 4 * 1024 * 1024;

// Returns the memory the allocator holds freed to the system: the allocator keeps what a large
// document's reading or writing freed, and a process that read ten megabytes once would otherwise
// carry them for its life. Costs a walk of the free memory, so only after kTrimmedDocumentBytes.
void releaseFreedMemoryAfter(std::size_t documentBytes);

// Has the allocator map every block of kLargeBlockBytes or more on its own and unmap it as soon
// as it is freed. Left to itself it raises that bound to the size of the largest block freed so
// far, and with it the size its heaps must reach before they shrink: after the first save of a
// large document, the next one's bytes stay in the writer's heap, where trimming does not reach.
// Called once at the start of a program that reads or writes large documents.
void mapLargeBlocksApart();

// Has every thread allocate from the one heap the main thread uses. Left to itself the allocator
// gives each thread that allocates while another does a heap of its own, kept for the life of the
// process: the MCP bridge's connection threads, the document writers and the toolkit's threads
// each held one, and the pages that requests touched there, freed from other threads, stayed
// resident and spread with the calls. The application's threads allocate little, and seldom at
// the same moment. Called at the start of a long-running program, before it starts a thread.
void shareOneHeapAmongThreads();

}  // namespace zolvat
