// The History panel's lane layout: which branches get a lane over the rows on screen and where
// each lane's line starts and ends. One record for the whole program, rebuilt only when its key
// (session, branch count, project head, first and last row) changes.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

struct Vesk_Project;
struct Vesk_Changelist_Entry;

// One lane over the rows on screen; row indices count from 0, the newest row.
struct Vesk_Gui_History_Branch_Data {
    int64_t highest_cl_entry_index = -1;  // the row the line starts at; -1 while not started
    int64_t root_cl_entry_index = -1;     // the row of the lane's root changelist; -1 when off screen
    uint32_t root_cl_id = 0;              // the changelist the lane ends at
    int64_t num_entries = 0;              // rows the line spans
    bool starts_at_highest = false;       // the line starts at the branch's head (below its node)
    bool ends_at_lowest = false;          // the line ends on screen (at its end row's centre)
};

struct Vesk_Gui_History_Panel {
    int64_t client_session_id = 0;
    int64_t num_branches = 0;
    uint32_t project_head_cl_id = 0;
    uint32_t highest_cl_id = 0;
    uint32_t lowest_cl_id = 0;
    std::vector<uint32_t> visible_branch_ids;  // the branch of each lane, left to right
    std::unordered_map<uint32_t, int64_t> branch_id_to_index;
    std::vector<Vesk_Gui_History_Branch_Data> branch_datas;
};

// Brings the layout up to date for the rows on screen (newest first); true when it was rebuilt.
bool vesk_gui_history_lanes_update(Vesk_Gui_History_Panel &panel, int64_t client_session_id, const Vesk_Project *project,
                                   std::span<const Vesk_Changelist_Entry *const> rows);
// The first row's index for a scroll position: never beyond the last window of rows.
int64_t vesk_gui_history_start_index(float scroll_y, float first_row_y, float row_height, int64_t num_cls,
                                     int64_t max_num_cls);
