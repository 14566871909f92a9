// The Users window. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_users_window_open() {}
void vesk_gui_users_window(Vesk_Gui *, Vesk_Client *) {}
