// The create workspace screen, "##create-workspace": while no workspace is open it says so and
// offers "Create New Workspace"; while the user creates one it is the form that turns a local
// folder into a workspace served by a built-in server (the same program run as a server in the
// folder's ".vesk_server/") or by a remote one, or opens the workspace a folder already holds. The
// form's values live in one record for the whole run and are never reset. The rules that need no
// window (the path check, the local server warning, the connection to record) are plain
// procedures beside the drawing.
#include "gui/Vesk_Gui_Create_Workspace.h"

#include <errno.h>
#include <imgui.h>
#include <string.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Os.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Popups.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Rules
// =================================================================================================

std::string vesk_gui_create_workspace_folder_path(std::string_view path) {
    std::string folder(path);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

Vesk_Gui_Path_Check vesk_gui_create_workspace_check_path(std::string_view path) {
    if (path.empty()) return Vesk_Gui_Path_Check::EMPTY;
    std::string folder = vesk_gui_create_workspace_folder_path(path);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Vesk_Gui_Path_Check::NOT_DIRECTORY;
    if (vesk_is_workspace(folder)) return Vesk_Gui_Path_Check::IS_WORKSPACE;
    return Vesk_Gui_Path_Check::CAN_CREATE;
}

std::string_view vesk_gui_port_or_default(std::string_view port) { return port.empty() ? VESK_GUI_DEFAULT_PORT : port; }

bool vesk_gui_local_server_warning(std::span<const Vesk_Connection_Def> defs, std::string_view port_text) {
    std::string_view port = vesk_gui_port_or_default(port_text);
    for (const Vesk_Connection_Def &def : defs) {
        bool local = vesk_string_equals_ascii_nocase(def.host, "localhost") || def.host == "127.0.0.1";
        if (local && def.port == port) return true;
    }
    return false;
}

Vesk_Connection_Def vesk_gui_create_workspace_connection(const Vesk_Gui_Create_Workspace &form) {
    Vesk_Connection_Def def;
    def.email = std::string(to_string_noalloc(form.email));
    def.port = std::string(vesk_gui_port_or_default(to_string_noalloc(form.port)));
    if (form.built_in_server) {
        def.host = "localhost";
    } else {
        std::string_view host = to_string_noalloc(form.host);
        def.host = host.empty() ? std::string("localhost") : std::string(host);
        def.name = std::string(to_string_noalloc(form.server_name));
    }
    return def;
}

bool vesk_gui_make_built_in_server_folder(std::string_view workspace_path, std::string &reason) {
    std::string folder = std::string(workspace_path) + ".vesk_server/";
    if (mkdir(folder.c_str(), 0777) == 0) return true;
    int error = errno;
    struct stat st;
    // An existing folder is fine; a file or a link of that name is not a server folder.
    if (error == EEXIST && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    reason = vesk_print("Could not create the built-in server folder %: %", folder,
                        error == EEXIST ? "a file of that name is in the way" : strerror(error));
    return false;
}

// =================================================================================================
// Screen
// =================================================================================================

Vesk_Gui_Create_Workspace create_workspace;

void vesk_gui_render_no_workspace(Vesk_Gui *gui) {
    float s = gui_style.font_scale;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 message_spacing(0, (avail.y - 200 * s) / 2);
    ImGui::Dummy(message_spacing);
    const char *title = "No known Vesk Workspaces";
    ImGui::SetCursorPosX((avail.x - ImGui::CalcTextSize(title).x) / 2);
    ImGui::TextUnformatted(title);
    ImGui::Dummy(ImVec2(0, 20 * s));
    ImGui::SetCursorPosX((avail.x - 250 * s) / 2);
    bool create = ImGui::Button("Create New Workspace", ImVec2(250 * s, 65 * s));
    vesk_gui_test_item("Create New Workspace");
    if (create) gui->is_creating_workspace = true;
    ImGui::Dummy(ImVec2(0, 20 * s));
    const char *line_1 = "A Workspace is a local folder where you'll be working from.";
    const char *line_2 = "You can choose an empty folder or with existing content.";
    float text_w = std::max(ImGui::CalcTextSize(line_1).x, ImGui::CalcTextSize(line_2).x);
    ImGui::SetCursorPosX((avail.x - text_w) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.6f);
    ImGui::TextUnformatted("A Workspace is a local folder where you'll be working from.\n"
                           "You can choose an empty folder or with existing content.");
    ImGui::PopStyleVar();
    ImGui::Dummy(message_spacing);
}

static const char *BUILT_IN_SERVER_TOOLTIP =
    "Built-in Server means that the client will also create a server\nin your Workspace folder, under "
    ".vesk_server/.\n\nEvery time you open this Workspace it will run the server\nfor you in the background.\n\n"
    "This is specially useful for you to try out Vesk, or if you\nwant to work alone but still have versioning "
    "control features.\n";

// "Create": the folder is asked of the shell as a workspace that records the form's connection and
// connects; the built-in server's folder is made first. False, with the reason kept for the form,
// when that folder cannot be made. Whether the workspace opened is the shell's to say
// (`open_folder_failure`), in the next frame.
static bool create_workspace_press_create(Vesk_Gui_Frame &frame, const std::string &workspace_path) {
    Vesk_Gui_Create_Workspace &form = create_workspace;
    form.failure.clear();
    if (form.built_in_server && !vesk_gui_make_built_in_server_folder(workspace_path, form.failure)) {
        vesk_log(Vesk_Log_Level::ERROR, "%", form.failure);
        return false;
    }
    frame.shell.open_folder = workspace_path;
    frame.shell.open_with_connection = true;
    frame.shell.connection = vesk_gui_create_workspace_connection(form);
    return true;
}

// The typed path's check, made again only when the text changes (never a look at the disk per frame).
static Vesk_Gui_Path_Check create_workspace_path_check(std::string_view path) {
    static std::string checked_path;
    static Vesk_Gui_Path_Check check = Vesk_Gui_Path_Check::EMPTY;
    static bool has_checked = false;
    if (!has_checked || checked_path != path) {
        checked_path.assign(path);
        check = vesk_gui_create_workspace_check_path(path);
        has_checked = true;
    }
    return check;
}

void vesk_gui_render_create_workspace(Vesk_Gui *gui, Vesk_Gui_Frame &frame) {
    Vesk_Gui_Create_Workspace &form = create_workspace;
    float s = gui_style.font_scale;
    float label_width = 180 * s;
    float input_width = 400 * s;
    float width = label_width + input_width;
    float path_button_width = 40 * s;
    float item_spacing_x = ImGui::GetStyle().ItemSpacing.x;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    float half_panel_width = avail.x / 2;
    float form_pos_x = half_panel_width - width / 2;

    ImGui::Dummy(ImVec2(0, (avail.y - 250 * s) / 2));
    const char *header = "Create New Workspace";
    ImGui::SetCursorPosX(half_panel_width - ImGui::CalcTextSize(header).x / 2);
    ImGui::TextUnformatted(header);
    ImGui::SetCursorPosX(form_pos_x);
    ImGui::BeginGroup();
    float form_x = ImGui::GetCursorPosX();
    ImGui::TextUnformatted("Workspace");

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Path");
    ImGui::SameLine(label_width);
    ImGui::SetNextItemWidth(input_width - item_spacing_x - path_button_width);
    ImGui::InputText("##workspace-path", form.path.data(), form.path.size());
    vesk_gui_test_item("##workspace-path", form.path.data());
    ImGui::SameLine();
    // No folder picker on this platform: the button explains itself.
    ImGui::BeginDisabled(true);
    ImGui::Button("...", ImVec2(path_button_width, 0));
    ImGui::EndDisabled();
    vesk_gui_test_item("...");
    vesk_gui_show_linux_os_pick_unsupported();

    std::string_view path = form.path.data();
    std::string workspace_path = vesk_gui_create_workspace_folder_path(path);
    Vesk_Gui_Path_Check check = create_workspace_path_check(path);
    bool can_create = check == Vesk_Gui_Path_Check::CAN_CREATE;
    // Why "Create" is disabled: the first problem of the form, from the top.
    std::string_view reason;
    if (check == Vesk_Gui_Path_Check::EMPTY) reason = "Type the path of the folder to work in.";
    else if (check == Vesk_Gui_Path_Check::NOT_DIRECTORY) reason = "Choose a folder that exists.";
    bool is_workspace = check == Vesk_Gui_Path_Check::IS_WORKSPACE;
    if (check == Vesk_Gui_Path_Check::NOT_DIRECTORY) {
        ImGui::SetCursorPosX(form_x + label_width);
        vesk_gui_error_text("Selected path is not a directory.");
        vesk_gui_test_item("path-check", "Selected path is not a directory.");
    } else if (is_workspace) {
        ImGui::SetCursorPosX(form_x + label_width);
        vesk_gui_note_text("Selected path is already an Vesk Workspace.");
        vesk_gui_test_item("path-check", "Selected path is already an Vesk Workspace.");
    }

    if (!is_workspace) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Built-in Server?");
        bool show_tooltip = gui_is_item_hovered_for_tooltip();
        ImGui::SameLine(label_width);
        ImGui::Checkbox("##built-in-server", &form.built_in_server);
        vesk_gui_test_item("##built-in-server", form.built_in_server ? "1" : "0");
        if (show_tooltip || gui_is_item_hovered_for_tooltip()) gui_set_tooltip(BUILT_IN_SERVER_TOOLTIP);
        if (form.built_in_server) {
            ImGui::SameLine();
            float port_width = width - (ImGui::GetCursorPosX() - form_pos_x);
            if (!vesk_gui_port_input(form.port, port_width)) {
                can_create = false;
                if (reason.empty()) reason = vesk_gui_port_problem(to_string_noalloc(form.port));
            }
            std::string_view port_text = vesk_gui_port_or_default(to_string_noalloc(form.port));
            if (vesk_gui_local_server_warning(gui->connection_defs, port_text)) {
                std::string_view warning = vesk_tprint(
                    "Keep in mind that there's another local server with port %,\nwhich means you can't have them "
                    "both running at the same time.",
                    port_text);
                vesk_gui_note_text(warning);
                vesk_gui_test_item("local-server-warning", warning);
            }
        }
        ImGui::Dummy(ImVec2(0, 20 * s));
        std::string_view problem;
        bool valid = form.built_in_server
                         ? vesk_gui_email_input(form.email, label_width, input_width)
                         : vesk_gui_connection_dropdown(gui, form.email, form.server, form.server_name, form.host, form.port,
                                                        label_width, input_width, &problem);
        if (form.built_in_server) problem = vesk_gui_email_problem(to_string_noalloc(form.email));
        if (!valid) can_create = false;
        if (!valid && reason.empty()) reason = problem;
    }
    ImGui::Dummy(ImVec2(0, 20 * s));
    if (vesk_gui_button("Cancel")) {
        gui->is_creating_workspace = false;
        form.failure.clear();
        gui->open_folder_failure.clear();
    }
    ImGui::SameLine();
    if (is_workspace) {
        if (vesk_gui_button("Open")) {
            form.failure.clear();
            frame.shell.open_folder = workspace_path;
        }
    } else {
        ImGui::BeginDisabled(!can_create);
        bool pressed = vesk_gui_button("Create");
        ImGui::EndDisabled();
        if (pressed) create_workspace_press_create(frame, workspace_path);
        if (!can_create) vesk_gui_form_reason("create-reason", reason);
    }
    std::string_view failure = !form.failure.empty() ? std::string_view(form.failure) : std::string_view(gui->open_folder_failure);
    if (!failure.empty()) {
        vesk_gui_error_text(failure);
        vesk_gui_test_item("create-workspace-failure", failure);
    }
    ImGui::EndGroup();
}

void vesk_gui_create_workspace(Vesk_Gui *gui, Vesk_Gui_Frame &frame, const Vesk_Gui_Rect &area) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // Not NoBringToFrontOnFocus: Dear ImGui puts such a window behind every other one, the main
    // window included, where it could be neither seen nor clicked.
    bool visible = vesk_gui_panel_begin("##create-workspace", area, nullptr,
                                        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground |
                                            ImGuiWindowFlags_NoNavFocus);
    if (visible) {
        if (gui->is_creating_workspace) {
            vesk_gui_render_create_workspace(gui, frame);
            vesk_gui_connections_popup(gui);
        } else {
            vesk_gui_render_no_workspace(gui);
        }
    }
    ImGui::End();
    ImGui::PopStyleVar();
}
