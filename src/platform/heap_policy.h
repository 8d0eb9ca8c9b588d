// How the C library's allocator hands memory back to the system: the app's
// policy, for its own process and for the web process that runs its pages.
#pragma once

#include <malloc.h>

namespace platform {

// Called once at process start, before any other thread exists if it can be
// (threads already running keep the arena they have). The app's threads make
// and drop audio buffers of hundreds of kilobytes to tens of megabytes; by
// default the allocator raises its threshold for mapping a block of its own
// to the largest block freed so far and gives every busy thread an arena of
// its own, so after one large buffer the later ones are carved from arenas
// that keep their freed pages. Here large blocks always get a mapping of
// their own (returned when freed) and at most two arenas are kept.
inline void keep_heap_compact() {
    // From here up a block gets a mapping of its own: a tenth of a second of
    // 48 kHz stereo float audio is about 38 KB, a second 384 KB. Setting the
    // threshold also stops the allocator from raising it (and its trim
    // threshold) after each large free.
    constexpr int kOwnMappingFromBytes = 128 * 1024;
    constexpr int kArenas = 2;
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFromBytes);
    mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace platform
