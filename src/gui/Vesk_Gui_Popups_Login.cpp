// The "Login" popup (the password, and its confirmation when the server asks for a new one, sent
// to the session that asked; open until the login succeeds or the user gives up, saying why it
// cannot be sent, why the server refused, and what the connection is doing) and the connection
// popups ("Connect To Server", and the add/edit form of one saved connection drawn on top of
// whatever popup holds the connection combo), each saying why its button is disabled.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>
#include <memory>

#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Popups.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Status_Bar.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"

// =================================================================================================
// Login
// =================================================================================================

static Vesk_Gui_Login_Popup login_popup;
// The ids of the two fields: Dear ImGui keeps its own copy of the text being edited.
static ImGuiID login_field_ids[2] = {0, 0};

// Clears the two arrays and leaves the session id and flags alone, so it can run right after a
// login is sent without losing is_logging_in. The copy Dear ImGui holds of a field being edited is
// not reached from here; login_popup_wipe_imgui_copy clears that one.
void vesk_gui_login_popup_wipe(Vesk_Gui_Login_Popup &popup) {
    // Through a volatile pointer, so the stores are never dropped as dead.
    volatile char *p = popup.password.data();
    for (size_t i = 0; i < popup.password.size(); i++) p[i] = 0;
    p = popup.confirmation.data();
    for (size_t i = 0; i < popup.confirmation.size(); i++) p[i] = 0;
}

std::string_view vesk_gui_login_problem(std::string_view password, std::string_view confirmation) {
    // Length is judged before equality, so a password that is both short and unconfirmed is
    // reported as short. The size compared is in bytes.
    if ((int64_t)password.size() < VESK_MIN_PASSWORD_LENGTH)
        return password.empty() ? std::string_view("Type your password.")
                                : vesk_tprint("The password is too short: it needs at least % characters.",
                                              VESK_MIN_PASSWORD_LENGTH);
    if (password != confirmation) return "The passwords do not match: type the same password twice.";
    return {};
}

// Built on the problem text, so the rule that enables the button and the rule that lets a login
// out cannot drift apart.
bool vesk_gui_login_is_allowed(std::string_view password, std::string_view confirmation) {
    return vesk_gui_login_problem(password, confirmation).empty();
}

static std::string_view field_text(const std::array<char, VESK_GUI_PASSWORD_CAPACITY> &field) {
    // The length is bounded by the array, so a field without a zero byte gives all 128 bytes. The
    // view points into the field and reads zeros once the field is wiped.
    return std::string_view(field.data(), strnlen(field.data(), field.size()));
}

static bool login_frame_waits_for_password(const Vesk_Gui_Login_Frame &frame) {
    // AUTHENTICATING alone is not enough: until login_state leaves NONE the server has not asked,
    // and a password is not sent.
    return frame.connection_state == Vesk_Connection_State::AUTHENTICATING && frame.login_state != Vesk_Login_State::NONE;
}

// Nothing typed, nothing under way.
static void login_popup_reset(Vesk_Gui_Login_Popup &popup) {
    vesk_gui_login_popup_wipe(popup);
    // The session id is not touched; callers that switch sessions set it themselves. With the seen
    // state back at DISCONNECTED, a connection found closed in the next frame is not taken for one
    // that dropped while waiting.
    popup.seen_state = Vesk_Connection_State::DISCONNECTED;
    popup.is_logging_in = false;
    popup.was_reconnected = false;
}

