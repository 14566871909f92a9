// The modal popups of the main window that act on the current client: "Go To..." (a changelist
// reference typed and opened, Ctrl+G), "Add Tag" (a tag put on a committed changelist, or moved
// to it), "Login" (the password a server asks for) and the two connection popups ("Connect To
// Server" and the add/edit form of one saved connection). Each is drawn every frame by its own
// procedure (declared with the main window's other parts in Vesk_Gui_Panels.h), which does
// nothing while its popup is closed. The rules they judge input by are plain procedures here.
//
// The login popup keeps the typed password only while it is open for one session: a login sent
// and every way it closes (logged in, its close button) wipe both fields, and a popup that finds
// another session current wipes them before it shows, so a password typed for one server never
// reaches another.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/Vesk_Client_Status.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Changelist.h"

struct Vesk_Project;
struct Vesk_Branch;

// =================================================================================================
// Go To (Vesk_Gui_Popups.cpp)
// =================================================================================================

// A typed reference read as a changelist and revision: the changelist forms first, then a tag
// name in any letter case. {0, 0} without a project or when nothing matches.
Vesk_Shelf_Id vesk_gui_go_to_resolve(const Vesk_Project *project, const Vesk_Branch *branch, uint32_t current_cl_id,
                                     std::string_view text);

// =================================================================================================
// Add Tag (Vesk_Gui_Popups.cpp)
// =================================================================================================

constexpr int64_t VESK_GUI_TAG_NAME_CAPACITY = 65;  // 64 bytes and the zero byte

// All zero while closed; the name buffer exists from the opening to a close by the buttons.
struct Vesk_Gui_Add_Tag_Popup {
    int64_t client_session_id = -1;  // the session it was opened for; another one closes it
    uint32_t project_id = 0;
    uint32_t cl_id = 0;
    std::vector<char> name;         // VESK_GUI_TAG_NAME_CAPACITY bytes while it exists
    uint32_t existing_cl_id = 0;    // the changelist that carries a tag of the typed name; 0 for none
};

// What the typed name allows: the line shown under it and the action button.
struct Vesk_Gui_Add_Tag_Judgement {
    std::string message;  // empty for none
    bool is_error = false;
    bool is_move = false;  // "Move" rather than "Add"
    bool can_act = false;
};
Vesk_Gui_Add_Tag_Judgement vesk_gui_add_tag_judge(std::string_view name, uint32_t cl_id, uint32_t existing_cl_id);

// (Opened with `vesk_gui_add_tag_popup_open` of Vesk_Gui_Panels.h: a name typed before and closed by
// the close button stays.)
// Frees the name, zeroes the state and closes the current ImGui popup.
void vesk_gui_add_tag_popup_close();

// =================================================================================================
// Login (Vesk_Gui_Popups_Login.cpp)
// =================================================================================================

constexpr size_t VESK_GUI_PASSWORD_CAPACITY = 128;

// The popup stays open until the login succeeds or the user closes it: a login sent waits for the
// server's answer in it, a refusal is said in it, and a connection the server closed while the
// password was being typed is opened again under it with the typed text kept.
//   closed --the session asks for a password--> open
//   open --Login--> logging in (fields wiped) --asked again (a refusal said)--> open
//   open or logging in --connection closed while waiting--> reconnecting --asked again--> open
//   any --logged in--> closed;  any --close button--> closed, the connection dropped, no retry
struct Vesk_Gui_Login_Popup {
    std::array<char, VESK_GUI_PASSWORD_CAPACITY> password = {};
    std::array<char, VESK_GUI_PASSWORD_CAPACITY> confirmation = {};
    int64_t client_session_id = -1;  // the session the fields were typed for
    // The connection state seen by the last frame of the open popup.
    Vesk_Connection_State seen_state = Vesk_Connection_State::DISCONNECTED;
    bool is_logging_in = false;   // a login was sent and is not answered yet
    bool was_reconnected = false;  // the server closed the connection while the popup waited
};

