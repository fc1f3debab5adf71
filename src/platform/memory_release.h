#pragma once
// Memory that a big library view freed, given back to the system. glibc's allocator keeps freed
// memory for later use, per arena, and a thread of the task pool gets an arena of its own: every
// thread that once loaded or synced a 20,000-track library kept that peak, so the process grew
// with use though little stayed in use.
namespace tambolin {

// Sets the allocator up; called once at start, before any other thread runs. Blocks of a
// megabyte or more (the text of a whole view, the vectors of a big list) are mapped on their own
// and go back to the system when freed; the threads share few arenas, so what one freed another
// reuses.
void limit_kept_free_memory();

// Gives the free memory of every arena back to the system (malloc_trim). After a library was
// freed it takes tens of milliseconds, during which allocations in the arena being trimmed wait:
// call it on a worker thread, after work that freed much.
void release_free_memory();

}  // namespace tambolin
