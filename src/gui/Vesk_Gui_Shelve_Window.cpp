// The shelve and commit window of a workspace changelist: its comment, its files (and, for a
// shelved changelist, the shelved assets no longer in it), the mode's options and the action,
// checked every frame, with the reason as the disabled button's tooltip and the progress of a
// shelve under way. The action is a queued request the window follows: a failure stays in the
// window as its line; a shelve or commit done closes it (a committed changelist may stay: the
// default one, or one holding what the commit left out). One window per session and workspace
// changelist; opening it again changes the mode and focuses it. It closes itself when the
// changelist is gone (committed or deleted), or when its session ends.
//
// A changelist the file menu's "Commit..." made for chosen files serves that commit only: when the
// user closes its window with nothing committed, the files it still holds go back to the
// changelists they came from and it goes, so nothing stays behind in it.
//
// The window keeps the comment typed in it: it goes with the Commit or Shelve request, and a
// comment changed and left by "Close" is saved to the changelist by a request of its own (not one
// that already went with a commit that ended: the commit decided whether the changelist keeps it).
#include "gui/Vesk_Gui_Shelve_Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Request.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "gui/Vesk_Gui_Windows.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_User.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"
#include "workspace/Vesk_Workspace_Temp.h"

// =================================================================================================
// Rules
// =================================================================================================

Vesk_Shelve_Block vesk_shelve_window_file_block(const Vesk_Shelve_File_Facts &file) {
    if (!file.is_idle) return Vesk_Shelve_Block::FILE_NOT_IDLE;
    if (!file.has_asset_id) return Vesk_Shelve_Block::NONE;
    if (file.needs_resolving) return Vesk_Shelve_Block::CONFLICT;
    if (file.is_in_branch && !file.has_latest) return Vesk_Shelve_Block::NEWER_VERSION;
    if (file.is_locked_by_other) return Vesk_Shelve_Block::LOCKED_BY_OTHER;
    return Vesk_Shelve_Block::NONE;
}

Vesk_Shelve_Validation vesk_shelve_window_validate(const Vesk_Shelve_Window_Facts &facts, Vesk_Shelve_Block first_file_block,
                                                   std::string_view first_file_path, std::string_view first_file_holder) {
    using B = Vesk_Shelve_Block;
    if (!facts.has_shelf && facts.num_selected == 0 && facts.comment_is_empty) return {B::NOTHING_TO_DO, {}};
    if (!facts.is_authenticated) return {B::NOT_CONNECTED, "Not connected to the Server"};
    if (!facts.is_client_idle) return {B::CLIENT_BUSY, "Client busy..."};
    if (!facts.is_ws_cl_idle) return {B::CHANGELIST_BUSY, {}};
    switch (first_file_block) {
    case B::FILE_NOT_IDLE: return {B::FILE_NOT_IDLE, {}};
    case B::CONFLICT:
        return {B::CONFLICT, vesk_tprint("% has conflicts that need to be resolved before committing", first_file_path)};
    case B::NEWER_VERSION:
        return {B::NEWER_VERSION, vesk_tprint("% has a newer version, you need to get latest before committing", first_file_path)};
    case B::LOCKED_BY_OTHER:
        return {B::LOCKED_BY_OTHER,
                vesk_tprint("% is locked by %: it cannot be committed until they unlock it or give you the lock (Request "
                            "Lock Ownership on the file asks them)",
                            first_file_path, first_file_holder.empty() ? std::string_view("another user") : first_file_holder)};
    default: break;
    }
    if (facts.is_commit && facts.has_current_revision && facts.num_missing_assets > 0)
        return {B::MISSING_ASSETS, "Before you can commit you need to move them to this workspace changelist, unshelve them "
                                   "or remove them from this shelf."};
    if (facts.num_files_to_send == 0)
        return {B::NO_FILES, facts.is_commit ? "Changelist has no files" : "No files selected"};
    return {};
}

bool vesk_shelve_window_comment_copy(std::string_view comment, char *buffer, int64_t buffer_size) {
    std::string_view kept = utf8_cut_noalloc(comment, buffer_size - 1);
    std::memcpy(buffer, kept.data(), kept.size());
    buffer[kept.size()] = 0;
    return kept.size() == comment.size();
}

// =================================================================================================
// The comment box's wrap
// =================================================================================================

