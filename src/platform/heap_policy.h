// How the C library's allocator hands memory back to the system.
#pragma once

namespace platform {

// Called once at process start, before any other thread exists. The app's
// threads make and drop audio buffers of hundreds of kilobytes to tens of
// megabytes; by default the allocator raises its threshold for mapping a
// block of its own to the largest block freed so far and gives every busy
// thread an arena of its own, so after one large buffer the later ones are
// carved from arenas that keep their freed pages. Here large blocks always get
// a mapping of their own (returned when freed) and at most two arenas are
// kept.
void keep_heap_compact();

}  // namespace platform
