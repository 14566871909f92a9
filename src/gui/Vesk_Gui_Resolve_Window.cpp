// The Resolve Conflicts window. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_resolve_conflicts_window_open(Vesk_Client *, std::span<Vesk_Workspace_File *const>) {}