Vesk_Wrapped_Text vesk_gui_wrap_text(std::string_view text, const std::function<int64_t(std::string_view line)> &line_length) {
    Vesk_Wrapped_Text wrapped;
    wrapped.shown.reserve(text.size() + text.size() / 16);
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!line.empty()) {
            int64_t fits = line_length(line);
            size_t cut = fits > 0 ? (size_t)fits : utf8_get_first_character_noalloc(line).size();
            if (cut == 0) cut = 1;
            while (cut < line.size() && line[cut] == ' ') cut++;
            if (cut >= line.size()) break;
            wrapped.shown.append(line.substr(0, cut));
            wrapped.breaks.push_back((int64_t)wrapped.shown.size());
            wrapped.shown.push_back('\n');
            line.remove_prefix(cut);
        }
        wrapped.shown.append(line);
        if (end == std::string_view::npos) break;
        wrapped.shown.push_back('\n');
        start = end + 1;
    }
    return wrapped;
}

std::string vesk_gui_unwrap_text(const Vesk_Wrapped_Text &before, std::string_view after, int64_t &cursor) {
    std::string_view old = before.shown;
    size_t most = std::min(old.size(), after.size());
    size_t prefix = 0;
    while (prefix < most && old[prefix] == after[prefix]) prefix++;
    size_t suffix = 0;
    while (suffix < most - prefix && old[old.size() - 1 - suffix] == after[after.size() - 1 - suffix]) suffix++;
    int64_t shift = (int64_t)after.size() - (int64_t)old.size();
    std::string text;
    text.reserve(after.size());
    int64_t moved_cursor = cursor;
    size_t at = 0;
    for (int64_t soft : before.breaks) {
        int64_t in_after = -1;
        if ((size_t)soft < prefix) in_after = soft;
        else if ((size_t)soft >= old.size() - suffix) in_after = soft + shift;
        if (in_after < (int64_t)at || in_after >= (int64_t)after.size() || after[(size_t)in_after] != '\n') continue;
        text.append(after.substr(at, (size_t)in_after - at));
        at = (size_t)in_after + 1;
        if (in_after < cursor) moved_cursor--;
    }
    text.append(after.substr(at));
    cursor = std::clamp<int64_t>(moved_cursor, 0, (int64_t)text.size());
    return text;
}

int64_t vesk_gui_wrapped_position(const Vesk_Wrapped_Text &wrapped, int64_t text_position) {
    int64_t position = text_position;
    for (size_t i = 0; i < wrapped.breaks.size(); i++)
        if (wrapped.breaks[i] - (int64_t)i <= text_position) position++;
    return position;
}

// =================================================================================================
// The window record
// =================================================================================================

// The box's text is the comment with its soft breaks: room for a whole comment and a break a row.
constexpr int64_t COMMENT_BOX_BUFFER_SIZE = 2 * VESK_SHELVE_COMMENT_BUFFER_SIZE;

struct Vesk_Shelve_Window {
    Vesk_Client_Window client_window;
    int64_t ws_cl_id = 0;
    std::string comment;           // as typed here; the changelist's own when the window opened
    bool changed_comment = false;  // typed since the window opened
    bool revert = false;
    bool unlock = false;
    int64_t num_selected = 0;
    std::vector<uint8_t> ws_files_selected;  // one flag per row position
    std::unique_ptr<char[]> comment_buffer;  // the box's text: the comment wrapped
    Vesk_Wrapped_Text comment_shown;           // what the box shows
    std::string comment_shown_of;              // the comment it was wrapped from
    float comment_wrap_width = 0;              // the row width it was wrapped to
    float comment_row_width = 0;               // the box's row width this frame
    int64_t num_files_changed = 0;
    bool is_commit_window = false;
    bool commit_keep_lock = false;
    uint32_t selected_asset_id_missing_ws_file = 0;
    uint32_t asset_id_to_remove = 0;  // waiting for the user's answer to "Remove From Shelf"
    Vesk_Gui_Request action;          // the Commit or Shelve under way or ended
    std::vector<std::string> moved_paths;  // made for the commit of these files; empty otherwise
    std::vector<int64_t> moved_from;       // the changelist each came from
};

static void vesk_gui_shelve_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame);

static void vesk_gui_shelve_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

static std::string_view shelve_window_id_tprint(int64_t client_session_id, int64_t ws_cl_id) {
    return vesk_tprint("###shelve-window-%-%", client_session_id, ws_cl_id);
}

