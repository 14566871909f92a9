// The ignore inspector. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_ignore_panel(Vesk_Gui *, Vesk_Client *, const Vesk_Gui_Rect &) {}
