// The shelve and commit window of a workspace changelist. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_shelve_window_open(Vesk_Client *, int64_t, bool) {}
void vesk_gui_commit_window_open(Vesk_Client *) {}
