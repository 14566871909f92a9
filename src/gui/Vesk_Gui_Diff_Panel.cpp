// The Diff panel: the line diff of a file with chunk revert. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_diff_panel(Vesk_Gui *, Vesk_Client *, const Vesk_Gui_Rect &) {}
