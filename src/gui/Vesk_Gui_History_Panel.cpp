// The History panel: the project's committed changelists, newest first, one row each, with a
// graph at the left (one lane per branch with history among the rows on screen, a node on each
// changelist, a curve for each merge, a triangle where a branch starts), then the id in a box of
// its branch's colour, the comment's first line, the user, the commit time and the tags. Only the
// rows that fit are built and drawn; the space of the others is reserved with the cursor, so the
// scroll bar covers the whole history. A click selects a row for the changelist details; a
// right-button release selects it and opens the changelist menu.
#include "gui/Vesk_Gui_History_Panel.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string_view>

#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"

// One cache serves all sessions, which is why the client session id is part of the key that
// vesk_gui_history_lanes_update compares. The drawing code reads the lanes from here.
static Vesk_Gui_History_Panel history_panel;

// The span points into the cached vector, so it holds only until the lanes are next rebuilt or
// cleared.
std::span<const uint32_t> vesk_gui_history_visible_branch_ids() { return history_panel.visible_branch_ids; }

// =================================================================================================
// Lane layout
// =================================================================================================

static void lanes_rebuild(Vesk_Gui_History_Panel &panel, const Vesk_Project *project,
                          std::span<const Vesk_Changelist_Entry *const> rows) {
    // Needs at least one row, and panel.highest_cl_id and lowest_cl_id already set to the ends of
    // those rows. visible_branch_ids and branch_datas are filled in step, so one index names the
    // same lane in both, and branch_id_to_index maps a branch id to it.
    const std::vector<Vesk_Branch> &branches = project->branch_db.branches;
    panel.visible_branch_ids.clear();
    panel.visible_branch_ids.reserve(branches.size());
    panel.branch_datas.clear();
    panel.branch_datas.reserve(branches.size());
    panel.branch_id_to_index.clear();
    for (const Vesk_Branch &branch : branches) {
        if (branch.data.id == 0) continue;  // a placeholder for a gap in the ids
        // A branch whose head lies below the rows still needs a lane when it was merged at or
        // above the lowest row, because its line runs up to the merge. With rows 50 to 40, head 30
        // and merge 45, it is kept.
        bool reaches_rows = branch.info.head_cl_id >= panel.lowest_cl_id || branch.info.merged_to_cl_id >= panel.lowest_cl_id;
        // A branch rooted above the highest row has nothing to show yet. A root of 0 means no root
        // is recorded and does not exclude the branch.
        bool starts_above = branch.data.root_cl_id == 0 || branch.data.root_cl_id <= panel.highest_cl_id;
        if (!reaches_rows || !starts_above) continue;
        panel.branch_id_to_index[branch.data.id] = (int64_t)panel.visible_branch_ids.size();
        panel.visible_branch_ids.push_back(branch.data.id);
        Vesk_Gui_History_Branch_Data lane;
        // Branch 1 takes as its root the changelist before the last row, so its line runs off the
        // bottom of the list. When the last row has no predecessor, that row itself becomes the
        // root, and the line ends there with a triangle.
        if (branch.data.id == 1) {
            uint32_t prev = rows.back()->prev_committed_cl_id;
            lane.root_cl_id = prev != 0 ? prev : panel.lowest_cl_id;
        } else {
            lane.root_cl_id = branch.data.root_cl_id;
        }
        panel.branch_datas.push_back(lane);
    }
    // Goes down the rows from the newest, and for each lane finds the row where its line starts,
    // the number of rows it covers and the row of its root. With the head at row 2 and the root at
    // row 5, the start is 2 and num_entries ends at 4, counting both ends.
    for (size_t k = 0; k < rows.size(); k++) {
        uint32_t c = rows[k]->cl_id;
        uint32_t p = rows[k]->prev_committed_cl_id;
        for (size_t i = 0; i < panel.branch_datas.size(); i++) {
            Vesk_Gui_History_Branch_Data &lane = panel.branch_datas[i];
            const Vesk_Branch *branch = vesk_project_get_branch(project, panel.visible_branch_ids[i]);
            // A row without a predecessor ends every line that reaches it, whatever the lane's
            // root is.
            bool ends_here = c == lane.root_cl_id || p == 0;
            if (lane.highest_cl_entry_index == -1) {
                // The first row at or below the head starts the line. Only an exact match is the
                // head's own row; otherwise the head is above the rows and the line enters from
                // the top one.
                if (c <= branch->info.head_cl_id) {
                    lane.highest_cl_entry_index = (int64_t)k;
                    lane.starts_at_highest = c == branch->info.head_cl_id;
                    lane.ends_at_lowest = ends_here;
                } else if (c <= branch->info.merged_to_cl_id) {
                    // The tail of a merged branch: its line starts below the merging changelist.
                    lane.highest_cl_entry_index = (int64_t)k;
                    lane.starts_at_highest = false;
                    lane.ends_at_lowest = ends_here;
                    // The merging row belongs to another lane, so the line starts one row lower.
                    // The count starts at -1 because the increment below still runs for this row
                    // and brings it to 0; the next row then counts as 1.
                    if (c == branch->info.merged_to_cl_id) {
                        lane.highest_cl_entry_index = (int64_t)k + 1;
                        lane.num_entries = -1;
                    }
                }
            }
            // Counting stops after the row that ends the line. A line that starts and ends on the
            // same row keeps a count of 0, and draw_graph then draws no line for it.
            if (lane.highest_cl_entry_index != -1 && !lane.ends_at_lowest) {
                lane.num_entries++;
                if (ends_here) lane.ends_at_lowest = true;
            }
            // Stays -1 when the root is not among the rows, and then no triangle is drawn.
            if (c == lane.root_cl_id) lane.root_cl_entry_index = (int64_t)k;
        }
    }
}