// Decides one frame without any ImGui call; its effects are the changes to popup and the call to
// send_login, and the caller carries out the outcome. It must also run while the popup is closed,
// because that is when leftover text is wiped. The checks go from session to closed popup to
// connection state, and a login is considered last.
Vesk_Gui_Login_Outcome vesk_gui_login_popup_settle(Vesk_Gui_Login_Popup &popup, const Vesk_Gui_Login_Frame &frame,
                                                   const std::function<void(std::string_view)> &send_login) {
    using O = Vesk_Gui_Login_Outcome;
    using S = Vesk_Connection_State;
    // What was typed for one session is never shown to, or sent for, another.
    if (popup.client_session_id != frame.session_id) {
        login_popup_reset(popup);
        popup.client_session_id = frame.session_id;
    }
    bool waits = login_frame_waits_for_password(frame);
    if (!frame.is_open) {
        login_popup_reset(popup);
        // The close button gives up the login in every state but AUTHENTICATED, where there is no
        // login left to give up.
        if (frame.closed_by_user) return frame.connection_state != S::AUTHENTICATED ? O::ABANDONED : O::NONE;
        // A popup that is gone for another reason still gives up a connection that waits for a
        // password. In other states there is nothing to abandon.
        return waits ? O::ABANDONED : O::NONE;
    }
    // Read before it is overwritten, since the reconnect below needs the change between two
    // frames. AUTHENTICATING then DISCONNECTED gives RECONNECT; one frame later both are
    // DISCONNECTED and the result is NONE, so each drop asks for one reconnect.
    S seen = popup.seen_state;
    popup.seen_state = frame.connection_state;
    if (frame.connection_state == S::AUTHENTICATED) {
        login_popup_reset(popup);
        return O::CLOSED;
    }
    // Answered: asked again, or refused.
    if (waits || !frame.refusal.empty()) popup.is_logging_in = false;
    if (frame.connection_state == S::DISCONNECTED) {
        // No answer can come over a closed connection. Left set, the flag would make the wait text
        // say "Logging in..." instead of that the connection is gone.
        popup.is_logging_in = false;
        // The server stopped waiting for the login (it gives a login a minute): the connection is
        // made again under the popup. A refusal is not tried again unasked, and a server that went
        // silent is left to the countdown.
        if (seen != S::AUTHENTICATING || !frame.refusal.empty() || frame.server_is_silent) return O::NONE;
        // Keeps the notice on screen until a login is sent or the popup is reset. The fields are
        // not wiped on this path, so typed text survives the reconnect.
        popup.was_reconnected = true;
        return O::RECONNECT;
    }
    // Enter pressed while the server is not asking is dropped, not remembered for later.
    if (!waits || !frame.wants_login) return O::NONE;
    std::string_view password = field_text(popup.password);
    // When no confirmation is asked for, the password is compared with itself, which leaves the
    // length as the one rule that can fail.
    std::string_view confirmation =
        frame.login_state == Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD ? field_text(popup.confirmation) : password;
    // Enter in a field sets wants_login even while the button is disabled, so the text is judged
    // again before it is sent.
    if (!vesk_gui_login_is_allowed(password, confirmation)) return O::NONE;
    // Has to come before the wipe: password is a view into the field and would otherwise be a run
    // of zero bytes.
    send_login(password);
    vesk_gui_login_popup_wipe(popup);
    // Stays set until the server asks again, refuses, disconnects or accepts, or until the popup
    // is reset.
    popup.is_logging_in = true;
    popup.was_reconnected = false;
    return O::SENT;
}

// Uses just the connection and login states of the frame, so the popup may call it before is_open
// and wants_login are filled in.
std::string vesk_gui_login_wait_text(const Vesk_Gui_Login_Popup &popup, const Vesk_Gui_Login_Frame &frame,
                                     std::string_view reconnect) {
    if (login_frame_waits_for_password(frame)) return {};
    // Tested before the connection state: after a login is sent the state can still be
    // AUTHENTICATING with nothing asked, which would otherwise read as waiting for the server to
    // ask.
    if (popup.is_logging_in) return "Logging in...";
    switch (frame.connection_state) {
    case Vesk_Connection_State::DISCONNECTED:
        if (!reconnect.empty()) return vesk_print("Not connected to the server. %", reconnect);
        return "Not connected to the server. Close this window to give up the login.";
    case Vesk_Connection_State::CONNECTING: return "Connecting to the server...";
    case Vesk_Connection_State::AUTHENTICATING: return "Waiting for the server to ask for the password...";
    default: return {};
    }
}

