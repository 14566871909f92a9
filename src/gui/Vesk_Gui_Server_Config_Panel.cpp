// The Server Configuration panel: reads the configuration of the current session's server once per
// opening, edits a copy (port, integrity check condition, log level, firewall switch) and sends it
// back with "Update"; edits the server's whitelist and blacklist, whose replica follows the admin
// log. Everyone may look; only a connected Admin may change anything. The copy belongs to the
// session it was read from: on a session change it is read again, so one server's configuration is
// never sent to another. Removing firewall entries asks first.
#include <imgui.h>

#include <array>

#include "App_Version.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Admin_Rules.h"
#include "gui/Vesk_Gui_Admin_Widgets.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Server_Config.h"

// The state lives in one static object, so it outlasts both frames and closings of the window.
// `server_config` is what "Update" sends; the buffers are merely the storage ImGui's text inputs
// write into. The two flags drive the request and its answer in `follow_session`, and the remove
// fields carry a click in `firewall_section` to the confirmation drawn at the end of
// `vesk_gui_server_config_panel`.
struct Vesk_Gui_Server_Config_Panel {
    // Room for 46 characters and the terminating zero; a full IPv6 address takes 39 (eight groups
    // of four digits and seven colons).
    std::array<char, 47> whitelist_input_buffer = {};
    std::array<char, 47> blacklist_input_buffer = {};
    // Five characters and the terminating zero, just enough for 65535. A longer text from the
    // server sets `port_too_long`.
    std::array<char, 6> port_input_buffer = {};
    Vesk_Server_Config server_config;
    // The first session with an id other than -1 counts as a change, which makes `follow_session`
    // start from an empty copy.
    int64_t session_id = -1;  // the session the copy was read from
    bool has_requested_server_config = false;
    bool has_received_server_config = false;
    bool port_too_long = false;  // the server's port text does not fit the input; shown read-only
    // The removal waiting for its confirmation: an entry, or every entry when `remove_ip` is empty.
    std::string remove_ip;
    bool remove_to_whitelist = false;
    // Raised by a click inside a list and taken back by the panel function in the same frame,
    // which opens the popup there.
    bool wants_remove_confirm = false;
    // Built at the click, so the question keeps its wording and count while the popup is open,
    // even if the list changes meanwhile.
    std::string remove_question;
};

// One panel serves whichever session is shown, hence the `session_id` kept in it.
static Vesk_Gui_Server_Config_Panel server_config_panel;

// Indexed by the number of the enum value, and the index picked is cast back to the enum. The
// order here must match the enum, and the limits 1 and 2 in `settings_section` must match the
// length.
static const char *const check_integrity_names[] = {"Never", "On Version Upgrade"};
// Tied to `Vesk_Log_Level` in the same way, with the limits 3 and 4 in `settings_section`.
static const char *const log_level_names[] = {"Debug", "Info", "Warning", "Error"};

// Replaces the copy and the port input together, so the two agree after a session change, an
// answer or a "Reset".
static void copy_client_config(Vesk_Gui_Server_Config_Panel &p, const Vesk_Server_Config &config) {
    p.server_config = config;
    p.port_too_long = !vesk_gui_buffer_set(p.port_input_buffer.data(), (int64_t)p.port_input_buffer.size(), config.port);
    // The input is emptied rather than left with a cut port. The full text stays in
    // `server_config.port`, which is what gets shown and sent in that case.
    if (p.port_too_long) p.port_input_buffer[0] = 0;
}

// Compares the four fields the panel can edit; the version is only displayed and does not count.
// The firewall switch is compared as on or off, so two different nonzero values are equal.
static bool config_differs(const Vesk_Server_Config &a, const Vesk_Server_Config &b) {
    return a.port != b.port || a.check_integrity != b.check_integrity || a.log_level != b.log_level ||
           (bool)a.firewall_enabled != (bool)b.firewall_enabled;
}

