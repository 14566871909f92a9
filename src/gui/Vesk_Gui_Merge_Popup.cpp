// The manual merge popup. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_manual_merge_popup(Vesk_Gui *, Vesk_Client *) {}