// What one frame of the popup saw.
struct Vesk_Gui_Login_Frame {
    bool is_open = false;     // the popup is open after this frame's begin (its close button not used)
    bool wants_login = false;  // "Login", or Enter in a field
    int64_t session_id = -1;   // the current client's
    Vesk_Connection_State connection_state = Vesk_Connection_State::DISCONNECTED;
    Vesk_Login_State login_state = Vesk_Login_State::NONE;
    bool closed_by_user = false;  // its close button was used in this frame
    std::string_view refusal;     // the session's last login refusal
    bool server_is_silent = false;  // the connection was given up for the server's silence
};

// NONE: nothing to do. SENT: the login went out. CLOSED: logged in, the popup closes. ABANDONED:
// the user closed the popup before the login: the connection is dropped. RECONNECT: the server
// closed the connection while the popup waited: connect again at once.
enum class Vesk_Gui_Login_Outcome : uint8_t { NONE = 0, SENT = 1, CLOSED = 2, ABANDONED = 3, RECONNECT = 4 };

// Why the typed text cannot be sent: empty when it can (at least VESK_MIN_PASSWORD_LENGTH
// characters, and the confirmation the same bytes).
std::string_view vesk_gui_login_problem(std::string_view password, std::string_view confirmation);
bool vesk_gui_login_is_allowed(std::string_view password, std::string_view confirmation);
// The frame's decision; `send_login` gets the password when a login is sent. The fields are
// wiped after a login is sent and whenever the popup closes or finds another session current.
Vesk_Gui_Login_Outcome vesk_gui_login_popup_settle(Vesk_Gui_Login_Popup &popup, const Vesk_Gui_Login_Frame &frame,
                                                   const std::function<void(std::string_view)> &send_login);
// Why "Login" is disabled while the session does not wait for a password (logging in, connecting,
// not connected); `reconnect` is the status bar's countdown line, empty for none. Empty while the
// session waits for the password.
std::string vesk_gui_login_wait_text(const Vesk_Gui_Login_Popup &popup, const Vesk_Gui_Login_Frame &frame,
                                     std::string_view reconnect);
void vesk_gui_login_popup_wipe(Vesk_Gui_Login_Popup &popup);

// =================================================================================================
// Connections (Vesk_Gui_Popups_Login.cpp)
// =================================================================================================

// The add/edit form of one saved connection; at most one exists.
struct Vesk_Connections_Popup {
    std::string title;  // "Add Connection##connection_edit_popup" or "Edit ..."
    Vesk_Gui_Email_Field email;
    Vesk_Gui_Server_Field server;
    Vesk_Gui_Server_Name_Field server_name;
    Vesk_Gui_Host_Field host;
    Vesk_Gui_Port_Field port;
    int64_t connection_index = -1;  // negative: a new definition is added
};

// A definition from a form: host "localhost" and port "9000" where they are empty.
Vesk_Connection_Def vesk_gui_connection_def_from_form(std::string_view name, std::string_view host,
                                                      std::string_view port, std::string_view email);
// A definition's server text for the form: "host:port" when either is set, else empty.
std::string vesk_gui_connection_server_text(const Vesk_Connection_Def &def);
// The saved connections' combo (with New, Edit and Delete), or the email and server fields when none
// is saved; the selected connection fills the fields. True when the fields make a usable connection;
// else `problem` (when given) says why.
bool vesk_gui_connection_dropdown(Vesk_Gui *gui, Vesk_Gui_Email_Field &email, Vesk_Gui_Server_Field &server,
                                  Vesk_Gui_Server_Name_Field &server_name, Vesk_Gui_Host_Field &host,
                                  Vesk_Gui_Port_Field &port, float label_width, float input_width,
                                  std::string_view *problem = nullptr);
// Why the e-mail and server texts of a connection form cannot be used; empty when they can.
std::string_view vesk_gui_connection_form_problem(std::string_view email, std::string_view server);
// Draws the add/edit popup while its state exists; called from inside the window or popup that
// opened it.
void vesk_gui_connections_popup(Vesk_Gui *gui);