// Rebuilds the lanes only when something they depend on has changed, and returns whether they were
// rebuilt or cleared. The rows must be in order from newest to oldest, since their two ends are
// taken as the highest and lowest ids.
bool vesk_gui_history_lanes_update(Vesk_Gui_History_Panel &panel, int64_t client_session_id, const Vesk_Project *project,
                                   std::span<const Vesk_Changelist_Entry *const> rows) {
    // Clearing the ids here also makes the next call with rows rebuild, because the check below
    // does not accept an empty lane list as up to date.
    if (rows.empty()) {
        panel.highest_cl_id = 0;
        panel.lowest_cl_id = 0;
        panel.visible_branch_ids.clear();
        panel.branch_datas.clear();
        panel.branch_id_to_index.clear();
        return true;
    }
    int64_t num_branches = (int64_t)project->branch_db.branches.size();
    uint32_t head = project->cl_db.head_cl_id;
    uint32_t highest = rows.front()->cl_id, lowest = rows.back()->cl_id;
    if (panel.client_session_id == client_session_id && panel.num_branches == num_branches &&
        panel.project_head_cl_id == head && panel.highest_cl_id == highest && panel.lowest_cl_id == lowest &&
        !panel.visible_branch_ids.empty())
        return false;
    // The key is stored before the rebuild because lanes_rebuild reads the highest and lowest ids
    // from the panel.
    panel.client_session_id = client_session_id;
    panel.num_branches = num_branches;
    panel.project_head_cl_id = head;
    panel.highest_cl_id = highest;
    panel.lowest_cl_id = lowest;
    lanes_rebuild(panel, project, rows);
    return true;
}

// Index of the first row to build, counted from the newest. Scrolled 250 with the first row at 10
// and rows 40 high, it is 240 / 40 = 6. With 10 changelists and a maximum of 8 it is held to 2, so
// the last screen stays full; with fewer changelists than the maximum it is 0. row_height must not
// be 0.
int64_t vesk_gui_history_start_index(float scroll_y, float first_row_y, float row_height, int64_t num_cls,
                                     int64_t max_num_cls) {
    int64_t start_index = (int64_t)(std::max(scroll_y - first_row_y, 0.0f) / row_height);
    if (num_cls - max_num_cls < start_index) start_index = std::max(num_cls - max_num_cls, (int64_t)0);
    return start_index;
}

