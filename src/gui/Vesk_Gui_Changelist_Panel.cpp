// The changelist details view: the Changelist Details panel and the changelist window. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_changelist_panel(Vesk_Gui *, Vesk_Client *, Vesk_Project *, Vesk_Shelf_Id *, const Vesk_Gui_Rect &) {}
void vesk_gui_changelist_window_open(Vesk_Client *, uint32_t, uint32_t) {}
