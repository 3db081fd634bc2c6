// Hands the heap's free pages back to the system. Reading a long history builds its whole tree
// once and drops it; the allocator would otherwise keep that peak for the rest of the run.
#pragma once

namespace tolvane::history {

void return_free_memory();

} // namespace tolvane::history
