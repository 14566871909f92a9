// The Git Importer wizard. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_import_panel(Vesk_Gui *, Vesk_Client *, bool *) {}
