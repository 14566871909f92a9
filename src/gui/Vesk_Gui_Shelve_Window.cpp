// The shelve and commit window of a workspace changelist: its comment, its files (and, for a
// shelved changelist, the shelved assets no longer in it), the mode's options and the action,
// checked every frame, with the reason as the disabled button's tooltip and the progress of a
// shelve under way. One window per session and workspace changelist; opening it again changes the
// mode and focuses it. It closes itself when the workspace reports a shelve of its changelist done,
// or when the changelist is gone (committed or deleted), or when its session ends.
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
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Client_Shelve.h"
#include "gui/Vesk_Gui.h"
#include "gui/Vesk_Gui_File_Row.h"
#include "gui/Vesk_Gui_Panels.h"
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

static std::string_view ratio_tprint(int64_t part, int64_t whole) {
    return vesk_percentage_tprint(whole > 0 ? (float)part / (float)whole : 0.0f);
}

std::string_view vesk_shelve_progress_text_talloc(const Vesk_Changelist_Shelve &shelve, double now) {
    std::string_view elapsed = vesk_time_tprint(now - shelve.start_time);
    int64_t num_files = (int64_t)shelve.ws_files.size();
    switch (shelve.state) {
    case Vesk_Changelist_Shelve_State::BEGIN_SHELVING: return vesk_tprint("Requesting Permission... (%)", elapsed);
    case Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS:
        return vesk_tprint("Requesting Asset Ids... % (%)", ratio_tprint(shelve.index_ack, num_files), elapsed);
    case Vesk_Changelist_Shelve_State::SENDING_REVERTS:
        return vesk_tprint("Requesting Reverts... % (%)", ratio_tprint(shelve.index_ack, shelve.num_reverts), elapsed);
    case Vesk_Changelist_Shelve_State::SHELVING:
        return vesk_tprint("Preparing Upload... % (%)", ratio_tprint(shelve.index_ack, num_files), elapsed);
    case Vesk_Changelist_Shelve_State::UPLOADING:
        return vesk_tprint("Uploading % (% / %) (%)", ratio_tprint(shelve.bytes_ack, shelve.bytes_size),
                           vesk_size_tprint(shelve.bytes_ack), vesk_size_tprint(shelve.bytes_size), elapsed);
    case Vesk_Changelist_Shelve_State::END_SHELVING:
        if (shelve.post_shelve_options.commit) return vesk_tprint("Committing CL % (%)", shelve.cl_id, elapsed);
        return "Finishing up...";
    }
    return {};
}

// =================================================================================================
// The window record
// =================================================================================================

struct Vesk_Shelve_Window {
    Vesk_Client_Window client_window;
    int64_t ws_cl_id = 0;
    bool changed_comment = false;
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
};

static void vesk_gui_shelve_window_render(Vesk_Window *window);
static void vesk_gui_shelve_window_close(Vesk_Window *window);

static void cl_shelve_success_callback(Vesk_Entity *entity, int64_t ws_cl_id, uint32_t) {
    Vesk_Shelve_Window *w = (Vesk_Shelve_Window *)entity;
    if (w->ws_cl_id == ws_cl_id) vesk_gui_shelve_window_close(&w->client_window.window);
}

// The open window of this session's changelist, or null.
static Vesk_Shelve_Window *shelve_window_find(int64_t client_session_id, int64_t ws_cl_id) {
    if (!vesk_window_registry) return nullptr;
    for (const Bucket_Locator &id : vesk_window_registry->window_ids) {
        Vesk_Entity *entity = vesk_entity_manager_get(*vesk_window_registry->entity_manager, id);
        if (!entity || entity->type != vesk_entity_type_of<Vesk_Shelve_Window>()) continue;
        Vesk_Shelve_Window *w = (Vesk_Shelve_Window *)entity;
        if (w->ws_cl_id == ws_cl_id && w->client_window.client_session_id == client_session_id) return w;
    }
    return nullptr;
}

static std::string_view shelve_window_id_tprint(int64_t client_session_id, int64_t ws_cl_id) {
    return vesk_tprint("###shelve-window-%-%", client_session_id, ws_cl_id);
}