// =================================================================================================
// Drawing
// =================================================================================================

static ImU32 color_u32(const Vesk_Gui_Color &c) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a)); }

// The metrics of one frame; sizes written n·s in the layout follow the scale s.
struct History_Metrics {
    // s is the font scale, line the height of one text line, row that of a whole row, and sx and
    // sy are the style's item spacing. widest and widest_chars measure the top row's id, which
    // sets the width of the id boxes.
    float s = 1, line = 0, row = 0, sx = 0, sy = 0;
    float lane_step = 0, graph_w = 0, radius = 0;
    float box_w = 0, widest = 0;
    size_t widest_chars = 0;
};

// Borrowed pointers for a single call of the panel; nothing here is owned. Row indices used with
// it count from the first row built this frame, not from the newest changelist.
struct History_Frame {
    Vesk_Gui_Session *session = nullptr;
    Vesk_Project *project = nullptr;
    const Vesk_Workspace *workspace = nullptr;
    History_Metrics m;
    ImVec2 first;  // screen position of the first row's top-left
    std::unordered_map<uint32_t, bool> *merged = nullptr;
};

// Centre of the first text line of row k, so that nodes line up with the id box and not with the
// middle of the two-line row.
static float row_y(const History_Frame &f, int64_t k) { return f.first.y + f.m.sy + f.m.line * 0.5f + (float)k * f.m.row; }
// Lane centres at 5, 18, 31 and so on, times the scale. This matches graph_w, which gives each
// lane 10 with gaps of 3.
static float lane_x(const History_Frame &f, int64_t i) { return f.first.x + 5 * f.m.s + (float)i * f.m.lane_step; }

// Grey stands in when the branch is not found, so callers need no check.
static ImU32 branch_color(Vesk_Project *project, uint32_t branch_id) {
    const Vesk_Branch *branch = vesk_project_get_branch(project, branch_id);
    return branch ? (ImU32)branch->data.color : IM_COL32(128, 128, 128, 255);
}

// Takes a screen position, unlike the cursor calls in draw_row. The tags go straight to the draw
// list, so they take no layout space and do not move the cursor.
static void draw_tags(const History_Frame &f, std::span<const std::string> tags, ImVec2 at) {
    float size = gui_style.default_font_size * 0.8f * f.m.s;
    ImFont *font = gui_style.default_font ? gui_style.default_font : ImGui::GetFont();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    for (const std::string &tag : tags) {
        ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0, tag.data(), tag.data() + tag.size());
        ImVec2 end(at.x + text.x + 2 * f.m.sx, at.y + text.y);
        draw->AddRectFilled(at, end, IM_COL32(230, 141, 27, 187), 4);
        draw->AddText(font, size, ImVec2(at.x + f.m.sx, at.y), IM_COL32(34, 34, 34, 255), tag.data(), tag.data() + tag.size());
        // at is the function's own copy; it moves past the tag just drawn plus one gap.
        at.x = end.x + f.m.sx;
    }
}

