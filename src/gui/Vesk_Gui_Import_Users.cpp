// The Git Importer's users section: the server's users and git's authors in one table, filtered and
// selected, with the choices made for each author (create with a role and an e-mail, skip, or
// replace by another user) and the header's counters. An author whose e-mail or name the server's
// rule refuses is shown so, with the reason; it cannot stand in for another author.
#include <imgui.h>

#include <string>

#include "base/Vesk_Print.h"
#include "client/Vesk_Git_Reader.h"
#include "gui/Vesk_Gui_Import_Panel.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_User.h"

// Two scopes are at work here: Email and Copy act on the anchor row alone, while Import As acts on
// the rows that are both selected and let through by the filter. Nothing is drawn until the
// section has opened the popup.
static void users_context_menu(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import) {
    if (!ImGui::BeginPopup("users-context-menu", 0)) return;
    int64_t anchor = panel->last_selected_user_index;
    // The anchor outlives the frame that set it, so it may be negative or lie past the end of a
    // list that has since shrunk. The pointer is null then, and the items below test for that.
    Vesk_Import_User *user = anchor >= 0 && anchor < (int64_t)import->users.size() ? &import->users[(size_t)anchor] : nullptr;
    auto chosen_users = [&](auto apply) {
        for (size_t i = 0; i < import->users.size(); i++) {
            // A row hidden by the filter keeps its selection but is passed over here, so a choice
            // does not reach an author who is out of the table.
            if (i >= panel->users_selected.size() || !panel->users_selected[i] || !panel->users_visible[i]) continue;
            apply(import->users[i], i);
        }
        // A choice can change how many users are imported, so the counter is set to -1, a value no
        // real count can have.
        panel->num_users_importing = -1;
    };
    if (ImGui::BeginMenu("Email", true)) {
        for (size_t i = 0; user && i < user->emails.size(); i++) {
            ImGui::PushID((int)i);
            // The label holds an ID alone and the address is drawn as plain text behind it,
            // because ImGui would hide whatever follows "##" in a label. The pushed index keeps
            // the items' IDs apart.
            if (ImGui::MenuItem("##email", nullptr, (int64_t)i == user->selected_email_index)) user->selected_email_index = (int64_t)i;
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted(user->emails[i].c_str());
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    vesk_gui_test_item("users-menu-email", "Email");
    if (ImGui::BeginMenu("Import As", true)) {
        const Vesk_User_Role roles[] = {Vesk_User_Role::NORMAL, Vesk_User_Role::MANAGER, Vesk_User_Role::ADMIN,
                                        Vesk_User_Role::INACTIVE};
        for (Vesk_User_Role role : roles) {
            std::string label(vesk_user_role_tprint(role));
            if (ImGui::MenuItem(label.c_str())) {
                chosen_users([&](Vesk_Import_User &u, size_t) {
                    if (u.already_exists) return;
                    // Two fields tell three states apart: do_not_import false creates the author
                    // with its role, true with an empty import_as_username_lowercase skips it, and
                    // true with a name replaces it by that user. Choosing a role therefore has to
                    // reset both.
                    u.role = role;
                    u.do_not_import = false;
                    u.import_as_username_lowercase.clear();
                });
            }
            vesk_gui_test_item("users-import-as-" + label, label);
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Do not import")) {
            chosen_users([&](Vesk_Import_User &u, size_t) {
                if (u.already_exists) return;
                u.do_not_import = true;
                // With the name of an earlier replacement left in, the author would still count as
                // replaced and not as skipped.
                u.import_as_username_lowercase.clear();
            });
        }
        vesk_gui_test_item("users-do-not-import", "Do not import");
        if (ImGui::BeginMenu("Replace with", true)) {
            for (size_t t = 0; t < import->users.size(); t++) {
                const Vesk_Import_User &candidate = import->users[t];
                // An existing user is not put to the refusal check, as nothing has to be created
                // for it. Authors that are skipped or replaced themselves are not offered as
                // targets.
                bool is_refused = !candidate.already_exists && vesk_import_user_refusal(candidate) != Vesk_Command_Error::NONE;
                if (candidate.do_not_import || is_refused) continue;
                ImGui::PushID((int)t);
                if (ImGui::MenuItem("##replace")) {
                    std::string target = import->users[t].username_lowercase;
                    chosen_users([&](Vesk_Import_User &u, size_t i) {
                        // The target may be part of the selection and must not replace itself.
                        // With rows 2, 5 and 7 chosen and 5 picked, 2 and 7 get the name of 5, and
                        // 5 stays as it was.
                        if (i == t) return;
                        u.do_not_import = true;
                        u.import_as_username_lowercase = target;
                    });
                }
                vesk_gui_test_item(vesk_print("users-replace-with-%", (int64_t)t), candidate.username_lowercase);
                ImGui::SameLine(0, 0);
                ImGui::TextUnformatted(candidate.username_lowercase.c_str());
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        vesk_gui_test_item("users-replace-with", "Replace with");
        ImGui::EndMenu();
    }
    vesk_gui_test_item("users-menu-import-as", "Import As");
    if (ImGui::BeginMenu("Copy", user != nullptr)) {
        if (ImGui::MenuItem("Username") && user) ImGui::SetClipboardText(user->username.c_str());
        if (ImGui::MenuItem("Emails") && user && !user->emails.empty()) {
            // The cast turns a negative index into a huge one, so one comparison covers both ends
            // and falls back to 0. With three addresses and index 2, the text holds the third,
            // then the first, then the second, one to a line.
            size_t selected = (size_t)user->selected_email_index < user->emails.size() ? (size_t)user->selected_email_index : 0;
            std::string text = user->emails[selected];
            for (size_t i = 0; i < user->emails.size(); i++)
                if (i != selected) text += "\n" + user->emails[i];
            ImGui::SetClipboardText(text.c_str());
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

void vesk_gui_import_users_section(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import, const Vesk_Gui_Import_Layout &layout) {
    std::string header;
    if (import->users_state == Vesk_Task_State::OK)
        header = vesk_print("Users (Importing % / %)", panel->num_users_importing, panel->num_users_found);
    else if (import->users_state == Vesk_Task_State::FAILED)
        header = "Users (Failed to retrieve data)";
    else
        header = "Users (Retrieving data...)";
    // ImGui takes the ID from "###" on, so the header stays open or closed as it was left while
    // the counters in its text change.
    bool is_open = ImGui::CollapsingHeader((header + "###users-header").c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    vesk_gui_test_item("import-users-header", header);
    if (!is_open) return;

    size_t count = import->users.size();
    // Both vectors run parallel to the user list and need its size before a row is drawn. After a
    // change the rows start out visible until the filter below runs again; selections are kept by
    // index and added rows start unselected.
    bool list_changed = panel->users_visible.size() != count;
    if (list_changed) {
        panel->users_visible.assign(count, true);
        panel->users_selected.resize(count, false);
    }

    ImGui::TextUnformatted("Import Users?");
    ImGui::SameLine(layout.label_width);
    bool import_users = !import->do_not_import_users;
    if (ImGui::Checkbox("##users-import", &import_users)) {
        import->do_not_import_users = !import_users;
        panel->num_users_importing = -1;
    }
    vesk_gui_test_item("##users-import", import_users ? "on" : "off");
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("If users are imported, new users will be created when needed and associated to the commits.\nIf "
                        "they are not imported, all commits will be associated with the user importing.");

    // This block lasts to the end of the function, so it encloses the filter, the table and the
    // context menu.
    ImGui::BeginDisabled(import->do_not_import_users);
    ImGui::SetNextItemWidth(layout.width);
    // The filter runs after an edit or a change of the list, not in each frame; in between, its
    // result stays in users_visible.
    if (ImGui::InputTextWithHint("##user-filter", "Filter users", panel->filter_users_buffer.data(),
                                 panel->filter_users_buffer.size(), 0) ||
        list_changed)
        vesk_gui_import_filter_users(import, panel->filter_users_buffer.c_str(), panel->users_visible);
    vesk_gui_test_item("##user-filter", panel->filter_users_buffer.c_str());

    // Scales below 1 are raised to 1: at 1.5 the table is 600 high and its commits column 150
    // wide, at 0.8 they stay at 400 and 100.
    float scale = gui_style.font_scale > 1 ? gui_style.font_scale : 1.0f;
    int flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_BordersOuter |
                ImGuiTableFlags_ScrollY;
    bool open_menu = false;
    if (ImGui::BeginTable("##user-table", 4, flags, ImVec2(0, 400 * scale), 0)) {
        ImGui::TableSetupColumn("Username", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Email", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("# Commits", ImGuiTableColumnFlags_WidthFixed, 100 * scale);
        ImGui::TableSetupColumn("Import As", ImGuiTableColumnFlags_WidthStretch, 0.5f);
        // ImGui wants this before the first row is submitted; the frozen row keeps the headers in
        // sight while the table scrolls.
        ImGui::TableSetupScrollFreeze(1, 1);
        ImGui::TableHeadersRow();
        bool did_select_all = false;
        for (size_t i = 0; i < count; i++) {
            if (!panel->users_visible[i]) continue;
            Vesk_Import_User &user = import->users[i];
            ImGui::PushID((int)i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::BeginDisabled(user.already_exists);
            bool clicked = ImGui::Selectable("##user", panel->users_selected[i], ImGuiSelectableFlags_SpanAllColumns);
            Vesk_Gui_Row_Input input = vesk_gui_import_row_input(clicked, layout);
            // Only an author that is to be created can be refused.
            bool is_created = !user.already_exists && !user.do_not_import;
            Vesk_Command_Error refusal = is_created ? vesk_import_user_refusal(user) : Vesk_Command_Error::NONE;
            // The order of the tests decides the text: first skipped or replaced, then refused,
            // then the role. An author the server would refuse loses its red mark once it is
            // replaced, since is_created is false from then on.
            std::string action = user.do_not_import
                                     ? (user.import_as_username_lowercase.empty() ? std::string("Do not import")
                                                                                 : user.import_as_username_lowercase)
                                 : refusal != Vesk_Command_Error::NONE ? std::string("Refused by the server")
                                                                       : std::string(vesk_user_role_tprint(user.role));
            vesk_gui_test_item(vesk_print("import-user-%", (int64_t)i),
                               vesk_print("%|%|%", user.username, user.num_commits, action));
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted(user.username.c_str());
            if (vesk_gui_import_row_select(panel->users_selected, panel->last_selected_user_index, (int64_t)i, input))
                open_menu = true;
            if (input.ctrl_a_hovered) did_select_all = true;

            ImGui::TableNextColumn();
            std::string_view email = vesk_import_user_email(user);
            std::string email_text = user.emails.size() > 1 ? vesk_print("% [%]", email, (int64_t)user.emails.size())
                                                            : std::string(email);
            bool valid = refusal == Vesk_Command_Error::NONE;
            if (!valid) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.2f, 0.2f, 0.8f));
            ImGui::TextUnformatted(email_text.c_str());
            if (!valid) {
                ImGui::PopStyleColor();
                if (gui_is_item_hovered_for_tooltip())
                    gui_set_tooltip(vesk_print("The server will refuse this user (%): its commits will be committed as the "
                                               "importing user unless you replace it with another user (Import As > "
                                               "Replace with).",
                                               vesk_import_user_refusal_text(refusal)));
            }
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(vesk_print("%", user.num_commits).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(action.c_str());
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        // Done once after the loop, when the rows have handled their input, because Ctrl+A may
        // have selected existing users, whose rows are disabled.
        if (did_select_all) vesk_gui_import_users_deselect_existing(import, panel->users_selected);
        ImGui::EndTable();
    }
    // Opened here and not in the row: ImGui derives a popup's ID from the current window and ID
    // stack, and inside the scrolling table with a row's ID pushed it would not match the
    // BeginPopup in users_context_menu.
    if (open_menu) ImGui::OpenPopup("users-context-menu");
    users_context_menu(panel, import);
    ImGui::EndDisabled();
}
