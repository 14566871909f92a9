// The Users window: the users of the current session's server as its replica holds them, a form
// that adds a user or edits one, and a context menu per user (edit, reset the password, copy).
// There is one window for the whole GUI; its form belongs to the session it was filled from, so a
// switch to another workspace resets it and nothing filled from one server is sent to another.
//
// States of the upper part (`mode`):
//   NONE --"Add"--> ADD;  any --context menu "Edit ..."--> EDIT
//   ADD or EDIT --"Cancel", the own user gone from the replica, or a session change--> NONE
// A queued request keeps the mode; while it runs the window is busy (form disabled). When it ends
// the admin log is synced once; an Add or Edit done empties the form (mode NONE), a refusal keeps
// it as it was, with the refusal's sentence under it.
#include <imgui.h>

#include <array>
#include <cstring>

#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Request.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_User.h"

// Draws the window from one heap record that exists just while the window is open; its form,
// selection, running request and pending question all live there. Each frame first matches the
// record to the session, polls the request and finds the own role, and only then draws the form,
// the table, the context menu and the question. The form works on copies of a user's values, while
// the table and the menu read the replica directly. Changes go out as requests queued at the
// client, and the outcome of an add or edit is seen by the poll of a later frame.
enum class Vesk_Gui_Users_Window_Mode : uint64_t { NONE = 0, ADD = 1, EDIT = 2 };

// Counts the terminating zero, so an input field takes up to 127 bytes.
constexpr int64_t USERS_TEXT_BUFFER_SIZE = 128;

struct Vesk_Gui_Users_Window {
    int64_t client_session_id = -1;  // the session the form and selection belong to
    Vesk_Gui_Users_Window_Mode mode = Vesk_Gui_Users_Window_Mode::NONE;
    uint32_t user_id = 0;  // the form's id: 0 while adding
    Vesk_User_Role role = Vesk_User_Role::NORMAL;
    std::array<char, USERS_TEXT_BUFFER_SIZE> email = {};
    std::array<char, USERS_TEXT_BUFFER_SIZE> username = {};
    // A stored text too long for its buffer: shown read-only and sent back unchanged.
    std::string email_kept;
    std::string username_kept;
    // While set, the user name follows the email and its field is disabled.
    bool auto_fill_username = false;
    // The highlighted row and the user the context menu works on. An id and not a position, so it
    // holds when the replica's list changes.
    uint32_t selected_user_id = 0;
    // The running or last add or edit; a password reset is not tracked here.
    Vesk_Gui_Request request;
    std::string confirm_text;  // the reset-password question while its modal is open
    // Fixed when the question is put, so that the answer applies to the user the question names.
    uint32_t confirm_user_id = 0;
    // Carries the wish to open the question from the menu to the window's own scope. Opened inside
    // the menu, the popup would get an id below the menu's and the question would not be found
    // under its name.
    bool wants_confirm_open = false;
};

static Vesk_Gui_Users_Window *users_window = nullptr;

// With the window open already this does nothing, so a half-filled form survives a second call.
void vesk_gui_users_window_open(Vesk_Gui_Session &) {
    if (!users_window) users_window = new Vesk_Gui_Users_Window();
}

// Replaces the whole record: besides the form, the selection, the request's state and an open
// question go as well.
static void users_window_reset(Vesk_Gui_Users_Window *w, int64_t client_session_id) {
    *w = Vesk_Gui_Users_Window();
    w->client_session_id = client_session_id;
}

// A kept text wins over the buffer, so whoever fills the buffer with a new value has to empty the
// kept one. The view points into the record and ends with the next change of it.
static std::string_view form_email(const Vesk_Gui_Users_Window *w) {
    return w->email_kept.empty() ? std::string_view(w->email.data()) : std::string_view(w->email_kept);
}

static std::string_view form_username(const Vesk_Gui_Users_Window *w) {
    return w->username_kept.empty() ? std::string_view(w->username.data()) : std::string_view(w->username_kept);
}

// Copies the texts into strings of their own, so the result does not depend on later edits or a
// reset of the form.
static Vesk_User_Data form_user_data(const Vesk_Gui_Users_Window *w) {
    Vesk_User_Data data;
    data.id = w->user_id;
    data.role = w->role;
    data.email = std::string(form_email(w));
    data.username = std::string(form_username(w));
    return data;
}