void vesk_gui_shelve_window_open(Vesk_Gui_Session &session, int64_t ws_cl_id, bool is_commit_window,
                                 std::span<const std::string> moved_paths, std::span<const int64_t> moved_from) {
    if (!session.workspace || !vesk_window_registry) return;
    const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(session.workspace, ws_cl_id);
    if (!ws_cl) return;
    int64_t session_id = session.status.session_id;
    Vesk_Shelve_Window *open = nullptr;
    vesk_window_registry_each<Vesk_Shelve_Window>(*vesk_window_registry, [&](Vesk_Shelve_Window *w) {
        if (w->ws_cl_id == ws_cl_id && w->client_window.client_session_id == session_id) open = w;
    });
    if (open) {
        open->is_commit_window = is_commit_window;
        ImGui::SetWindowFocus(vesk_gui_tcstr(shelve_window_id_tprint(session_id, ws_cl_id)));
        return;
    }
    Vesk_Shelve_Window *w = vesk_window_create<Vesk_Shelve_Window>(*vesk_window_registry, "", false);
    w->client_window.window.render = vesk_gui_shelve_window_render;
    w->client_window.window.close = vesk_gui_shelve_window_close;
    w->client_window.client_session_id = session_id;
    w->ws_cl_id = ws_cl_id;
    w->is_commit_window = is_commit_window;
    w->comment = ws_cl->comment;
    w->comment_buffer = std::make_unique<char[]>(COMMENT_BOX_BUFFER_SIZE);
    w->num_selected = (int64_t)ws_cl->files.size();
    w->ws_files_selected.assign(ws_cl->files.size(), 1);
    if (moved_paths.size() == moved_from.size()) {
        w->moved_paths.assign(moved_paths.begin(), moved_paths.end());
        w->moved_from.assign(moved_from.begin(), moved_from.end());
    }
}

void vesk_gui_commit_window_open(Vesk_Gui_Session &session) {
    if (!session.workspace) return;
    const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_default_changelist(session.workspace);
    if (ws_cl) vesk_gui_shelve_window_open(session, ws_cl->id, true);
}

// =================================================================================================
// One frame's facts
// =================================================================================================

// Everything one frame of the window works with.
struct Shelve_Frame {
    Vesk_Shelve_Window *w = nullptr;
    Vesk_Gui_Session *session = nullptr;
    const Vesk_Workspace *workspace = nullptr;
    const Vesk_Workspace_Changelist *ws_cl = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    const Vesk_Changelist_Revision *current_cl_revision = nullptr;
    const Vesk_Changelist_Revision *latest_cl_revision = nullptr;
    int64_t num_files = 0;
    int64_t num_missing = 0;
    int64_t num_entries = 0;
    bool is_escape_pressed = false;
    uint32_t wants_asset_menu = 0;
};

static std::span<const uint32_t> missing_asset_ids(const Vesk_Workspace_Changelist *ws_cl) {
    if (!ws_cl->ui.shelf_cache) return {};
    return ws_cl->ui.shelf_cache->missing_asset_ids;
}

// The first file, in changelist order, that keeps the action from running; `holder` names who
// holds the lock of a file locked by another.
static Vesk_Shelve_Block first_file_block(const Shelve_Frame &f, std::string_view &path, std::string_view &holder) {
    for (const Vesk_Workspace_File *ws_file : f.ws_cl->files) {
        Vesk_Shelve_File_Facts facts;
        facts.is_idle = ws_file->state == Vesk_Workspace_File_State::IDLE;
        uint32_t asset_id = ws_file->db_fs_data.asset_id;
        facts.has_asset_id = asset_id != 0;
        if (facts.is_idle && facts.has_asset_id) {
            facts.needs_resolving =
                vesk_conflict_db_get(f.workspace->conflict_db, ws_file).state == Vesk_Conflict_State::NEEDS_RESOLVING;
            const Vesk_Asset *asset = f.branch ? vesk_asset_db_get(f.branch, asset_id) : nullptr;
            facts.is_in_branch = asset != nullptr;
            facts.has_latest = !asset || vesk_asset_has_latest_revision_in_workspace(asset, f.workspace);
            // The server refuses to commit a change of a file whose lock another user holds.
            uint8_t lock_flags = ws_file->transient_data.lock_flags;
            facts.is_locked_by_other = f.w->is_commit_window && (lock_flags & LOCK_REMOTE) && !(lock_flags & LOCK_OWNER) &&
                                       ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE;
        }
        Vesk_Shelve_Block block = vesk_shelve_window_file_block(facts);
        if (block != Vesk_Shelve_Block::NONE) {
            path = ws_file->relative_path;
            const Vesk_Lock *lock = f.branch && block == Vesk_Shelve_Block::LOCKED_BY_OTHER
                                        ? vesk_branch_get_lock(f.branch, asset_id)
                                        : nullptr;
            if (lock && lock->owner) holder = vesk_user_db_get_username_or_email_to_print(*f.session->user_db, lock->owner);
            return block;
        }
    }
    return Vesk_Shelve_Block::NONE;
}