// Leaves the cursor on the same line at `label_w`, so the next widget drawn becomes the value of
// this label. The alignment puts the text on the height of a framed widget.
static void label(const char *text, float label_w) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(label_w);
}

// The forms an entry takes, said under an entry refused and in the field's tooltip.
static const char *IP_FORMS =
    "An entry is an IPv4 address of four parts, each 0-255 or * (192.168.1.1, 10.10.10.*, *.*.*.*),\n"
    "or a whole IPv6 address (2001:0db8:85a3:08d3:1319:8a2e:0370:7344). Ranges such as 10.0.0.0/8 are\n"
    "written with * (10.*.*.*).";

// One firewall list: its input with "Add", "Remove All" and the table with a "Remove" per entry.
template <typename Entry>
static void firewall_section(Vesk_Gui_Server_Config_Panel &p, const Vesk_Gui_Session &session, bool to_whitelist,
                             std::array<char, 47> &buffer, const std::vector<Entry> &entries, float label_w, float v,
                             float b, float w) {
    // A scale of zero or less counts as 1, so the spacing does not collapse.
    float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
    const char *list = to_whitelist ? "whitelist" : "blacklist";
    // The header is a title here: the result is ignored and the section is drawn whatever it
    // returns.
    ImGui::CollapsingHeader(to_whitelist ? "IP Whitelist" : "IP Blacklist", ImGuiTreeNodeFlags_Leaf);
    label("Add Entry", label_w);
    // Leaves the last `b` of the value column to the "Add" button.
    ImGui::SetNextItemWidth(v - b);
    ImGui::InputText(to_whitelist ? "##whitelist-input" : "##blacklist-input", buffer.data(), buffer.size());
    vesk_gui_test_item(to_whitelist ? "##whitelist-input" : "##blacklist-input", buffer.data());
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(IP_FORMS);
    std::string_view input = buffer.data();
    std::string_view covering;
    // Made anew each frame from the text as it stands, so the button and the message below follow
    // the typing. `covering` is read only for COVERED.
    Vesk_Gui_Firewall_Add_Check check = vesk_gui_firewall_add_check(*session.firewall, input, to_whitelist, covering);
    // ImGui adds the spacing to the offset: with `w` 800, `b` 120 and a scale of 1 the button
    // starts at 688. "Remove All" uses the same numbers and lands right below it.
    ImGui::SameLine(w - b, 8 * s);
    // Nested in the panel's own disabled block; a false here cannot enable the button for someone
    // without the rights.
    ImGui::BeginDisabled(check != Vesk_Gui_Firewall_Add_Check::OK);
    const char *add_id = to_whitelist ? "Add##whitelist-add" : "Add##blacklist-add";
    // The request is only queued. The table below changes once the replica does, and the typed
    // text stays in the input.
    if (ImGui::Button(add_id, ImVec2(b, 0))) vesk_client_queue_firewall_edit(session.client, input, true, to_whitelist);
    vesk_gui_test_item(add_id);
    ImGui::EndDisabled();
    if (check == Vesk_Gui_Firewall_Add_Check::COVERED) {
        std::string_view message =
            vesk_tprint(to_whitelist ? "Already whitelisted by entry %" : "Already blacklisted by entry %", covering);
        vesk_gui_error_text(message);
        vesk_gui_test_item(vesk_tprint("%-covered", list), message);
    } else if (check == Vesk_Gui_Firewall_Add_Check::INVALID) {
        std::string_view message = vesk_tprint("Not an address the firewall takes. %", IP_FORMS);
        vesk_gui_error_text(message);
        vesk_gui_test_item(vesk_tprint("%-invalid", list), message);
    }
    // Opens a line and steps back onto it, which gives "Remove All" a line of its own at the right
    // edge.
    ImGui::NewLine();
    ImGui::SameLine(w - b, 8 * s);
    ImGui::BeginDisabled(entries.empty());
    const char *remove_all_id = to_whitelist ? "Remove All##remove-all-whitelist" : "Remove All##remove-all-blacklist";
    if (ImGui::Button(remove_all_id, ImVec2(b, 0))) {
        // An earlier single removal may have left its address here; without clearing it, that one
        // entry would be removed instead of the whole list.
        p.remove_ip.clear();
        p.remove_to_whitelist = to_whitelist;
        // One entry gives "Remove every entry of the whitelist (1 entry)?", three give "(3
        // entries)".
        p.remove_question = vesk_print("Remove every entry of the % (% %)?", list, (int64_t)entries.size(),
                                       entries.size() == 1 ? "entry" : "entries");
        p.wants_remove_confirm = true;
    }
    vesk_gui_test_item(remove_all_id);
    ImGui::EndDisabled();
    if (!entries.empty()) {
        ImGui::Separator();
        if (ImGui::BeginTable(to_whitelist ? "whitelist-table" : "blacklist-table", 2, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("remove", ImGuiTableColumnFlags_WidthFixed, b);
            for (size_t i = 0; i < entries.size(); i++) {
                const Entry &entry = entries[i];
                // The rows share the label "Remove"; the row number on the ID stack keeps their
                // buttons apart.
                ImGui::PushID((int)i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(entry.ip.data(), entry.ip.data() + entry.ip.size());
                vesk_gui_test_item(vesk_tprint("%-entry-%", list, i), entry.ip);
                ImGui::TableNextColumn();
                if (ImGui::Button("Remove", ImVec2(b, 0))) {
                    // A copy, since the answer comes in a later frame and the entry belongs to the
                    // replica, which may have changed by then.
                    p.remove_ip = entry.ip;
                    p.remove_to_whitelist = to_whitelist;
                    p.remove_question = vesk_print("Remove % from the %?", entry.ip, list);
                    p.wants_remove_confirm = true;
                }
                vesk_gui_test_item(vesk_tprint("%-remove-%", list, i));
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    ImGui::Separator();
    ImGui::NewLine();
}

// The copy follows its session: read anew for another session, asked for once per opening and
// taken from the replica when the answer came.
static void follow_session(Vesk_Gui_Server_Config_Panel &p, const Vesk_Gui_Session &session) {
    const Vesk_Server_Config &stored = *session.server_config;
    // Runs before the online check, so a copy from another session is dropped even while the new
    // session is offline.
    if (p.session_id != session.status.session_id) {
        p.session_id = session.status.session_id;
        p.has_requested_server_config = false;
        p.has_received_server_config = false;
        // Default values stand in until the new server answers; `edit_rights` keeps the controls
        // disabled for that time.
        copy_client_config(p, Vesk_Server_Config());
        p.remove_question.clear();
    }
    // Nothing is marked as requested while offline, so the request goes out in the first frame
    // that finds the session online.
    if (!vesk_gui_session_is_online(session)) return;
    if (!p.has_requested_server_config) {
        p.has_requested_server_config = true;
        vesk_client_queue_get_server_config(session.client);
    } else if (!p.has_received_server_config && !stored.port.empty()) {
        // Set once per opening: later changes of the replica do not overwrite what the user has
        // edited, they only show as a difference from the copy. An empty stored port is taken as
        // no answer yet.
        p.has_received_server_config = true;
        copy_client_config(p, stored);
    }
}

// Whether this user may change the configuration now; when not, the reason is drawn.
static bool edit_rights(const Vesk_Gui_Server_Config_Panel &p, const Vesk_Gui_Session &session) {
    // The role is looked up only while online. Editing needs an Admin whose user record was found
    // and a copy that has been received; without the last condition the default values could be
    // sent to the server.
    bool connected = vesk_gui_session_is_online(session);
    bool own_found = false;
    Vesk_User_Role own_role = connected ? vesk_gui_session_own_role(session, &own_found) : Vesk_User_Role::NORMAL;
    if (connected && own_found && own_role == Vesk_User_Role::ADMIN && p.has_received_server_config) return true;
    std::string_view message;
    if (!connected) message = "You need to be connected to the server to edit its configuration.";
    else if (own_found && own_role != Vesk_User_Role::ADMIN)
        message = vesk_tprint("You need % permissions to edit the server configuration (permissions: %).", "Admin",
                              vesk_user_role_tprint(own_role));
    // Empty while online when the own user is not found or an Admin still waits for the
    // configuration: the controls are disabled without a reason drawn.
    if (!message.empty()) {
        ImGui::TextUnformatted(message.data(), message.data() + message.size());
        vesk_gui_test_item("server-config-message", message);
    }
    return false;
}

// The settings: version, port, integrity check, log level and firewall switch, with "Reset" and
// "Update" while the copy differs from the server's.
static void settings_section(Vesk_Gui_Server_Config_Panel &p, const Vesk_Gui_Session &session, float label_w, float v) {
    ImGui::CollapsingHeader("Settings", ImGuiTreeNodeFlags_Leaf);
    label("Vesk Version", label_w);
    std::string_view version = app_version_tprint(p.server_config.version);
    ImGui::TextUnformatted(version.data(), version.data() + version.size());
    label("Port", label_w);
    // With no input drawn, the port in the copy cannot change, and an "Update" of another field
    // sends it back as it was read.
    if (p.port_too_long) {
        ImGui::TextUnformatted(p.server_config.port.data(), p.server_config.port.data() + p.server_config.port.size());
        ImGui::SameLine();
        vesk_gui_note_text("(too long to edit here)");
    } else {
        ImGui::SetNextItemWidth(v);
        if (ImGui::InputText("##server-port", p.port_input_buffer.data(), p.port_input_buffer.size(),
                             ImGuiInputTextFlags_CharsDecimal))
            p.server_config.port = p.port_input_buffer.data();
        vesk_gui_test_item("##server-port", p.port_input_buffer.data());
        if (gui_is_item_hovered_for_tooltip())
            gui_set_tooltip("Please note that port changes will only take effect when the server is relaunched");
    }
    // Checks the copy, not the input, so a port too long for the buffer is judged too. The input's
    // character filter is not enough, since it also lets signs and points through.
    bool port_valid = vesk_gui_server_port_is_valid(p.server_config.port);
    if (!port_valid) {
        vesk_gui_error_text("Invalid port. Valid port range is [1024, 65535].");
        vesk_gui_test_item("invalid-port", "Invalid port. Valid port range is [1024, 65535].");
    }
    label("Check Integrity", label_w);
    ImGui::SetNextItemWidth(v);
    // Keeps the name lookup inside the table: a value of 7 shows the last name, while the copy
    // keeps 7 until the user picks an entry.
    uint8_t ci = std::min<uint8_t>((uint8_t)p.server_config.check_integrity, 1);
    if (ImGui::BeginCombo("##server-check-integrity", check_integrity_names[ci])) {
        for (uint8_t i = 0; i < 2; i++)
            if (ImGui::Selectable(check_integrity_names[i], false))
                p.server_config.check_integrity = (Vesk_Check_Integrity_Condition)i;
        ImGui::EndCombo();
    }
    vesk_gui_test_item("##server-check-integrity", check_integrity_names[ci]);
    label("Log Level", label_w);
    ImGui::SetNextItemWidth(v);
    // As above with four names: 9 shows "Error" and stays 9 in the copy.
    uint8_t ll = std::min<uint8_t>((uint8_t)p.server_config.log_level, 3);
    // The result is kept so that the combo itself is registered for the tests before the entries
    // of its open list are drawn.
    bool level_open = ImGui::BeginCombo("##server-log-level", log_level_names[ll]);
    vesk_gui_test_item("##server-log-level", log_level_names[ll]);
    if (level_open) {
        for (uint8_t i = 0; i < 4; i++) {
            if (ImGui::Selectable(log_level_names[i], false)) p.server_config.log_level = (Vesk_Log_Level)i;
            vesk_gui_test_item(vesk_tprint("log-level-%", log_level_names[i]));
        }
        ImGui::EndCombo();
    }
    label("Firewall Enabled", label_w);
    // ImGui's checkbox needs a `bool` to write to, so the field passes through a local one and is
    // written back only on a click.
    bool firewall_enabled = p.server_config.firewall_enabled;
    if (ImGui::Checkbox("##firewall-enabled", &firewall_enabled)) p.server_config.firewall_enabled = firewall_enabled;
    vesk_gui_test_item("##firewall-enabled", firewall_enabled ? "on" : "off");

    const Vesk_Server_Config &stored = *session.server_config;
    // The outer block disables both buttons when nothing differs; the inner one adds the port
    // check for "Update" alone, so an invalid port can still be undone with "Reset".
    ImGui::BeginDisabled(!config_differs(p.server_config, stored));
    if (vesk_gui_button("Reset")) copy_client_config(p, stored);
    ImGui::SameLine();
    ImGui::BeginDisabled(!port_valid);
    // Sends the whole copy. Both buttons stay available until the replica holds the same values,
    // because the comparison is against the replica.
    if (vesk_gui_button("Update")) vesk_client_queue_set_server_config(session.client, p.server_config);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::Separator();
    ImGui::NewLine();
}

void vesk_gui_server_config_panel(Vesk_Gui *gui, Vesk_Gui_Session &session, const Vesk_Gui_Rect &area) {
    if (!gui->panels.server_config_open) return;
    Vesk_Gui_Server_Config_Panel &p = server_config_panel;
    // Must come before any drawing: it replaces the copy of a former session before a button of
    // this frame could send it.
    follow_session(p, session);
    bool open = true;
    if (vesk_gui_panel_begin("Server Configuration", area, &open, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        bool can_edit = edit_rights(p, session);
        float s = gui_style.font_scale > 0 ? gui_style.font_scale : 1.0f;
        float w = ImGui::GetContentRegionAvail().x;
        // With a content width of 800 and a scale of 1, labels take 200, values 600, buttons 120
        // and the address inputs 480.
        float label_w = 200 * s;
        float v = w - label_w;
        float b = 120 * s;
        ImGui::BeginDisabled(!can_edit);
        settings_section(p, session, label_w, v);
        firewall_section(p, session, true, p.whitelist_input_buffer, session.firewall->whitelist, label_w, v, b, w);
        firewall_section(p, session, false, p.blacklist_input_buffer, session.firewall->blacklist, label_w, v, b, w);
        ImGui::Separator();
        ImGui::EndDisabled();

        // The popup is opened here and not at the click, because ImGui derives a popup's id from
        // the ID stack, and the click happens inside a table row's own id. The flag is dropped at
        // once so the popup opens once per click.
        if (p.wants_remove_confirm) {
            p.wants_remove_confirm = false;
            ImGui::OpenPopup("Remove Firewall Entries?");
        }
        // The popup is drawn outside the disabled block, and the rights can be lost while it is
        // open, so `can_edit` is asked again. It comes second so that the popup is drawn and
        // answered either way.
        if (vesk_gui_confirm("Remove Firewall Entries?", p.remove_question, "Remove") == Vesk_Gui_Confirm_Answer::CONFIRMED &&
            can_edit)
            vesk_client_queue_firewall_edit(session.client, p.remove_ip, false, p.remove_to_whitelist);
    }
    // ImGui wants `End` for each `Begin`, also when the window is collapsed, so this stands
    // outside the condition.
    ImGui::End();
    // Clearing both flags makes the next opening ask the server again and take a fresh copy, which
    // discards edits that were not sent.
    if (!open) {
        p.has_requested_server_config = false;
        p.has_received_server_config = false;
        gui->panels.server_config_open = false;
    }
}
