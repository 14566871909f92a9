// The server configuration panel. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_server_config_panel(Vesk_Gui *, Vesk_Client *, const Vesk_Gui_Rect &) {}