// The shelved revisions the rows compare with, the missing assets and the selection's size. Both
// revisions are kept by address: the store keeps a loaded revision where it is.
static void shelve_frame_load(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    f.num_files = (int64_t)f.ws_cl->files.size();
    f.num_entries = f.num_files;
    if (f.ws_cl->shelf_id.cl_id != 0) {
        if (Vesk_Changelist *cl = f.project ? vesk_project_get_cl(f.project, f.ws_cl->shelf_id.cl_id) : nullptr) {
            f.current_cl_revision = vesk_project_load_cl_revision(f.project, cl, f.ws_cl->shelf_id.cl_revision);
            f.latest_cl_revision = vesk_project_load_cl_revision(f.project, cl, cl->num_revisions);
        }
        // Worked out again when the changelist's files changed, not every frame.
        if (!f.ws_cl->ui.shelf_cache || f.num_files != w->num_files_changed) {
            vesk_workspace_rebuild_shelf_cache(f.workspace, f.project, f.ws_cl);
            w->num_files_changed = f.num_files;
        }
        f.num_missing = (int64_t)missing_asset_ids(f.ws_cl).size();
        f.num_entries += f.num_missing;
    }
}

// The action's checks, in their fixed order.
static Vesk_Shelve_Validation shelve_frame_validate(const Shelve_Frame &f, int64_t num_selected_before) {
    const Vesk_Shelve_Window *w = f.w;
    Vesk_Shelve_Window_Facts facts;
    facts.is_commit = w->is_commit_window;
    facts.has_shelf = f.ws_cl->shelf_id.cl_id != 0;
    facts.num_selected = num_selected_before;
    facts.comment_is_empty = w->comment.empty();
    facts.is_authenticated = vesk_gui_session_is_online(*f.session);
    facts.is_client_idle = f.session->status.state == Vesk_Client_State::IDLE;
    facts.is_ws_cl_idle = f.ws_cl->state == Vesk_Workspace_Changelist_State::NONE && !vesk_gui_request_is_pending(w->action);
    for (int64_t i = 0; i < f.num_files; i++)
        if (w->is_commit_window || w->ws_files_selected[(size_t)i]) facts.num_files_to_send++;
    facts.has_current_revision = f.current_cl_revision != nullptr;
    facts.num_missing_assets = f.num_missing;
    std::string_view file_path, holder;
    Vesk_Shelve_Block file_block = Vesk_Shelve_Block::NONE;
    if (facts.is_authenticated && facts.is_client_idle && facts.is_ws_cl_idle) file_block = first_file_block(f, file_path, holder);
    return vesk_shelve_window_validate(facts, file_block, file_path, holder);
}

// =================================================================================================
// Sections
// =================================================================================================

// How many bytes of `line` fit on one row of `width` pixels in the current font.
static int64_t comment_row_length(std::string_view line, float width) {
    ImFont *font = ImGui::GetFont();
    float scale = ImGui::GetFontSize() / font->FontSize;
    const char *end = font->CalcWordWrapPositionA(scale, line.data(), line.data() + line.size(), width);
    return end - line.data();
}

static Vesk_Wrapped_Text comment_wrap(std::string_view comment, float width) {
    return vesk_gui_wrap_text(comment, [width](std::string_view line) { return comment_row_length(line, width); });
}

// An edit of the box: the comment it now holds, wrapped again around the cursor.
static int comment_edited(ImGuiInputTextCallbackData *data) {
    Vesk_Shelve_Window *w = (Vesk_Shelve_Window *)data->UserData;
    int64_t cursor = data->CursorPos;
    std::string comment = vesk_gui_unwrap_text(w->comment_shown, std::string_view(data->Buf, (size_t)data->BufTextLen), cursor);
    std::string_view kept = utf8_cut_noalloc(comment, VESK_SHELVE_COMMENT_BUFFER_SIZE - 1);
    comment.resize(kept.size());
    cursor = std::min<int64_t>(cursor, (int64_t)comment.size());
    w->comment_shown = comment_wrap(comment, w->comment_row_width);
    w->comment_wrap_width = w->comment_row_width;
    w->comment_shown_of = comment;
    w->comment = std::move(comment);
    w->changed_comment = true;
    const std::string &shown = w->comment_shown.shown;
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown.data(), shown.data() + shown.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = (int)vesk_gui_wrapped_position(w->comment_shown, cursor);
    return 0;
}

