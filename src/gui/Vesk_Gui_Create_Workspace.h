// The create workspace screen's form record and the rules it decides by without a window: the
// check of the typed folder, the warning about another local server on the same port, the
// connection a new workspace records and the built-in server's folder. The screen itself is
// `vesk_gui_create_workspace` (Vesk_Gui_Panels.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Widgets.h"

constexpr std::string_view VESK_GUI_DEFAULT_PORT = "9000";

// The form's values, kept for the whole run (typed once, shown again next time).
struct Vesk_Gui_Create_Workspace {
    std::array<char, 1024> path = {};
    Vesk_Gui_Email_Field email;
    Vesk_Gui_Server_Field server;
    Vesk_Gui_Server_Name_Field server_name;
    Vesk_Gui_Host_Field host;
    Vesk_Gui_Port_Field port;
    bool built_in_server = false;
    std::string failure;  // why the last "Create" did nothing; empty when it did not fail
};
extern Vesk_Gui_Create_Workspace create_workspace;

// The typed path as a folder path: a '/' appended when it lacks one.
std::string vesk_gui_create_workspace_folder_path(std::string_view path);

// What the typed path allows.
enum class Vesk_Gui_Path_Check : uint8_t {
    EMPTY = 0,          // nothing typed: nothing to create, no message
    NOT_DIRECTORY = 1,  // "Selected path is not a directory."
    IS_WORKSPACE = 2,   // the folder holds a workspace already: "Open"
    CAN_CREATE = 3,
};
Vesk_Gui_Path_Check vesk_gui_create_workspace_check_path(std::string_view path);

// The port text, or the default port when it is empty.
std::string_view vesk_gui_port_or_default(std::string_view port);
// A saved connection to this machine ("localhost" in any letter case, or "127.0.0.1") on the same
// port as a new built-in server would use.
bool vesk_gui_local_server_warning(std::span<const Vesk_Connection_Def> defs, std::string_view port_text);
// The connection a created workspace records: "localhost" and no name for a built-in server, the
// default port for an empty one.
Vesk_Connection_Def vesk_gui_create_workspace_connection(const Vesk_Gui_Create_Workspace &form);
// Makes "<workspace_path>.vesk_server/" unless that folder exists; false with `reason` when it
// cannot be made (then the workspace must not be opened as one with a built-in server).
bool vesk_gui_make_built_in_server_folder(std::string_view workspace_path, std::string &reason);

void vesk_gui_render_no_workspace(Vesk_Gui *gui);
struct Vesk_Gui_Frame;
void vesk_gui_render_create_workspace(Vesk_Gui *gui, Vesk_Gui_Frame &frame);
