#include "platform/heap_policy.h"

#include <malloc.h>

namespace platform {

namespace {

// Blocks from here up get a mapping of their own: a tenth of a second of
// 48 kHz stereo float audio is about 38 KB, a second 384 KB.
constexpr int kOwnMappingFromBytes = 128 * 1024;
constexpr int kArenas = 2;

}  // namespace

void keep_heap_compact() {
    // Setting the threshold also stops the allocator from raising it (and its
    // trim threshold) after each large free.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFromBytes);
    mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace platform