// The comment box, which wraps its text at its width. A comment longer than the box holds is shown
// cut, read-only, with a note, and is never written back.
static void comment_section(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    ImGui::CollapsingHeader("Comment", ImGuiTreeNodeFlags_Leaf);
    ImVec2 size(ImGui::GetContentRegionAvail().x, gui_style.cl_comment_height);
    const ImGuiStyle &style = ImGui::GetStyle();
    float width = std::max(1.0f, size.x - 2 * style.FramePadding.x - style.ScrollbarSize);
    bool fits = (int64_t)w->comment.size() < VESK_SHELVE_COMMENT_BUFFER_SIZE;
    w->comment_row_width = width;
    // While the box is being typed in, it holds its own copy, wrapped by each edit.
    ImGuiID id = ImGui::GetID("##comment");
    if (ImGui::GetActiveID() != id) {
        std::string_view comment = utf8_cut_noalloc(w->comment, VESK_SHELVE_COMMENT_BUFFER_SIZE - 1);
        if (width != w->comment_wrap_width || comment != w->comment_shown_of) {
            w->comment_wrap_width = width;
            w->comment_shown = comment_wrap(comment, width);
            w->comment_shown_of.assign(comment);
        }
        vesk_shelve_window_comment_copy(w->comment_shown.shown, w->comment_buffer.get(), COMMENT_BOX_BUFFER_SIZE);
    }
    ImGui::SetNextItemWidth(size.x);
    f.is_escape_pressed = ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    // An Escape puts back the text the box started with; the comment keeps what was typed.
    ImGuiInputTextFlags flags = fits ? ImGuiInputTextFlags_CallbackEdit : ImGuiInputTextFlags_ReadOnly;
    ImGui::InputTextMultiline("##comment", w->comment_buffer.get(), (size_t)COMMENT_BOX_BUFFER_SIZE, size, flags, comment_edited, w);
    vesk_gui_test_item("##comment", w->comment);
    vesk_gui_test_item("comment-shown", w->comment_shown.shown);
    if (!fits)
        vesk_gui_note_text(vesk_tprint("The comment is too long to edit here (% bytes); it is kept whole.", w->comment.size()));
}

static void select_all_checkbox(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    bool checked = w->num_selected > 0;
    bool mixed = w->num_selected > 0 && w->num_selected < f.num_entries;
    if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
    bool clicked = ImGui::Checkbox("##checkbox", &checked);
    if (mixed) ImGui::PopItemFlag();
    vesk_gui_test_item("select-all", mixed ? "mixed" : (w->num_selected > 0 ? "checked" : ""));
    if (!clicked) return;
    bool select = w->num_selected != f.num_entries;
    std::fill(w->ws_files_selected.begin(), w->ws_files_selected.end(), select ? 1 : 0);
    w->num_selected = select ? f.num_entries : 0;
}

static void missing_asset_row(Shelve_Frame &f, uint32_t asset_id) {
    Vesk_Workspace_File_Status status = Vesk_Workspace_File_Status::ADD;
    uint32_t cl_id = 0;
    if (const Vesk_Asset *asset = f.branch ? vesk_asset_db_get(f.branch, asset_id) : nullptr) {
        const Vesk_Asset_Revision *revision = vesk_asset_get_revision_for_workspace(asset, f.workspace).first;
        if (revision) {
            cl_id = revision->cl_id;
            if (!revision->is_deleted) status = Vesk_Workspace_File_Status::MOD;
        }
    }
    vesk_gui_asset(asset_id, status, cl_id, f.branch, f.project, false);
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        f.w->selected_asset_id_missing_ws_file = asset_id;
        f.wants_asset_menu = asset_id;
    }
}

