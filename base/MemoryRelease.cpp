/*
 * Tunes glibc's malloc through process-wide settings and an explicit trim; with another C library
 * the three functions have no effect.
 */
#include "base/MemoryRelease.hpp"

#include <malloc.h>

namespace zolvat {

void releaseFreedMemoryAfter(std::size_t documentBytes) {
    if (documentBytes < kTrimmedDocumentBytes) return;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void mapLargeBlocksApart() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
}

void shareOneHeapAmongThreads() {
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace zolvat