void vesk_gui_shelve_window_open(Vesk_Client *client, int64_t ws_cl_id, bool is_commit_window) {
    if (!client || !client->workspace || !vesk_window_registry) return;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    if (!ws_cl) return;
    if (Vesk_Shelve_Window *open = shelve_window_find(client->session_id, ws_cl_id)) {
        open->is_commit_window = is_commit_window;
        ImGui::SetWindowFocus(vesk_gui_tcstr(shelve_window_id_tprint(client->session_id, ws_cl_id)));
        return;
    }
    Vesk_Shelve_Window *w = vesk_window_create<Vesk_Shelve_Window>(*vesk_window_registry, "", false);
    w->client_window.window.render = vesk_gui_shelve_window_render;
    w->client_window.window.close = vesk_gui_shelve_window_close;
    w->client_window.client_session_id = client->session_id;
    w->ws_cl_id = ws_cl_id;
    w->is_commit_window = is_commit_window;
    w->comment_buffer = std::make_unique<char[]>(VESK_SHELVE_COMMENT_BUFFER_SIZE);
    w->num_selected = (int64_t)ws_cl->files.size();
    w->ws_files_selected.assign(ws_cl->files.size(), 1);
    vesk_event_add(workspace->on_ws_changelist_shelve_success, w->client_window.window.entity.id, cl_shelve_success_callback, 0);
}

void vesk_gui_commit_window_open(Vesk_Client *client) {
    if (!client || !client->workspace) return;
    Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_default_changelist(client->workspace.get(), false);
    if (ws_cl) vesk_gui_shelve_window_open(client, ws_cl->id, true);
}

static void vesk_gui_shelve_window_close(Vesk_Window *window) {
    Vesk_Shelve_Window *w = (Vesk_Shelve_Window *)window;
    w->ws_files_selected = {};
    w->comment_buffer.reset();
    if (Vesk_Client *client = vesk_gui_get_client(w->client_window.client_session_id))
        if (client->workspace) vesk_event_remove(client->workspace->on_ws_changelist_shelve_success, window->entity.id);
    vesk_window_destroy(*vesk_window_registry, window);
}

// =================================================================================================
// One frame
// =================================================================================================