static void assets_list(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    bool show_checkboxes = !w->is_commit_window;
    ImGui::CollapsingHeader("Assets", ImGuiTreeNodeFlags_Leaf);
    if (show_checkboxes) select_all_checkbox(f);
    float below = 2 * gui_style.field_height_with_padding + gui_style.field_height;
    // The failure line under the buttons stays in view: the list gives up its room.
    if (w->action.state == Vesk_Gui_Request_State::FAILED) {
        const std::string &line = w->action.message;
        float wrap = ImGui::GetContentRegionAvail().x;
        below += ImGui::CalcTextSize(line.data(), line.data() + line.size(), false, wrap).y + ImGui::GetStyle().ItemSpacing.y;
    }
    float height = ImGui::GetContentRegionAvail().y - below;
    bool visible = ImGui::BeginChild("AssetsContainer", ImVec2(0, height));
    if (visible && f.num_entries > 0) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gui_style.ws_file_spacing.x, gui_style.ws_file_spacing.y));
        Vesk_Gui_Ws_File_Options options;
        options.display_relative_path = true;
        options.none_status_displayed_faded = true;
        options.ignore_open_folder = true;
        options.list = f.ws_cl->files;
        options.can_search_last_selected_index = true;
        options.shelf_id = {f.ws_cl->shelf_id.cl_id, f.current_cl_revision ? f.current_cl_revision->revision : 0};
        options.current_cl_revision = f.current_cl_revision;
        options.latest_cl_revision = f.latest_cl_revision;
        options.ws_cl = f.ws_cl;

        float y = ImGui::GetCursorPosY();
        float row = gui_style.ws_file_height;
        int64_t num_visible = (int64_t)(ImGui::GetContentRegionAvail().y / row);
        int64_t start_index = std::min((int64_t)(ImGui::GetScrollY() / row), f.num_entries - 1);
        int64_t end_index = std::min(start_index + num_visible + 1, f.num_entries - 1);
        y += (float)start_index * row;
        std::span<const uint32_t> missing = missing_asset_ids(f.ws_cl);
        for (int64_t i = start_index; i <= end_index; i++) {
            ImGui::SetCursorPosY(y);
            if (i == f.num_files) {
                ImGui::Separator();
                ImGui::Dummy(ImVec2(0, 3));
                y += 3;
                ImGui::SetCursorPosY(y);
            }
            bool is_missing = i >= f.num_files;
            Vesk_Workspace_File *ws_file = nullptr;
            uint32_t asset_id = 0;
            if (is_missing) {
                asset_id = missing[(size_t)(i - f.num_files)];
                // An id beyond the project's paths has no path, and an empty path would name the root.
                std::string_view path = f.project && asset_id <= f.project->asset_path_db.last_asset_id
                                            ? vesk_project_get_relative_path(f.project, asset_id)
                                            : std::string_view();
                if (!path.empty()) ws_file = vesk_ws_file_db_get_with_relative_path(f.workspace->ws_file_db, path);
            } else {
                ws_file = f.ws_cl->files[(size_t)i];
            }
            ImGui::PushID((int)i);
            if (show_checkboxes) {
                bool flag = w->ws_files_selected[(size_t)i] != 0;
                if (is_missing) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
                if (ImGui::Checkbox("##selected", &flag)) {
                    w->ws_files_selected[(size_t)i] = flag ? 1 : 0;
                    w->num_selected += flag ? 1 : -1;
                }
                if (is_missing) ImGui::PopItemFlag();
                vesk_gui_test_item(vesk_tprint("selected-%", i), flag ? "checked" : "");
                ImGui::SameLine();
            }
            if (ws_file) {
                options.index_in_list = i;
                vesk_gui_ws_file(ws_file, *f.session, options);
            } else {
                missing_asset_row(f, asset_id);
            }
            ImGui::PopID();
            y += row;
        }
        ImGui::SetCursorPosY((float)(f.num_entries - 1 - end_index) * row + y);
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
}

static void options_section(Shelve_Frame &f, bool &can_commit_or_shelve) {
    Vesk_Shelve_Window *w = f.w;
    if (w->is_commit_window) {
        ImGui::TextUnformatted("Keep Locks After Commit");
        ImGui::SameLine();
        ImGui::Checkbox("##keep-lock", &w->commit_keep_lock);
        if (f.current_cl_revision && f.num_missing > 0) {
            can_commit_or_shelve = false;
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.2f, 0.2f, 0.8f));
            std::string_view text = vesk_tprint("% shelved assets missing from workspace changelist.", f.num_missing);
            ImGui::TextWrapped("%s", vesk_gui_tcstr(text));
            ImGui::PopStyleColor();
            vesk_gui_test_item("missing-assets", text);
        } else {
            ImGui::NewLine();
        }
        return;
    }
    ImGui::TextUnformatted("Revert After Shelving");
    ImGui::SameLine();
    ImGui::Checkbox("##revert", &w->revert);
    vesk_gui_test_item("##revert", w->revert ? "checked" : "");
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Select if you want to revert local changes after shelving.");
    ImGui::TextUnformatted("Unlock After Shelving");
    ImGui::SameLine();
    ImGui::Checkbox("##unlock", &w->unlock);
    vesk_gui_test_item("##unlock", w->unlock ? "checked" : "");
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Select if you want to unlock after shelving.");
}

// The Commit or the Shelve, queued with the window's comment; the window follows it.
static void run_action(Shelve_Frame &f, bool can_commit_or_shelve) {
    Vesk_Shelve_Window *w = f.w;
    std::vector<std::string> paths;
    for (int64_t i = 0; i < f.num_files; i++)
        if (w->is_commit_window || w->ws_files_selected[(size_t)i]) paths.emplace_back(f.ws_cl->files[(size_t)i]->relative_path);
    if (paths.empty() || !can_commit_or_shelve) return;
    Vesk_Client *client = f.session->client;
    uint64_t id = w->is_commit_window
                      ? vesk_client_queue_commit(client, w->ws_cl_id, w->comment, !w->commit_keep_lock, 0, Vesk_Time{})
                      : vesk_client_queue_shelve(client, w->ws_cl_id, paths, w->comment, w->revert, w->unlock);
    vesk_gui_request_start(w->action, client, id, "The request could not be queued.");
}

