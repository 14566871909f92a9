// The branch creation window. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_branch_window_open(Vesk_Client *, uint32_t, uint32_t, uint32_t) {}