// One row; true when it was hovered.
static bool draw_row(History_Frame &f, int64_t k, const Vesk_Changelist_Entry *entry, ImVec2 &p, float avail_x) {
    // p is the row's position in window coordinates and is advanced to the next row, while the box
    // and tags are drawn in screen coordinates. The selectable comes first, so that its highlight
    // lies under everything else in the row.
    const History_Metrics &m = f.m;
    Vesk_Workspace_Ui *ui = f.session->ui;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    Vesk_Changelist *cl = vesk_project_get_cl(f.project, entry->cl_id);
    ImGui::SetCursorPos(p);
    bool hovered = false;
    if (!cl) {
        // A record that cannot be read still takes its row, so the rows below keep their places.
        ImGui::SetCursorPos(ImVec2(p.x + m.graph_w + m.sx, p.y + m.sy));
        std::string_view text = vesk_tprint("[cl:%] (not available)", vesk_cl_id_tprint(entry->cl_id));
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        vesk_gui_test_item(vesk_tprint("history-row-%", entry->cl_id), text);
    } else {
        bool is_selected = ui->history_selected_shelf_id.cl_id == cl->id;
        // All rows use the same selectable label, so the changelist id is what keeps their ImGui
        // ids apart.
        ImGui::PushID((int)cl->id);
        if (ImGui::Selectable("##selected-cl", is_selected, 0, ImVec2(0, m.row)))
            ui->history_selected_shelf_id = {cl->id, cl->num_revisions};
        // Asked right after the selectable, because ImGui answers for the last item submitted.
        hovered = ImGui::IsItemHovered();
        std::string_view comment = cl->committed_revision.comment;
        // Without a line break, find returns npos and substr keeps the whole comment.
        comment = comment.substr(0, comment.find('\n'));
        vesk_gui_test_item(vesk_tprint("history-row-%", cl->id), vesk_tprint("%|%", is_selected ? "selected" : "", comment));
        ImGui::PopID();

        // The id box over the row's background.
        ImVec2 box(f.first.x + m.sx + m.graph_w, f.first.y + m.sy + (float)k * m.row);
        ImVec2 box_end(box.x + m.box_w, box.y + m.line);
        draw->AddRectFilled(box, box_end, branch_color(f.project, cl->branch_id), 3 * m.s);
        if (cl->id == f.workspace->current_cl_id)
            draw->AddRect(box, box_end, color_u32(gui_style.current_cl_outline_color), 3 * m.s, 0, 2 * m.s);
        // Draw list shapes are not ImGui items, so a dummy of the same size gives the box one
        // before the test item is named.
        ImGui::SetCursorScreenPos(box);
        ImGui::Dummy(ImVec2(m.box_w, m.line));
        vesk_gui_test_item(vesk_tprint("history-box-%", cl->id));
        // A changelist missing from the table counts as not merged.
        auto found = f.merged->find(cl->id);
        bool is_merged = found != f.merged->end() && found->second;
        ImU32 text_color = color_u32(is_merged ? gui_style.merged_cl_text_color : gui_style.unmerged_cl_text_color);
        std::string_view id_text = vesk_cl_id_tprint(cl->id);
        float d = 0;
        // Centres an id with fewer characters than the top row's. If the widest is 40 pixels and
        // this one 30, it moves 5 to the right. Ids of equal length skip the measuring.
        if (id_text.size() < m.widest_chars) d = (m.widest - ImGui::CalcTextSize(id_text.data(), id_text.data() + id_text.size()).x) * 0.5f;
        draw->AddText(ImVec2(box.x + 10 * m.s + d, box.y), text_color, id_text.data(), id_text.data() + id_text.size());

        ImVec2 comment_pos(p.x + m.graph_w + m.sx + m.box_w + m.sx, p.y + m.sy);
        ImGui::PushStyleColor(ImGuiCol_Text, text_color);
        ImGui::SetCursorPos(comment_pos);
        vesk_gui_font_check_text(comment);
        ImGui::TextUnformatted(comment.data(), comment.data() + comment.size());
        ImGui::PopStyleColor();

        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.6f);
        // An unknown owner gives an empty name, and the tags then start at the left of that line.
        const Vesk_User *owner = vesk_user_db_get(*f.session->user_db, cl->owner);
        std::string_view user = owner ? std::string_view(owner->data.username) : std::string_view();
        ImGui::SetCursorPos(ImVec2(comment_pos.x, comment_pos.y + m.line));
        ImGui::TextUnformatted(user.data(), user.data() + user.size());
        std::string_view time = vesk_time_tprint(cl->commit_time, Time_Zone::LOCAL, true, false);
        float time_w = ImGui::CalcTextSize(time.data(), time.data() + time.size()).x;
        // Adding the horizontal scroll keeps the time at the right edge of the visible area
        // however far the list is scrolled sideways.
        ImGui::SetCursorPos(ImVec2(p.x + avail_x - gui_style.frame_padding.x - time_w + ImGui::GetScrollX(), p.y + m.line));
        ImGui::TextUnformatted(time.data(), time.data() + time.size());
        ImGui::PopStyleVar();

        std::span<const std::string> tags = vesk_project_get_cl_tags(f.project, cl->id);
        if (!tags.empty()) {
            // The tags follow the user name on the second line. Their position is turned from
            // window to screen coordinates by adding the window position and taking off the
            // scroll.
            float user_w = ImGui::CalcTextSize(user.data(), user.data() + user.size()).x;
            ImVec2 window = ImGui::GetWindowPos();
            draw_tags(f, tags,
                      ImVec2(window.x + comment_pos.x + user_w + m.sx - ImGui::GetScrollX(),
                             window.y + comment_pos.y + m.line - ImGui::GetScrollY() + m.sy));
        }
    }
    // Done for unreadable records too, which keeps row k at the height that row_y computes for it.
    p.y += m.row;
    ImGui::SetCursorPos(p);
    return hovered;
}

