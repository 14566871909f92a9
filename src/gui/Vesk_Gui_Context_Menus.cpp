// The context menus of files, workspace changelists, history changelists, the workspace and tags. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_file_context_menu_render(Vesk_Client *, bool, int64_t) {}
void vesk_gui_changelist_context_menu_render(Vesk_Client *) {}
void vesk_gui_ws_cl_context_menu_render(Vesk_Client *) {}
void vesk_gui_panel_context_menu_render(Vesk_Client *) {}
void vesk_gui_tag_context_menu_render(Vesk_Client *, Vesk_Project *, int64_t) {}