static bool form_is_valid(const Vesk_Gui_Users_Window *w) {
    return !form_username(w).empty() && vesk_gui_is_valid_email_text(form_email(w));
}

// Why the form's action is disabled, under it; nothing while it may be sent.
static void users_form_reason(const Vesk_Gui_Users_Window *w, bool connected, bool has_changes = true) {
    // Only the first reason that applies is shown, in the order connection, email, user name,
    // changes. Offline with an empty form, the user reads only about the connection.
    std::string_view reason;
    if (!connected) reason = "Not connected to the server.";
    else reason = vesk_gui_email_problem(form_email(w));
    if (reason.empty() && form_username(w).empty()) reason = "The user needs a user name.";
    if (reason.empty() && !has_changes) reason = "Nothing was changed.";
    vesk_gui_form_reason("users-form-reason", reason);
}

static std::string_view text_before_at(std::string_view email) {
    if (!vesk_gui_is_valid_email_text(email)) return {};
    return email.substr(0, email.find('@'));
}

// One text row of the form: an input over the buffer, or the kept text read-only with a note.
static void form_text_row(const char *label, const char *id, std::array<char, USERS_TEXT_BUFFER_SIZE> &buffer,
                          const std::string &kept, float label_w, float input_w) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(label_w);
    if (!kept.empty()) {
        ImGui::TextUnformatted(kept.data(), kept.data() + kept.size());
        vesk_gui_test_item(id, kept);
        ImGui::SameLine();
        vesk_gui_note_text("(too long to edit here)");
        return;
    }
    ImGui::SetNextItemWidth(input_w);
    ImGui::InputText(id, buffer.data(), buffer.size());
    vesk_gui_test_item(id, buffer.data());
}