// Dear ImGui's copy of a field being edited, wiped with the fields.
static void login_popup_wipe_imgui_copy() {
    ImGuiInputTextState &state = GImGui->InputTextState;
    // Dear ImGui has one text state for all input fields. The id check keeps this from erasing
    // what is being typed in some other field.
    if (state.ID == 0 || (state.ID != login_field_ids[0] && state.ID != login_field_ids[1])) return;
    // While a field is active, ImGui treats its own copy as the current text, so the field is
    // deactivated before that copy is cleared.
    if (ImGui::GetActiveID() == state.ID) ImGui::ClearActiveID();
    // Three buffers can hold the text: the wide characters being edited, their UTF-8 form, and the
    // text from before the edit, which Escape restores.
    if (!state.TextW.empty()) std::memset(state.TextW.Data, 0, (size_t)state.TextW.size_in_bytes());
    if (!state.TextA.empty()) std::memset(state.TextA.Data, 0, (size_t)state.TextA.size_in_bytes());
    if (!state.InitialTextA.empty()) std::memset(state.InitialTextA.Data, 0, (size_t)state.InitialTextA.size_in_bytes());
    // With no owner the cleared state is not picked up again by the password field, and a further
    // call returns at the first test.
    state.ID = 0;
}

static bool login_field(const char *id, const char *hint, std::array<char, VESK_GUI_PASSWORD_CAPACITY> &field,
                        ImGuiID &field_id) {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // EnterReturnsTrue makes the result mean that Enter was pressed, not that the text changed, so
    // it can serve directly as a wish to log in.
    bool entered = ImGui::InputTextWithHint(id, hint, field.data(), field.size(),
                                            ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    // Must follow the input directly, as ImGui reports the id of the last item.
    // login_popup_wipe_imgui_copy recognises the fields by these ids.
    field_id = ImGui::GetItemID();
    // The length only: a password never reaches the frame description.
    vesk_gui_test_item(id, vesk_tprint("% characters", strnlen(field.data(), field.size())));
    return entered;
}

// Each call copies the session's status into a frame, draws the popup if it is open, lets
// vesk_gui_login_popup_settle decide, and then acts on the outcome. Call it on every frame: the
// closed path is what wipes the fields and drops an abandoned connection.
void vesk_gui_login_popup(Vesk_Gui_Session *session) {
    if (!session) {
        // Without a session there is nobody to send a password to, so typed text is not kept.
        vesk_gui_login_popup_wipe(login_popup);
        return;
    }
    const Vesk_Client_Status &status = session->status;
    Vesk_Gui_Login_Frame frame;
    frame.session_id = status.session_id;
    frame.connection_state = status.connection_state;
    frame.login_state = status.login_state;
    frame.refusal = status.login_refusal;
    frame.server_is_silent = status.server_is_silent;
    auto send = [&](std::string_view password) { vesk_gui_session_login(*session, password); };
    // NONE, SENT and CLOSED need nothing from the session here; for SENT the login has already
    // gone out through send.
    auto act = [&](Vesk_Gui_Login_Outcome outcome) {
        if (outcome == Vesk_Gui_Login_Outcome::ABANDONED) vesk_gui_session_abandon_login(*session);
        if (outcome == Vesk_Gui_Login_Outcome::RECONNECT) vesk_gui_session_connect(*session);
    };
    bool open = true;  // cleared by the close button
    float s = gui_style.font_scale;
    // As wide as the connection forms, as high as its lines: a refusal or a notice makes it grow.
    ImGui::SetNextWindowSizeConstraints(ImVec2(500 * s, 0), ImVec2(500 * s, FLT_MAX));
    if (ImGui::BeginPopupModal("Login", &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
        // A popup first drawn for this session shows empty fields.
        if (login_popup.client_session_id != status.session_id) {
            // vesk_gui_login_popup_settle makes the same check, but after the fields are drawn.
            // Without this one the other session's text would be in them for a frame.
            login_popup_reset(login_popup);
            login_popup.client_session_id = status.session_id;
        }
        ImGui::TextUnformatted("Connection");
        ImGui::SameLine(130 * s);
        std::string_view connection = vesk_tprint("%|%:%", status.email, status.host, status.port);
        ImGui::TextUnformatted(connection.data(), connection.data() + connection.size());
        vesk_gui_test_item("login-connection", connection);
        bool confirms = status.login_state == Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD;
        // The result is combined below with |=, which does not short-circuit, so Enter in the
        // first field does not keep the confirmation field or the button from being drawn in that
        // frame.
        bool wants_login = login_field("##password", "Password", login_popup.password, login_field_ids[0]);
        if (confirms)
            wants_login |= login_field("##password-confirm", "Confirm Password", login_popup.confirmation, login_field_ids[1]);
        ImGui::Spacing();
        if (!status.login_refusal.empty()) {
            vesk_gui_error_text(status.login_refusal);
            vesk_gui_test_item("login-refusal", status.login_refusal);
        }
        if (login_popup.was_reconnected)
            vesk_gui_form_reason("login-notice",
                                 "The server stopped waiting for the password and closed the connection; it was "
                                 "opened again and what you typed is kept.");
        vesk_gui_form_reason("login-hint", vesk_tprint("Password requires at least % characters", VESK_MIN_PASSWORD_LENGTH));
        ImGui::Spacing();
        std::string_view password = field_text(login_popup.password);
        std::string_view problem =
            vesk_gui_login_problem(password, confirms ? field_text(login_popup.confirmation) : password);
        // Asked before the frame is settled, so the text follows the is_logging_in left by the
        // previous frame.
        std::string wait = vesk_gui_login_wait_text(login_popup, frame,
                                                    vesk_gui_status_reconnect_talloc(status, vesk_app_clock_now()));
        // The text and the connection must both be ready. Where both stand in the way, the reason
        // beside the button is the connection's, since typing cannot help until the server asks.
        ImGui::BeginDisabled(!problem.empty() || !wait.empty());
        wants_login |= vesk_gui_button("Login");
        ImGui::EndDisabled();
        // Why it cannot be pressed, beside it.
        std::string_view reason = !wait.empty() ? std::string_view(wait) : problem;
        if (!reason.empty()) {
            ImGui::SameLine();
            vesk_gui_form_reason("login-reason", reason);
        }

        frame.is_open = true;
        frame.wants_login = wants_login;
        // Settled after the fields are drawn, so a password finished with Enter in this frame is
        // judged and sent with its last character.
        Vesk_Gui_Login_Outcome outcome = vesk_gui_login_popup_settle(login_popup, frame, send);
        act(outcome);
        // Settling wiped the arrays alone. An active field would still hold the sent password in
        // ImGui's copy and could write it back.
        if (outcome == Vesk_Gui_Login_Outcome::SENT) login_popup_wipe_imgui_copy();
        if (outcome == Vesk_Gui_Login_Outcome::CLOSED) {
            login_popup_wipe_imgui_copy();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
        return;
    }
    // Reached on every frame without an open popup, including the one in which the close button is
    // clicked, as BeginPopupModal then returns false.
    frame.is_open = false;
    // open starts as true on each call, so it is false here just for the frame of the click, and
    // the abandonment is reported once.
    frame.closed_by_user = !open;
    act(vesk_gui_login_popup_settle(login_popup, frame, send));
    login_popup_wipe_imgui_copy();
}

// =================================================================================================
// Connections
// =================================================================================================

static std::unique_ptr<Vesk_Connections_Popup> connections_popup;

Vesk_Connection_Def vesk_gui_connection_def_from_form(std::string_view name, std::string_view host,
                                                      std::string_view port, std::string_view email) {
    Vesk_Connection_Def def;
    def.name = name;
    // Host and port are defaulted separately: host "depot" with no port becomes depot and 9000,
    // while an empty host with port "9100" becomes localhost and 9100.
    def.host = host.empty() ? std::string_view("localhost") : host;
    def.port = port.empty() ? std::string_view("9000") : port;
    def.email = email;
    return def;
}

std::string vesk_gui_connection_server_text(const Vesk_Connection_Def &def) {
    if (def.host.empty() && def.port.empty()) return {};
    // The colon stays when one side is missing: a host "depot" without a port gives "depot:", and
    // a port 9000 without a host gives ":9000".
    return vesk_print("%:%", def.host, def.port);
}

// A negative index opens an empty form for a new definition; any other index opens the form filled
// from that definition. A call while a form exists is ignored, so text being edited there is not
// lost.
void vesk_gui_connections_popup_open(Vesk_Gui *gui, int64_t connection_index) {
    if (connections_popup) return;
    connections_popup = std::make_unique<Vesk_Connections_Popup>();
    Vesk_Connections_Popup &popup = *connections_popup;
    std::string_view word = "Add";
    // A negative index is kept from vesk_gui_get_connection_def, because -1 is how the code below
    // asks it for the selected connection. An add would otherwise start from that connection.
    const Vesk_Connection_Def *def = connection_index >= 0 ? vesk_gui_get_connection_def(gui, connection_index) : nullptr;
    if (def) {
        // Each copy is cut at a character boundary where it does not fit its field.
        vesk_gui_field_set(popup.server_name, def->name);
        vesk_gui_field_set(popup.server, vesk_gui_connection_server_text(*def));
        vesk_gui_field_set(popup.email, def->email);
        popup.connection_index = connection_index;
        word = "Edit";
    } else {
        // An index for which no definition was found becomes -1, so the form adds a new one
        // instead of writing to a missing entry.
        popup.connection_index = connection_index < 0 ? connection_index : -1;
    }
    // ImGui shows the part before "##" and builds the id from the whole string. The title is
    // stored because opening, drawing and the later open check must all use the same one.
    popup.title = vesk_print("% Connection##connection_edit_popup", word);
    ImGui::OpenPopup(popup.title.c_str());
}

void vesk_gui_connections_popup(Vesk_Gui *gui) {
    if (!connections_popup) return;
    Vesk_Connections_Popup &popup = *connections_popup;
    float s = gui_style.font_scale;
    ImGui::SetNextWindowSize(ImVec2(500 * s, 0), ImGuiCond_Once);
    bool open = true;
    if (ImGui::BeginPopupModal(popup.title.c_str(), &open)) {
        float label_width = 100 * s;
        float field_width = ImGui::GetContentRegionAvail().x - label_width;
        bool email_valid = vesk_gui_email_input(popup.email, label_width, field_width);
        bool server_valid =
            vesk_gui_server_input(popup.server, popup.server_name, popup.host, popup.port, label_width, field_width);
        bool is_adding = popup.connection_index < 0;
        ImGui::BeginDisabled(!email_valid || !server_valid);
        bool pressed = ImGui::Button(is_adding ? "Add" : "Edit", ImVec2(60 * s, 0));
        vesk_gui_test_item(is_adding ? "Add" : "Edit");
        ImGui::EndDisabled();
        // The button gives no explanation while it is disabled, so the first problem of the two
        // texts is shown under it.
        if (!email_valid || !server_valid)
            vesk_gui_form_reason("connection-reason", vesk_gui_connection_form_problem(to_string_noalloc(popup.email),
                                                                                       to_string_noalloc(popup.server)));
        if (pressed) {
            Vesk_Connection_Def def =
                vesk_gui_connection_def_from_form(to_string_noalloc(popup.server_name), to_string_noalloc(popup.host),
                                                  to_string_noalloc(popup.port), to_string_noalloc(popup.email));
            if (is_adding) {
                // The size before the push is the index of the new entry: with 2 saved connections
                // the new one is number 2 and becomes the selected one.
                gui->current_connection_index = (int64_t)gui->connection_defs.size();
                gui->connection_defs.push_back(std::move(def));
            } else if (popup.connection_index < (int64_t)gui->connection_defs.size()) {
                // The index is compared with the current list size first. If the list has become
                // too short since the form opened, nothing is stored and the form just closes.
                gui->connection_defs[(size_t)popup.connection_index] = std::move(def);
                gui->current_connection_index = popup.connection_index;
            }
            ImGui::CloseCurrentPopup();
            open = false;
        }
        ImGui::EndPopup();
    }
    // Covers the close button, a finished form and a popup that ImGui closed by itself. It comes
    // last because the reset destroys the title used above, and until it happens no other form can
    // be opened.
    if (!open || !ImGui::IsPopupOpen(popup.title.c_str())) connections_popup.reset();
}

std::string_view vesk_gui_connection_form_problem(std::string_view email, std::string_view server) {
    std::string_view problem = vesk_gui_email_problem(email);
    // The e-mail is judged first, so the server's problem is named once the e-mail has none.
    return problem.empty() ? vesk_gui_server_problem(server) : problem;
}

// Has two shapes: with no saved connection it draws the input fields and judges them; otherwise it
// draws the combo and copies the selected definition into the fields. The add/edit form is just
// opened here; the caller has to draw it with vesk_gui_connections_popup in the same window.
bool vesk_gui_connection_dropdown(Vesk_Gui *gui, Vesk_Gui_Email_Field &email, Vesk_Gui_Server_Field &server,
                                  Vesk_Gui_Server_Name_Field &server_name, Vesk_Gui_Host_Field &host,
                                  Vesk_Gui_Port_Field &port, float label_width, float input_width,
                                  std::string_view *problem) {
    // Cleared first, so a caller that keeps the view from frame to frame does not show an old
    // reason.
    if (problem) *problem = {};
    if (gui->connection_defs.empty()) {
        ImGui::TextUnformatted("Connection");
        vesk_gui_test_item("Connection", "Connection");
        // Each input is called in its own statement, since joining the two calls with && would
        // leave the server fields undrawn while the e-mail is invalid.
        bool email_valid = vesk_gui_email_input(email, label_width, input_width);
        bool server_valid = vesk_gui_server_input(server, server_name, host, port, label_width, input_width);
        if (problem && !(email_valid && server_valid))
            *problem = vesk_gui_connection_form_problem(to_string_noalloc(email), to_string_noalloc(server));
        return email_valid && server_valid;
    }
    vesk_gui_field_label("Connection", label_width);
    ImGui::SetNextItemWidth(input_width);
    std::string preview(vesk_gui_get_connection_def_str_talloc(gui, -1));
    // Remembered until the combo has ended. ImGui forms a popup's id from the window it is opened
    // in, so opening the form inside the list would tie it to the list and not to the window that
    // draws it.
    bool wants_new = false, wants_edit = false;
    bool is_open = ImGui::BeginCombo("##connection", preview.c_str());
    vesk_gui_test_item("##connection", preview);
    if (is_open) {
        for (size_t i = 0; i < gui->connection_defs.size(); i++) {
            // Labels are data (names and hosts): shown with an id of the entry's number.
            std::string_view label = vesk_gui_get_connection_def_str_talloc(gui, (int64_t)i);
            ImGui::PushID((int)i);
            // Changes the selection alone; the fields follow once a frame finds the combo closed.
            if (ImGui::Selectable(std::string(label).c_str(), false)) gui->current_connection_index = (int64_t)i;
            vesk_gui_test_item(vesk_tprint("connection-%", (int64_t)i), label);
            ImGui::PopID();
        }
        ImGui::Separator();
        if (ImGui::Selectable("New Connection...")) wants_new = true;
        vesk_gui_test_item("New Connection...");
        // Edit and Delete both need a selected connection and share this disabled block.
        ImGui::BeginDisabled(gui->current_connection_index < 0);
        if (ImGui::Selectable("Edit Connection...")) wants_edit = true;
        vesk_gui_test_item("Edit Connection...");
        bool wants_delete = ImGui::Selectable("Delete Connection");
        vesk_gui_test_item("Delete Connection");
        if (wants_delete && gui->current_connection_index >= 0 &&
            gui->current_connection_index < (int64_t)gui->connection_defs.size()) {
            gui->connection_defs.erase(gui->connection_defs.begin() + gui->current_connection_index);
            // The index stays, so the entry after the deleted one becomes selected. At the end of
            // the list it steps back: deleting entry 2 of 3 leaves 1 selected, and deleting the
            // last remaining entry leaves -1, after which the next frame shows the input fields.
            if (gui->current_connection_index >= (int64_t)gui->connection_defs.size())
                gui->current_connection_index = (int64_t)gui->connection_defs.size() - 1;
        }
        ImGui::EndDisabled();
        ImGui::EndCombo();
    } else if (const Vesk_Connection_Def *def = vesk_gui_get_connection_def(gui, -1)) {
        // Runs on every frame in which the combo is closed, so the fields keep matching the
        // selected definition.
        vesk_gui_field_set(email, def->email);
        vesk_gui_field_set(server_name, def->name);
        vesk_gui_field_set(host, def->host);
        vesk_gui_field_set(port, def->port);
    }
    if (wants_new) vesk_gui_connections_popup_open(gui, -1);
    if (wants_edit) vesk_gui_connections_popup_open(gui, gui->current_connection_index);
    return true;
}

// The form's fields live for the whole run and keep their text between openings.
struct Connect_Form {
    Vesk_Gui_Email_Field email;
    Vesk_Gui_Server_Field server;
    Vesk_Gui_Server_Name_Field server_name;
    Vesk_Gui_Host_Field host;
    Vesk_Gui_Port_Field port;
};
static Connect_Form connect_form;

// Draws the connection choice and, on "Connect", stores the settings in the session's workspace
// before connecting with them. Returning early for a closed popup is fine because the shared style
// has not been changed by then.
void vesk_gui_connect_to_server_popup(Vesk_Gui *gui, Vesk_Gui_Session *session) {
    float s = gui_style.font_scale;
    ImGui::SetNextWindowSize(ImVec2(500 * s, 0), ImGuiCond_Appearing);
    bool open = true;
    if (!ImGui::BeginPopupModal("Connect To Server", &open, ImGuiWindowFlags_NoSavedSettings)) return;
    // gui_style is shared by the whole interface, so the widths set for this form are put back at
    // the end. A new return between here and there would leak them into other windows.
    float previous_label_width = gui_style.label_width, previous_field_width = gui_style.field_width;
    gui_style.label_width = 150 * s;
    gui_style.field_width = ImGui::GetContentRegionAvail().x - gui_style.label_width;
    std::string_view problem;
    bool usable = vesk_gui_connection_dropdown(gui, connect_form.email, connect_form.server, connect_form.server_name,
                                               connect_form.host, connect_form.port, gui_style.label_width,
                                               gui_style.field_width, &problem);
    ImGui::Spacing();
    // A connection belongs to a session, so usable fields are not enough when none is open.
    ImGui::BeginDisabled(!usable || !session);
    bool connect = vesk_gui_button("Connect");
    ImGui::EndDisabled();
    // Replaces a problem with the fields, since correcting them would not enable the button
    // without a workspace.
    if (!session) problem = "Open a workspace first: the connection is the workspace's.";
    vesk_gui_form_reason("connect-reason", problem);
    if (connect && usable && session) {
        Vesk_Connection_Def def;
        // A selected saved connection is used as it is. Typed fields count when there is none, and
        // they are then saved and selected, so the next opening shows them in the combo.
        if (const Vesk_Connection_Def *selected = vesk_gui_get_connection_def(gui, -1)) {
            def = *selected;
        } else {
            def = vesk_gui_connection_def_from_form(
                to_string_noalloc(connect_form.server_name), to_string_noalloc(connect_form.host),
                to_string_noalloc(connect_form.port), to_string_noalloc(connect_form.email));
            gui->current_connection_index = (int64_t)gui->connection_defs.size();
            gui->connection_defs.push_back(def);
        }
        // A failure to save is logged and does not stop the attempt to connect.
        if (!vesk_gui_session_set_connection(*session, def.host, def.port, def.email))
            vesk_log(Vesk_Log_Level::ERROR, "Failed to save the connection settings of the workspace %",
                     session->status.workspace_path);
        vesk_gui_session_connect(*session);
        open = false;
    }
    // Drawn inside this popup because the form was opened from here: it stacks on top, and its id
    // resolves in the same window.
    vesk_gui_connections_popup(gui);
    if (!open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    gui_style.label_width = previous_label_width;
    gui_style.field_width = previous_field_width;
}
