// The Files panel's rule that needs no window: where a file's row lies in the listing.
#pragma once

struct Vesk_Workspace_File;

// The y offset of the target's row from the first row of the listing under `ws_directory` (the
// children in order, the open folders' children right after their own row, deleted nodes not
// listed), and whether it was found there; when not found, the offset is the whole listing's
// height.
float get_ws_file_position_in_files(const Vesk_Workspace_File *ws_directory, const Vesk_Workspace_File *target_ws_file,
                                    float line_height, bool *found);