// Draws the input rows and writes the edits straight into the record; the buttons are left to the
// caller, as they differ between adding and editing. `own_role` only limits which roles can be
// chosen.
static void users_form(Vesk_Gui_Users_Window *w, Vesk_User_Role own_role) {
    // A scale not set yet counts as 1, as widths of 0 would otherwise follow. At 1.5 the label
    // column is 180 * 1.5 = 270 wide.
    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    float avail = ImGui::GetContentRegionAvail().x;
    float label_w = 180 * s;
    // It has to be a copy: form_email returns a view into the buffer that the email row edits
    // next. The user name therefore follows the typing one frame later.
    std::string email_before(form_email(w));  // the rule judges the text from before this frame's edit

    form_text_row("Email", "##email", w->email, w->email_kept, label_w, avail - label_w);
    // A kept user name is left alone, since form_username would go on returning it whatever the
    // buffer held.
    if (w->auto_fill_username && w->username_kept.empty())
        vesk_gui_buffer_set(w->username.data(), (int64_t)w->username.size(), text_before_at(email_before));
    ImGui::BeginDisabled(w->auto_fill_username);
    form_text_row("Username", "##username", w->username, w->username_kept, label_w, avail - label_w - 40 * s);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(40 * s);
    ImGui::Checkbox("##auto-fill-username", &w->auto_fill_username);
    vesk_gui_test_item("##auto-fill-username", w->auto_fill_username ? "on" : "off");
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Auto fill username from email");

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Role");
    ImGui::SameLine(label_w);
    ImGui::SetNextItemWidth(avail - label_w);
    bool combo_open = ImGui::BeginCombo("##role", vesk_tprint_cstr("%", vesk_user_role_tprint(w->role)));
    vesk_gui_test_item("##role", vesk_user_role_tprint(w->role));
    if (combo_open) {
        // Counts on the roles being numbered from 0 without gaps and on INACTIVE being the last; a
        // role placed after it would not be offered.
        for (uint8_t value = 0; value <= (uint8_t)Vesk_User_Role::INACTIVE; value++) {
            Vesk_User_Role role = (Vesk_User_Role)value;
            // A role the own user may not give is listed but disabled, and the tooltip tells why.
            bool allowed = vesk_gui_role_can_set(own_role, role);
            std::string_view name = vesk_user_role_tprint(role);
            ImGui::BeginDisabled(!allowed);
            if (ImGui::Selectable(vesk_tprint_cstr("%", name), false)) w->role = role;
            vesk_gui_test_item(vesk_tprint("role-%", name), name);
            ImGui::EndDisabled();
            if (!allowed && gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Not enough permissions to set this role");
        }
        ImGui::EndCombo();
    }
}

// Copies a replica user into the edit form.
static void users_window_edit(Vesk_Gui_Users_Window *w, const Vesk_User_Data &user) {
    // Takes values and no pointer, so the form stays as it is when the replica changes under it.
    w->user_id = user.id;
    w->role = user.role;
    w->email_kept.clear();
    w->username_kept.clear();
    // A text that does not fit is kept whole and its buffer emptied. A stored email of 200 bytes
    // thus goes back as 200 bytes, not cut to the buffer's length.
    if (!vesk_gui_buffer_set(w->email.data(), (int64_t)w->email.size(), user.email)) {
        w->email_kept = user.email;
        w->email[0] = 0;
    }
    if (!vesk_gui_buffer_set(w->username.data(), (int64_t)w->username.size(), user.username)) {
        w->username_kept = user.username;
        w->username[0] = 0;
    }
    // Left on, the next frame would overwrite the stored user name with the first part of the
    // email.
    w->auto_fill_username = false;
    // Drops the outcome of an earlier request, so that its failure line does not appear under this
    // user's form.
    vesk_gui_request_clear(w->request);
    w->mode = Vesk_Gui_Users_Window_Mode::EDIT;
}

// Has to run in the same window scope as users_table, which opens the popup by this name. Edit and
// reset need a connection, a sufficient role and no running request; copying works without these.
static void users_context_menu(Vesk_Gui_Users_Window *w, const Vesk_Gui_Session &session, Vesk_User_Role own_role,
                               bool busy) {
    if (!ImGui::BeginPopup("user-context-menu")) return;
    // Looked up again each frame by id. If the user leaves the replica while the menu is open, the
    // menu goes on without entries instead of using an old pointer.
    const Vesk_User *user = vesk_user_db_get(*session.user_db, w->selected_user_id);
    if (user) {
        bool connected = vesk_gui_session_is_online(session);
        bool can_edit = !busy && connected && vesk_gui_role_can_edit_user(own_role, user->data.role);
        std::string_view tag = user->data.id == 0 ? std::string_view("[user:unkown]") : vesk_tprint("[user:%]", user->data.id);
        ImGui::BeginDisabled(!can_edit);
        // ImGui builds the id only from the part after "###", so it stays the same whichever user
        // the visible text names.
        if (ImGui::MenuItem(vesk_tprint_cstr("Edit %...###edit-user", tag))) users_window_edit(w, user->data);
        vesk_gui_test_item("edit-user", vesk_tprint("Edit %...", tag));
        ImGui::Separator();
        bool reset = ImGui::MenuItem("Reset Password");
        vesk_gui_test_item("Reset Password");
        ImGui::EndDisabled();
        if (!can_edit && !busy && gui_is_item_hovered_for_tooltip())
            gui_set_tooltip(connected ? "Not enough permissions to edit this user"
                                      : "Cannot edit users while not authenticated");
        // Nothing is sent here: the text, the user and the wish to open are stored, and the window
        // function asks the question. A user without a user name is named by the email.
        if (reset) {
            w->confirm_user_id = user->data.id;
            w->wants_confirm_open = true;
            w->confirm_text = vesk_print("Reset the password of % [%]?\nThe current password stops working; the user "
                                         "sets a new one at the next login.",
                                         user->data.username.empty() ? user->data.email : user->data.username, user->data.id);
        }
        ImGui::Separator();
        if (ImGui::BeginMenu("Copy")) {
            if (ImGui::MenuItem("Id")) ImGui::SetClipboardText(vesk_tprint_cstr("%", user->data.id));
            if (ImGui::MenuItem("Email")) ImGui::SetClipboardText(vesk_tprint_cstr("%", user->data.email));
            if (ImGui::MenuItem("Username")) ImGui::SetClipboardText(vesk_tprint_cstr("%", user->data.username));
            ImGui::EndMenu();
        }
        vesk_gui_test_item("Copy");
    }
    ImGui::EndPopup();
}

// Lies outside the window's disabled block, so it checks `busy` itself: during a request the list
// can be read, but clicks neither move the selection nor open the menu.
static void users_table(Vesk_Gui_Users_Window *w, const Vesk_Gui_Session &session, bool busy) {
    bool open_menu = false;
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Borders;
    if (ImGui::BeginTable("project-table", 4, flags)) {
        ImGui::TableSetupColumn("ID", ImGuiTableColumnFlags_WidthFixed, 100);
        ImGui::TableSetupColumn("Email", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Username", ImGuiTableColumnFlags_WidthFixed, 100);
        ImGui::TableSetupColumn("Role", ImGuiTableColumnFlags_WidthFixed, 100);
        ImGui::TableHeadersRow();
        for (const Vesk_User &user : session.user_db->users) {
            // Ids keep the rows apart for ImGui even when rows are added or removed above them.
            ImGui::PushID((int)user.data.id);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The first cell's selectable spans all columns, so a click anywhere in the row counts
            // and the other cells need only text.
            bool clicked = ImGui::Selectable(vesk_tprint_cstr("%", user.data.id), user.data.id == w->selected_user_id,
                                             ImGuiSelectableFlags_SpanAllColumns);
            vesk_gui_test_item(vesk_tprint("user-row-%", user.data.id),
                               vesk_tprint("%|%|%", user.data.email, user.data.username, vesk_user_role_tprint(user.data.role)));
            if (clicked && !busy) w->selected_user_id = user.data.id;
            if (!busy && ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)) {
                w->selected_user_id = user.data.id;
                open_menu = true;
            }
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(user.data.email.data(), user.data.email.data() + user.data.email.size());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(user.data.username.data(), user.data.username.data() + user.data.username.size());
            ImGui::TableNextColumn();
            std::string_view role = vesk_user_role_tprint(user.data.role);
            ImGui::TextUnformatted(role.data(), role.data() + role.size());
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Opened after the table and outside the rows' PushID, so that its id equals the one
    // users_context_menu begins.
    if (open_menu) ImGui::OpenPopup("user-context-menu");
}

void vesk_gui_users_window(Vesk_Gui *, Vesk_Gui_Session &session) {
    Vesk_Gui_Users_Window *w = users_window;
    if (!w) return;
    // Comes before the poll, so that a request started in one session is not polled with another
    // session's client.
    if (w->client_session_id != session.status.session_id) users_window_reset(w, session.status.session_id);

    vesk_gui_request_poll(w->request, session.client);
    // Read after the poll, so the frame in which a request ends already draws an enabled form.
    bool busy = vesk_gui_request_is_pending(w->request);
    if (w->request.has_just_ended) {
        // Runs for a refusal as well as for a success.
        vesk_client_queue_admin_log_sync(session.client, true, {}, "", 0);
        // Done: the form's work is over and it empties; a refusal keeps it to be corrected.
        if (w->request.state == Vesk_Gui_Request_State::DONE) users_window_reset(w, session.status.session_id);
    }

    bool own_found = false;
    Vesk_User_Role own_role = vesk_gui_session_own_role(session, &own_found);
    // Without the own user there is no role to judge permissions by, so an open form is left.
    if (!own_found) w->mode = Vesk_Gui_Users_Window_Mode::NONE;
    bool connected = vesk_gui_session_is_online(session);

    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    ImGui::SetNextWindowSize(ImVec2(600 * s, 300 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin("Users", &open, ImGuiWindowFlags_NoCollapse)) {
        // Covers the whole form during a request. ImGui's disabled blocks add up, so the inner
        // ones below can disable more but cannot enable anything again.
        ImGui::BeginDisabled(busy);
        switch (w->mode) {
        case Vesk_Gui_Users_Window_Mode::NONE: {
            bool can_add = connected && vesk_gui_role_can_add_users(own_role);
            ImGui::BeginDisabled(!can_add);
            if (vesk_gui_button("Add")) {
                w->user_id = 0;
                // A new user has no stored text, and a kept one from an earlier edit would win
                // over what is typed.
                w->email_kept.clear();
                w->username_kept.clear();
                w->auto_fill_username = true;
                vesk_gui_request_clear(w->request);
                w->mode = Vesk_Gui_Users_Window_Mode::ADD;
            }
            ImGui::EndDisabled();
            if (!can_add && gui_is_item_hovered_for_tooltip())
                gui_set_tooltip(connected ? "Not enough permissions to add users" : "Cannot add users while not authenticated");
            break;
        }
        case Vesk_Gui_Users_Window_Mode::ADD: {
            ImGui::TextUnformatted("New User");
            users_form(w, own_role);
            if (vesk_gui_button("Cancel")) w->mode = Vesk_Gui_Users_Window_Mode::NONE;
            ImGui::SameLine();
            ImGui::BeginDisabled(!form_is_valid(w) || !connected);
            // The click is only noted here and handled after the disabled block and the reason
            // line, so that the layout is finished before a request starts.
            bool add = vesk_gui_button("Add");
            ImGui::EndDisabled();
            users_form_reason(w, connected);
            // The mode stays ADD; the window turns busy with the next frame's poll, and the
            // outcome decides whether the form empties.
            if (add)
                vesk_gui_request_start(w->request, session.client, vesk_client_queue_user_add(session.client, form_user_data(w)),
                                       "The user could not be added.");
            vesk_gui_request_failure_line(w->request);
            break;
        }
        case Vesk_Gui_Users_Window_Mode::EDIT: {
            ImGui::TextUnformatted(vesk_tprint_cstr("Edit User %", w->user_id));
            users_form(w, own_role);
            // Null once the user is gone from the replica. Then nothing counts as changed and the
            // button is disabled, while Cancel still works.
            const Vesk_User *stored = vesk_user_db_get(*session.user_db, w->user_id);
            bool has_changes = stored && (stored->data.email != form_email(w) || stored->data.username != form_username(w) ||
                                          stored->data.role != w->role);
            if (vesk_gui_button("Cancel")) w->mode = Vesk_Gui_Users_Window_Mode::NONE;
            ImGui::SameLine();
            ImGui::BeginDisabled(!has_changes || !connected || !form_is_valid(w));
            bool edit = vesk_gui_button("Edit");
            ImGui::EndDisabled();
            users_form_reason(w, connected, has_changes);
            if (edit && stored) {
                // The request carries the stored email beside the form's data, as the data may
                // hold a new one. The last argument is true only if the role differs: a new user
                // name with the same role sends false.
                Vesk_User_Data data = form_user_data(w);
                vesk_gui_request_start(
                    w->request, session.client,
                    vesk_client_queue_user_edit(session.client, stored->data.email, data, data.role != stored->data.role),
                    "The user could not be edited.");
            }
            vesk_gui_request_failure_line(w->request);
            break;
        }
        }
        ImGui::EndDisabled();
        ImGui::Spacing();
        users_table(w, session, busy);
        // After the table, so that a right click shows the menu in the same frame. Choosing "Edit
        // ..." here changes the mode after the form was drawn, so the edit form appears one frame
        // later.
        users_context_menu(w, session, own_role, busy);
        if (w->wants_confirm_open) {
            // Cleared at once, because opening the popup again every frame would keep it from
            // closing.
            w->wants_confirm_open = false;
            ImGui::OpenPopup("Reset Password?");
        }
    }
    // The question is asked in the window's scope while its text is set.
    if (!w->confirm_text.empty()) {
        // A set text doubles as the mark that a question is pending, so the confirm call runs each
        // frame until the popup has closed.
        if (vesk_gui_confirm("Reset Password?", w->confirm_text, "Reset Password") == Vesk_Gui_Confirm_Answer::CONFIRMED) {
            uint32_t id = w->confirm_user_id;
            std::string user = vesk_print("%", id);
            // The user may have left the replica while the question stood; then the confirmation
            // sends nothing. The id travels as decimal text, in a list of one.
            if (vesk_user_db_get(*session.user_db, id))
                vesk_client_queue_user_reset_password(session.client, std::span<const std::string>(&user, 1));
        }
        // Covers every way the popup closes, confirmed or not, and makes room for the next
        // question.
        if (!ImGui::IsPopupOpen("Reset Password?")) w->confirm_text.clear();
    }
    // ImGui wants End even when Begin returned false, hence its place outside the block.
    ImGui::End();
    // Must stay last, since `w` points at the record deleted here. Closing drops an unfinished
    // form, and the next opening starts from an empty record.
    if (!open) {
        delete users_window;
        users_window = nullptr;
    }
}
