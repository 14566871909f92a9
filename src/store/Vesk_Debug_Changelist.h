// A developer's look at a changelist: its record, the renames and the changes of its committed
// revision, logged at DEBUG level. Nothing in the program calls it; it is there to be called from a
// debugger or dropped in while chasing a fault.
#pragma once

#include "store/Vesk_Changelist.h"

// Logs "id: %; linked_id: %; owner: %; state: %; comment: %", then "renames: %" with one "\t%" line
// per rename, then "changes: %" with one "\t%" line per change (every field), then an empty line.
void vesk_print_changelist(const Vesk_Changelist *cl);