// Draws in three passes, lines first, then merge curves and circles, then root triangles, so the
// markers cover the ends of the lines. Uses the lanes that vesk_gui_history_lanes_update left for
// these same rows.
static void draw_graph(History_Frame &f, std::span<const Vesk_Changelist_Entry *const> rows) {
    const History_Metrics &m = f.m;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    ImU32 outline = color_u32(gui_style.current_cl_outline_color);
    const Vesk_Gui_History_Panel &panel = history_panel;
    for (size_t i = 0; i < panel.branch_datas.size(); i++) {
        const Vesk_Gui_History_Branch_Data &lane = panel.branch_datas[i];
        if (lane.num_entries == 0) continue;
        float x = lane_x(f, (int64_t)i);
        // Starts at the lower edge of the node when the head is on screen, otherwise at the row's
        // centre.
        float y_a = row_y(f, lane.highest_cl_entry_index) + (lane.starts_at_highest ? m.radius : 0);
        // Start 2 with 4 entries and an end on screen gives row 2 + 4 - 1 = 5, the root's row.
        // Without an end on screen the extra row is kept, so the line runs on past the last row.
        float y_b = row_y(f, lane.highest_cl_entry_index) + (float)lane.num_entries * m.row - (lane.ends_at_lowest ? m.row : 0);
        draw->AddLine(ImVec2(x, y_a), ImVec2(x, y_b), branch_color(f.project, panel.visible_branch_ids[i]), m.s);
    }
    for (size_t k = 0; k < rows.size(); k++) {
        Vesk_Changelist *cl = vesk_project_get_cl(f.project, rows[k]->cl_id);
        if (!cl) continue;
        auto lane = panel.branch_id_to_index.find(cl->branch_id);
        if (lane == panel.branch_id_to_index.end()) continue;
        float x = lane_x(f, lane->second), y = row_y(f, (int64_t)k);
        for (const Vesk_Merge &merge : cl->committed_revision.merges) {
            // A merge is skipped when it names no changelist, when that changelist is not found,
            // or when its branch has no lane on screen.
            const Vesk_Changelist_Entry *merged = merge.cl_id ? vesk_project_get_cl_entry(f.project, merge.cl_id) : nullptr;
            if (!merged) continue;
            auto from = panel.branch_id_to_index.find(merged->branch_id);
            if (from == panel.branch_id_to_index.end()) continue;
            float mx = lane_x(f, from->second);
            // Both control points sit at the corner, so the curve rises along the merged branch's
            // lane and bends towards this node. It starts a row below, where lanes_rebuild lets
            // the merged branch's line begin, with one pixel of overlap.
            draw->AddBezierCubic(ImVec2(mx, y + m.row + 1), ImVec2(mx, y), ImVec2(mx, y), ImVec2(x, y),
                                 branch_color(f.project, merged->branch_id), m.s);
        }
        // A changelist without a predecessor gets no circle. When it is the last row it is branch
        // 1's root and gets a triangle below instead.
        if (rows[k]->prev_committed_cl_id != 0) {
            draw->AddCircleFilled(ImVec2(x, y), m.radius, branch_color(f.project, cl->branch_id));
            // The branch is compared as well: a workspace on a branch whose root is its current
            // changelist is marked at that branch's triangle, not at the circle of the
            // changelist's own branch.
            if (f.workspace->current_cl_id == cl->id && f.workspace->branch_id == cl->branch_id)
                draw->AddCircle(ImVec2(x, y), m.radius, outline, 0, 2 * m.s);
        }
    }
    for (size_t i = 0; i < panel.branch_datas.size(); i++) {
        const Vesk_Gui_History_Branch_Data &lane = panel.branch_datas[i];
        if (lane.root_cl_entry_index == -1) continue;
        float x = lane_x(f, (int64_t)i), y = row_y(f, lane.root_cl_entry_index), r = m.radius;
        uint32_t branch_id = panel.visible_branch_ids[i];
        ImVec2 a(x - r, y + r), b(x + r, y + r), c(x, y - r);
        draw->AddTriangleFilled(a, b, c, branch_color(f.project, branch_id));
        if (f.workspace->current_cl_id == lane.root_cl_id && f.workspace->branch_id == branch_id)
            draw->AddTriangle(a, b, c, outline, 2 * m.s);
    }
}

