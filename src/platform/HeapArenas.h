#pragma once

namespace platform {

// Caps how many heaps the allocator keeps for the process's threads. Left alone, a thread that
// starts while the others hold theirs may get a heap of its own, up to eight for each core, and
// the free pages of each such heap stay with the process: every display session's short-lived
// encoder and capture threads left the app another heap or two, a megabyte and more each. Called
// once, before the threads start; where the allocator has no such setting it keeps its own.
void capHeapArenas(int arenas);

}  // namespace platform
