// The Projects window. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_projects_window_open(Vesk_Client *) {}
