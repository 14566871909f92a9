// The Changes panel: the workspace's changed files grouped by workspace changelist. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_gui_changes_panel(Vesk_Gui *, Vesk_Client *, Vesk_Project *, const Vesk_Gui_Rect &) {}
std::string_view vesk_gui_ws_cl_get_comment_talloc(const Vesk_Workspace_Changelist *) { return {}; }