// The menu of a shelved asset that the changelist no longer holds; removing asks first.
static void missing_asset_menu(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    if (f.wants_asset_menu) ImGui::OpenPopup("ui-missing-ws-file-context-menu");
    bool ask_remove = false;
    if (ImGui::BeginPopup("ui-missing-ws-file-context-menu")) {
        uint32_t asset_id = w->selected_asset_id_missing_ws_file;
        if (ImGui::MenuItem("Unshelve")) {
            vesk_client_queue_unshelve(f.session->client, f.ws_cl->shelf_id, std::span<const uint32_t>(&asset_id, 1));
            w->selected_asset_id_missing_ws_file = 0;
        }
        vesk_gui_test_item("Unshelve");
        if (ImGui::MenuItem("Remove From Shelf")) {
            w->asset_id_to_remove = asset_id;
            w->selected_asset_id_missing_ws_file = 0;
            ask_remove = true;
        }
        vesk_gui_test_item("Remove From Shelf");
        ImGui::EndPopup();
    }
    if (ask_remove) ImGui::OpenPopup("Remove From Shelf?");
    uint32_t asset_id = w->asset_id_to_remove;
    std::string_view path = f.project && asset_id <= f.project->asset_path_db.last_asset_id
                                ? vesk_project_get_relative_path(f.project, asset_id)
                                : std::string_view();
    std::string_view question = vesk_tprint("Remove % from shelf %?\nIts shelved change is lost.", path,
                                            vesk_shelf_id_tprint(f.ws_cl->shelf_id.cl_id, 0));
    Vesk_Gui_Confirm_Answer answer = vesk_gui_confirm("Remove From Shelf?", question, "Remove");
    if (answer == Vesk_Gui_Confirm_Answer::CONFIRMED && f.project)
        vesk_client_queue_shelf_remove(f.session->client, vesk_tprint("%", f.project->data.id), f.ws_cl->shelf_id.cl_id,
                                       std::span<const uint32_t>(&asset_id, 1));
    if (answer != Vesk_Gui_Confirm_Answer::NONE) w->asset_id_to_remove = 0;
}

// The action row: Close, the action (with why it is disabled), the progress of the shelve under
// way and the line of a failed action.
static void action_section(Shelve_Frame &f, const Vesk_Shelve_Validation &validation, bool can_commit_or_shelve,
                           bool &open) {
    Vesk_Shelve_Window *w = f.w;
    bool is_disabled = validation.block != Vesk_Shelve_Block::NONE;
    bool wants_to_close = f.is_escape_pressed && ImGui::IsWindowFocused();
    if (vesk_gui_button("Close") || wants_to_close) open = false;
    ImGui::SameLine();
    const char *button_text = w->is_commit_window ? "Commit" : "Shelve";
    ImGui::BeginDisabled(is_disabled);
    bool act = ImGui::Button(button_text);
    ImGui::EndDisabled();
    vesk_gui_test_item(button_text, validation.message);
    if (is_disabled && !validation.message.empty() && gui_is_item_hovered_for_tooltip()) gui_set_tooltip(validation.message);
    ImGuiIO &io = ImGui::GetIO();
    if (!is_disabled && ImGui::IsWindowFocused() && io.KeyCtrl &&
        (ImGui::IsKeyPressed(GLFW_KEY_ENTER, false) || ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER, false)))
        act = true;
    if (act && !is_disabled) run_action(f, can_commit_or_shelve);

    if (const Vesk_Gui_Shelve_Progress *progress = vesk_gui_session_shelve_progress(*f.session, w->ws_cl_id)) {
        ImGui::SameLine();
        ImGui::TextUnformatted(progress->text.data(), progress->text.data() + progress->text.size());
        vesk_gui_test_item("shelve-progress", progress->text);
    }
    vesk_gui_request_failure_line(w->action);
}

