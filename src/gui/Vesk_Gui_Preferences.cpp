// The preferences window. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_preferences_window(Vesk_Gui *) {}
