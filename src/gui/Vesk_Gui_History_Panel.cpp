// The History panel: the graph of changelists with branch lanes. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_history_panel(Vesk_Gui *, Vesk_Client *, Vesk_Project *, const Vesk_Gui_Rect &) {}