void vesk_gui_history_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    bool *open = (bool *)&gui->panels.history_open;
    if (!*open) return;
    ImGuiWindowFlags flags = ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_AlwaysHorizontalScrollbar;
    const Vesk_Workspace *workspace = session.workspace;
    Vesk_Project *project = session.project;
    // End is called on this path too, since ImGui wants it for each window begun, even a collapsed
    // one.
    if (!vesk_gui_panel_begin("History", area, open, flags) || !project || !workspace || !session.ui) {
        ImGui::End();
        return;
    }
    Vesk_Workspace_Ui *ui = session.ui;
    // Rows are placed by hand at exact positions, so ImGui must add no spacing of its own. The
    // spacing in the metrics comes from gui_style and is not affected.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    bool open_menu = false;

    History_Frame f;
    f.session = &session;
    f.project = project;
    f.workspace = workspace;
    History_Metrics &m = f.m;
    // Guards against a scale that is zero or negative, which would collapse the graph.
    m.s = gui_style.font_scale > 0 ? gui_style.font_scale : 1;
    // Rounded to whole pixels, for example 17.4 to 17, so row positions add up without fractions
    // from the text height.
    m.line = (float)(int64_t)(gui_style.text_height + 0.5f);
    m.sx = gui_style.item_spacing.x;
    m.sy = gui_style.item_spacing.y;
    m.row = 2 * m.line + 2 * m.sy;
    m.radius = 6 * m.s;
    m.lane_step = 13 * m.s;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // The two extra rows cover those cut off at the top and bottom edges. A height of 300 with
    // rows of 40 gives 7 + 2 = 9.
    int64_t max_num_cls = (int64_t)(avail.y / m.row) + 2;

    const Vesk_Changelist_Entry *head = vesk_project_get_cl_entry(project, project->cl_db.head_cl_id);
    if (head && project->cl_db.head_cl_id != 0) {
        // The head's project_commit_id serves as the number of committed changelists, and so sets
        // the height of the whole scroll range.
        int64_t num_cls = head->project_commit_id;
        ImVec2 p = ImGui::GetCursorPos();
        int64_t start_index = vesk_gui_history_start_index(ImGui::GetScrollY(), p.y, m.row, num_cls, max_num_cls);
        const Vesk_Changelist_Entry *entry = head;
        if (start_index > 0) {
            p.y += (float)start_index * m.row;
            ImGui::SetCursorPosY(p.y);
            // Entries are linked only from newer to older, so reaching the first row means walking
            // from the head. The cost grows with how far down the list is scrolled; a chain that
            // ends early leaves no rows.
            for (int64_t i = 0; i < start_index && entry; i++)
                entry = entry->project_prev_committed_cl_id ? vesk_project_get_cl_entry(project, entry->project_prev_committed_cl_id)
                                                            : nullptr;
        }
        std::vector<const Vesk_Changelist_Entry *> rows;
        rows.reserve((size_t)max_num_cls + 1);
        // Takes up to max_num_cls + 1 rows, which is the capacity reserved above.
        while (entry && (int64_t)rows.size() <= max_num_cls) {
            rows.push_back(entry);
            entry = entry->project_prev_committed_cl_id ? vesk_project_get_cl_entry(project, entry->project_prev_committed_cl_id)
                                                        : nullptr;
        }
        // Must come before the metrics below, which use the number of lanes and the highest id.
        vesk_gui_history_lanes_update(history_panel, session.status.session_id, project, rows);
        int64_t num_lanes = (int64_t)history_panel.visible_branch_ids.size();
        // Three lanes give 30 + 6 = 36 times the scale.
        m.graph_w = num_lanes > 0 ? (float)num_lanes * 10 * m.s + (float)(num_lanes - 1) * 3 * m.s : 0;
        std::string_view widest = vesk_cl_id_tprint(history_panel.highest_cl_id);
        m.widest = ImGui::CalcTextSize(widest.data(), widest.data() + widest.size()).x;
        m.widest_chars = widest.size();
        m.box_w = m.widest + 20 * m.s;
        ImVec2 window = ImGui::GetWindowPos();
        // Computed after p was moved past the skipped rows and before draw_row advances it, so it
        // marks the first row built.
        f.first = ImVec2(window.x + p.x - ImGui::GetScrollX(), window.y + p.y - ImGui::GetScrollY());
        // Static so its storage is reused between frames; it is cleared each time because the
        // contents depend on the workspace and the rows.
        static std::unordered_map<uint32_t, bool> merged;
        merged.clear();
        f.merged = &merged;
        vesk_project_build_merged_table(project, workspace, merged, rows);

        const Vesk_Changelist_Entry *hovered = nullptr;
        // draw_row stands first in the condition so that it runs for every row, even once a
        // hovered one is known.
        for (size_t k = 0; k < rows.size(); k++)
            if (draw_row(f, (int64_t)k, rows[k], p, avail.x) && !hovered) hovered = rows[k];
        draw_graph(f, rows);

        // With 100 changelists, a start of 20 and 10 rows built, 70 remain below. The empty dummy
        // makes ImGui count the moved cursor in the content size.
        int64_t rows_below = num_cls - start_index - (int64_t)rows.size();
        if (rows_below > 0) {
            ImGui::SetCursorPosY(p.y + (float)rows_below * m.row);
            ImGui::Dummy(ImVec2(0, 0));
        }
        if (hovered) {
            // Rows whose record cannot be read are neither reported as hovered nor given a menu.
            if (Vesk_Changelist *cl = vesk_project_get_cl(project, hovered->cl_id)) {
                ui->hovered_cl_id = cl->id;
                if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
                    ui->history_selected_shelf_id = {cl->id, cl->num_revisions};
                    open_menu = true;
                }
            }
        }
    }
    ImGui::PopStyleVar();
    ImGui::End();
    // Opened after End because ImGui derives a popup's id from the current window; here that is
    // the caller's window and not this panel.
    if (open_menu) ImGui::OpenPopup("ui-changelist-context-menu");
}
