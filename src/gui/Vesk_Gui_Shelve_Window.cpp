// The shelve and commit window of a workspace changelist: its comment, its files (and, for a
// shelved changelist, the shelved assets no longer in it), the mode's options and the action,
// checked every frame, with the reason as the disabled button's tooltip and the progress of a
// shelve under way. The action is a queued request the window follows: a failure stays in the
// window as its line; a shelve done closes it. One window per session and workspace changelist;
// opening it again changes the mode and focuses it. It closes itself when the changelist is gone
// (committed or deleted), or when its session ends.
//
// The window keeps the comment typed in it: it goes with the Commit or Shelve request, and a
// comment changed and left by "Close" is saved to the changelist by a request of its own.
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
    return Vesk_Shelve_Block::NONE;
}

Vesk_Shelve_Validation vesk_shelve_window_validate(const Vesk_Shelve_Window_Facts &facts, Vesk_Shelve_Block first_file_block,
                                                   std::string_view first_file_path) {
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
// The window record
// =================================================================================================

struct Vesk_Shelve_Window {
    Vesk_Client_Window client_window;
    int64_t ws_cl_id = 0;
    std::string comment;           // as typed here; the changelist's own when the window opened
    bool changed_comment = false;  // typed since the window opened
    bool revert = false;
    bool unlock = false;
    int64_t num_selected = 0;
    std::vector<uint8_t> ws_files_selected;  // one flag per row position
    std::unique_ptr<char[]> comment_buffer;
    int64_t num_files_changed = 0;
    bool is_commit_window = false;
    bool commit_keep_lock = false;
    uint32_t selected_asset_id_missing_ws_file = 0;
    uint32_t asset_id_to_remove = 0;  // waiting for the user's answer to "Remove From Shelf"
    Vesk_Gui_Request action;          // the Commit or Shelve under way or ended
};

static void vesk_gui_shelve_window_render(Vesk_Window *window, Vesk_Gui_Frame &frame);

static void vesk_gui_shelve_window_close(Vesk_Window *window) { vesk_window_destroy(*vesk_window_registry, window); }

static std::string_view shelve_window_id_tprint(int64_t client_session_id, int64_t ws_cl_id) {
    return vesk_tprint("###shelve-window-%-%", client_session_id, ws_cl_id);
}

void vesk_gui_shelve_window_open(Vesk_Gui_Session &session, int64_t ws_cl_id, bool is_commit_window) {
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
    w->comment_buffer = std::make_unique<char[]>(VESK_SHELVE_COMMENT_BUFFER_SIZE);
    w->num_selected = (int64_t)ws_cl->files.size();
    w->ws_files_selected.assign(ws_cl->files.size(), 1);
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

// The first file, in changelist order, that keeps the action from running.
static Vesk_Shelve_Block first_file_block(const Shelve_Frame &f, std::string_view &path) {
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
        }
        Vesk_Shelve_Block block = vesk_shelve_window_file_block(facts);
        if (block != Vesk_Shelve_Block::NONE) {
            path = ws_file->relative_path;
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
    std::string_view file_path;
    Vesk_Shelve_Block file_block = Vesk_Shelve_Block::NONE;
    if (facts.is_authenticated && facts.is_client_idle && facts.is_ws_cl_idle) file_block = first_file_block(f, file_path);
    return vesk_shelve_window_validate(facts, file_block, file_path);
}

// =================================================================================================
// Sections
// =================================================================================================

// The comment box. A comment longer than the box is shown cut, read-only, with a note, and is
// never written back.
static void comment_section(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    bool fits = vesk_shelve_window_comment_copy(w->comment, w->comment_buffer.get(), VESK_SHELVE_COMMENT_BUFFER_SIZE);
    ImGui::CollapsingHeader("Comment", ImGuiTreeNodeFlags_Leaf);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    f.is_escape_pressed = ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    bool edited = ImGui::InputTextMultiline("##comment", w->comment_buffer.get(), (size_t)VESK_SHELVE_COMMENT_BUFFER_SIZE,
                                            ImVec2(ImGui::GetContentRegionAvail().x, gui_style.cl_comment_height),
                                            fits ? 0 : ImGuiInputTextFlags_ReadOnly);
    vesk_gui_test_item("##comment", w->comment_buffer.get());
    if (!fits)
        vesk_gui_note_text(vesk_tprint("The comment is too long to edit here (% bytes); it is kept whole.", w->comment.size()));
    if (edited && fits && !f.is_escape_pressed) {
        w->comment = w->comment_buffer.get();
        w->changed_comment = true;
    }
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
    float height = ImGui::GetContentRegionAvail().y - (2 * gui_style.field_height_with_padding + gui_style.field_height);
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
    // A shelve done, or the changelist gone (committed or deleted): the window's work is over.
    vesk_gui_request_poll(w->action, f.session->client);
    bool shelved = w->action.has_just_ended && w->action.state == Vesk_Gui_Request_State::DONE && !w->is_commit_window;
    if (!f.ws_cl || shelved) {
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
        vesk_gui_shelve_window_close(window);
    }
}