// A changelist made for the commit of chosen files, closed with nothing committed: each file it
// still holds goes back to the changelist it came from (the default one when that is gone), and
// the changelist goes once empty. One the user made their own (a comment kept on it, a shelf)
// stays, and so does one whose commit is still under way.
static void shelve_window_give_back(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    const Vesk_Workspace_Changelist *ws_cl = f.ws_cl;
    bool keeps_comment = !ws_cl->comment.empty() || (w->changed_comment && !w->comment.empty());
    if (w->moved_paths.empty() || keeps_comment || ws_cl->shelf_id.cl_id != 0) return;
    if (ws_cl->state != Vesk_Workspace_Changelist_State::NONE || vesk_gui_request_is_pending(w->action)) return;
    const Vesk_Workspace_Changelist *fallback = vesk_workspace_get_default_changelist(f.workspace);
    std::vector<int64_t> targets;
    std::vector<std::vector<std::string>> paths;
    size_t num_given = 0;
    for (const Vesk_Workspace_File *ws_file : ws_cl->files) {
        auto moved = std::find(w->moved_paths.begin(), w->moved_paths.end(), ws_file->relative_path);
        if (moved == w->moved_paths.end()) continue;
        int64_t from = w->moved_from[(size_t)(moved - w->moved_paths.begin())];
        if (!vesk_workspace_get_changelist(f.workspace, from)) from = fallback ? fallback->id : 0;
        if (from == 0 || from == ws_cl->id) continue;
        size_t at = (size_t)(std::find(targets.begin(), targets.end(), from) - targets.begin());
        if (at == targets.size()) {
            targets.push_back(from);
            paths.emplace_back();
        }
        paths[at].emplace_back(ws_file->relative_path);
        num_given++;
    }
    Vesk_Client *client = f.session->client;
    for (size_t i = 0; i < targets.size(); i++) vesk_client_queue_ws_cl_move(client, targets[i], paths[i], false);
    if (num_given == ws_cl->files.size() && ws_cl->id != f.workspace->default_ws_cl_id)
        vesk_client_queue_ws_cl_delete(client, ws_cl->id, 0, 0);
}

// =================================================================================================
// One frame
// =================================================================================================

static void vesk_gui_shelve_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame) {
    Vesk_Shelve_Window *w = (Vesk_Shelve_Window *)window;
    Shelve_Frame f;
    f.w = w;
    f.session = vesk_gui_frame_session(frame, w->client_window.client_session_id);
    if (!f.session || !f.session->workspace) {
        vesk_gui_shelve_window_close(window);
        return;
    }
    f.workspace = f.session->workspace;
    f.ws_cl = vesk_workspace_get_changelist(f.workspace, w->ws_cl_id);
    // A shelve or commit done, or the changelist gone (committed or deleted): the window's work is
    // over. A committed changelist may stay (the default one, or one holding what was left out).
    vesk_gui_request_poll(w->action, f.session->client);
    // The comment went with the commit, which keeps it on the changelist or, when it had nothing
    // to commit, leaves it off: "Close" does not save it behind the commit's back.
    if (w->action.has_just_ended && w->is_commit_window) w->changed_comment = false;
    bool done = w->action.has_just_ended && w->action.state == Vesk_Gui_Request_State::DONE;
    if (!f.ws_cl || done) {
        vesk_gui_shelve_window_close(window);
        return;
    }
    // The comment's first line is data: drawn in the title bar as text, never as part of the id.
    std::string_view comment = w->comment;
    std::string_view first_line = comment.substr(0, comment.find('\n'));
    std::string_view window_id = shelve_window_id_tprint(w->client_window.client_session_id, w->ws_cl_id);
    const char *mode = w->is_commit_window ? "Commit" : "Shelve";
    std::string title(f.ws_cl->shelf_id.cl_id != 0 ? vesk_tprint("% Changelist [%] %", mode, f.ws_cl->shelf_id.cl_id, first_line)
                                                   : vesk_tprint("% Changelist %", mode, first_line));
    std::string shown = vesk_gui_label_text(title);
    shown += window_id;

    bool open = true;
    float scale = gui_style.font_scale > 1 ? gui_style.font_scale : 1;
    ImGui::SetNextWindowSize(ImVec2(800 * scale, 600 * scale), ImGuiCond_FirstUseEver);
    bool visible = ImGui::Begin(shown.c_str(), &open, ImGuiWindowFlags_NoCollapse);
    // The window keeps the name it was made with; the title bar draws the current one.
    vesk_gui_test_item("shelve-window-title", title);
    if (visible) {
        f.project = f.session->project;
        f.branch = f.session->branch;
        shelve_frame_load(f);
        int64_t num_selected_before = w->num_selected;
        if ((int64_t)w->ws_files_selected.size() != f.num_entries) {
            w->ws_files_selected.resize((size_t)f.num_entries, 0);
            w->num_selected = std::count(w->ws_files_selected.begin(), w->ws_files_selected.end(), 1);
        }
        Vesk_Shelve_Validation validation = shelve_frame_validate(f, num_selected_before);

        comment_section(f);
        assets_list(f);
        bool can_commit_or_shelve = true;
        options_section(f, can_commit_or_shelve);
        action_section(f, validation, can_commit_or_shelve, open);
        vesk_gui_file_context_menu_in_window(*f.session, true, f.ws_cl->id);
        missing_asset_menu(f);
    }
    ImGui::End();
    if (!open) {
        // A comment typed and left: kept as the changelist's, once.
        if (w->changed_comment) vesk_client_queue_ws_cl_save(f.session->client, w->ws_cl_id, true, w->comment);
        shelve_window_give_back(f);
        vesk_gui_shelve_window_close(window);
    }
}