// Everything one frame of the window works with.
struct Shelve_Frame {
    Vesk_Shelve_Window *w = nullptr;
    Vesk_Client *client = nullptr;
    Vesk_Workspace *workspace = nullptr;
    Vesk_Workspace_Changelist *ws_cl = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    Vesk_Changelist_Revision *current_cl_revision = nullptr;
    Vesk_Changelist_Revision *latest_cl_revision = nullptr;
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

// The comment box. A comment longer than the box is shown cut, read-only, with a note, and is
// never written back.
static void comment_section(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    std::string_view comment = f.ws_cl->comment;
    bool fits = vesk_shelve_window_comment_copy(comment, w->comment_buffer.get(), VESK_SHELVE_COMMENT_BUFFER_SIZE);

    ImGui::CollapsingHeader("Comment", ImGuiTreeNodeFlags_Leaf);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    f.is_escape_pressed = ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    bool edited = ImGui::InputTextMultiline("##comment", w->comment_buffer.get(), (size_t)VESK_SHELVE_COMMENT_BUFFER_SIZE,
                                            ImVec2(ImGui::GetContentRegionAvail().x, gui_style.cl_comment_height),
                                            fits ? 0 : ImGuiInputTextFlags_ReadOnly);
    vesk_gui_test_item("##comment", w->comment_buffer.get());
    if (!fits) vesk_gui_note_text(vesk_tprint("The comment is too long to edit here (% bytes); it is kept whole.", comment.size()));
    if (edited && fits) {
        if (!f.is_escape_pressed) vesk_ws_cl_set_comment(f.ws_cl, w->comment_buffer.get());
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
                vesk_gui_ws_file(ws_file, f.client, options);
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

static void run_action(Shelve_Frame &f, bool can_commit_or_shelve) {
    Vesk_Shelve_Window *w = f.w;
    std::vector<Vesk_Workspace_File *> files;
    files.reserve((size_t)std::max(w->num_selected, (int64_t)0));
    for (int64_t i = 0; i < f.num_files; i++)
        if (w->is_commit_window || w->ws_files_selected[(size_t)i]) files.push_back(f.ws_cl->files[(size_t)i]);
    if (files.empty() || !can_commit_or_shelve) return;
    if (w->is_commit_window) {
        Vesk_Time none = {0, INT64_MIN};
        vesk_client_commit(f.client, f.ws_cl, !w->commit_keep_lock, 0, &none);
        return;
    }
    Vesk_Post_Shelve_Options post;
    post.unlock = w->unlock;
    post.revert = w->revert;
    vesk_client_shelve(f.client, f.ws_cl, files, {}, &post);
}

// The menu of a shelved asset that the changelist no longer holds; removing asks first.
static void missing_asset_menu(Shelve_Frame &f) {
    Vesk_Shelve_Window *w = f.w;
    if (f.wants_asset_menu) ImGui::OpenPopup("ui-missing-ws-file-context-menu");
    bool ask_remove = false;
    if (ImGui::BeginPopup("ui-missing-ws-file-context-menu")) {
        uint32_t asset_id = w->selected_asset_id_missing_ws_file;
        if (ImGui::MenuItem("Unshelve")) {
            vesk_client_unshelve(f.client, f.ws_cl->shelf_id, {}, std::span<const uint32_t>(&asset_id, 1));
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
    if (ImGui::BeginPopupModal("Remove From Shelf?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        uint32_t asset_id = w->asset_id_to_remove;
        std::string_view path = f.project && asset_id <= f.project->asset_path_db.last_asset_id
                                    ? vesk_project_get_relative_path(f.project, asset_id)
                                    : std::string_view();
        std::string_view question = vesk_tprint("Remove % from shelf %?\nIts shelved change is lost.", path,
                                                vesk_shelf_id_tprint(f.ws_cl->shelf_id.cl_id, 0));
        ImGui::TextUnformatted(question.data(), question.data() + question.size());
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        bool cancel = vesk_gui_button("Cancel");
        ImGui::SameLine();
        if (vesk_gui_button("Remove")) {
            if (f.project)
                vesk_client_queue_shelf_remove(f.client, vesk_tprint("%", f.project->data.id), f.ws_cl->shelf_id.cl_id,
                                               std::span<const uint32_t>(&asset_id, 1));
            cancel = true;
        }
        if (cancel) {
            w->asset_id_to_remove = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

static void vesk_gui_shelve_window_render(Vesk_Window *window) {
    Vesk_Shelve_Window *w = (Vesk_Shelve_Window *)window;
    Shelve_Frame f;
    f.w = w;
    f.client = vesk_gui_get_client(w->client_window.client_session_id);
    if (!f.client || !f.client->workspace) {
        vesk_gui_shelve_window_close(window);
        return;
    }
    f.workspace = f.client->workspace.get();
    f.ws_cl = vesk_workspace_get_changelist(f.workspace, w->ws_cl_id);
    if (!f.ws_cl) {
        vesk_gui_shelve_window_close(window);
        return;
    }
    std::string_view comment = f.ws_cl->comment;
    std::string_view first_line = comment.substr(0, comment.find('\n'));
    std::string_view window_id = shelve_window_id_tprint(w->client_window.client_session_id, w->ws_cl_id);
    const char *mode = w->is_commit_window ? "Commit" : "Shelve";
    std::string title(f.ws_cl->shelf_id.cl_id != 0
                          ? vesk_tprint("% Changelist [%] %", mode, f.ws_cl->shelf_id.cl_id, first_line)
                          : vesk_tprint("% Changelist %", mode, first_line));
    title += window_id;

    bool open = true;
    float scale = gui_style.font_scale > 1 ? gui_style.font_scale : 1;
    ImGui::SetNextWindowSize(ImVec2(800 * scale, 600 * scale), ImGuiCond_FirstUseEver);
    bool visible = ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse);
    // The window keeps the name it was made with; the title bar draws the current one.
    vesk_gui_test_item("shelve-window-title", std::string_view(title).substr(0, title.size() - window_id.size()));
    if (visible) {
        f.branch = vesk_client_get_branch(f.client, f.project);
        f.num_files = (int64_t)f.ws_cl->files.size();
        f.num_entries = f.num_files;
        if (f.ws_cl->shelf_id.cl_id != 0) {
            if (Vesk_Changelist *cl = f.project ? vesk_project_get_cl(f.project, f.ws_cl->shelf_id.cl_id) : nullptr) {
                f.current_cl_revision = vesk_project_load_cl_revision(f.project, cl, f.ws_cl->shelf_id.cl_revision);
                f.latest_cl_revision = vesk_project_load_cl_revision(f.project, cl, cl->num_revisions);
            }
            if (!f.ws_cl->ui.shelf_cache || f.num_files != w->num_files_changed) {
                vesk_workspace_rebuild_shelf_cache(f.workspace, f.project, f.ws_cl);
                w->num_files_changed = f.num_files;
            }
            f.num_missing = (int64_t)missing_asset_ids(f.ws_cl).size();
            f.num_entries += f.num_missing;
        }
        int64_t num_selected_before = w->num_selected;
        if ((int64_t)w->ws_files_selected.size() != f.num_entries) {
            w->ws_files_selected.resize((size_t)f.num_entries, 0);
            w->num_selected = std::count(w->ws_files_selected.begin(), w->ws_files_selected.end(), 1);
        }

        Vesk_Shelve_Window_Facts facts;
        facts.is_commit = w->is_commit_window;
        facts.has_shelf = f.ws_cl->shelf_id.cl_id != 0;
        facts.num_selected = num_selected_before;
        facts.comment_is_empty = f.ws_cl->comment.empty();
        facts.is_authenticated = f.client->connection && f.client->connection->state == Vesk_Connection_State::AUTHENTICATED;
        facts.is_client_idle = f.client->state == Vesk_Client_State::IDLE;
        facts.is_ws_cl_idle = f.ws_cl->state == Vesk_Workspace_Changelist_State::NONE;
        for (int64_t i = 0; i < f.num_files; i++)
            if (w->is_commit_window || w->ws_files_selected[(size_t)i]) facts.num_files_to_send++;
        facts.has_current_revision = f.current_cl_revision != nullptr;
        facts.num_missing_assets = f.num_missing;
        std::string_view file_path;
        Vesk_Shelve_Block file_block = Vesk_Shelve_Block::NONE;
        if (facts.is_authenticated && facts.is_client_idle && facts.is_ws_cl_idle) file_block = first_file_block(f, file_path);
        Vesk_Shelve_Validation validation = vesk_shelve_window_validate(facts, file_block, file_path);
        bool is_disabled = validation.block != Vesk_Shelve_Block::NONE;
        const Vesk_Changelist_Shelve *shelve_in_progress = nullptr;
        if (!facts.is_ws_cl_idle)
            for (const Vesk_Changelist_Shelve &shelve : f.client->shelves_in_progress)
                if (shelve.ws_cl_id == f.ws_cl->id) shelve_in_progress = &shelve;

        comment_section(f);
        assets_list(f);
        bool can_commit_or_shelve = true;
        options_section(f, can_commit_or_shelve);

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

        if (shelve_in_progress) {
            ImGui::SameLine();
            std::string_view progress = vesk_shelve_progress_text_talloc(*shelve_in_progress, vesk_app_clock_now());
            ImGui::TextUnformatted(progress.data(), progress.data() + progress.size());
            vesk_gui_test_item("shelve-progress", progress);
        }

        if (f.workspace->ui && f.workspace->ui->wants_open_ws_file_context_menu) {
            f.workspace->ui->wants_open_ws_file_context_menu = false;
            ImGui::OpenPopup("ui-file-context-menu");
        }
        vesk_gui_file_context_menu_render(f.client, true, f.ws_cl->id);
        missing_asset_menu(f);
    }
    ImGui::End();
    if (!open) {
        if (w->changed_comment) {
            Vesk_Project *project = nullptr;
            Vesk_Branch *branch = vesk_client_get_branch(f.client, project);
            vesk_workspace_save_changelists(f.workspace, project, branch);
        }
        vesk_gui_shelve_window_close(window);
    }
}
