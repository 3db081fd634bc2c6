#include "history/free_memory.h"

#include <malloc.h>

namespace tolvane::history {

// The CRT heap gives back what it can on its own; compacting it is all there is to ask.
void return_free_memory() {
  ::_heapmin();
}

} // namespace tolvane::history
