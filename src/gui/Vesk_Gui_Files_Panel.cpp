// The Files panel: the workspace tree. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_files_panel(Vesk_Gui *, Vesk_Client *, const Vesk_Gui_Rect &) {}
