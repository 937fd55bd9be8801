// Kit allocations. One policy for the whole kit: an allocation that fails ends the process with
// a message on standard error and exit status 1, as the kit's other fatal failures do. Memory
// then is gone for the whole daemon, and a supervisor restarting it serves better than
// hundreds of half-handled failure paths through callbacks. Sizes that a peer chooses are
// held to the kit's named limits before anything is allocated for them, so no peer can reach
// this end. C++ allocations (new, strings, vectors) end the process the same way, by throwing.
#pragma once

#include <cstddef>

// Never null. Size 0 gets a block of its own, as a size 1 would.
void* KitMalloc(size_t size);
void* KitCalloc(size_t count, size_t size);
// On success the old block is gone; there is no failure to return.
void* KitRealloc(void* block, size_t size);
