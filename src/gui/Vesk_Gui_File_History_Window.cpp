// The file history window of an asset. Not drawn yet: every procedure here draws nothing.
#include "gui/Vesk_Gui_Panels.h"

void vesk_file_window_open(int64_t, uint32_t) {}
