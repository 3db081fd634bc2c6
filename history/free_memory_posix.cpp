/*
 * Asks the allocator to return unused heap memory to the system.
 */
#include "history/free_memory.h"

#include <malloc.h>

namespace tolvane::history {

// The argument 0 keeps no spare room at the top of the heap.
void return_free_memory() {
  ::malloc_trim(0);
}

} // namespace tolvane::history
