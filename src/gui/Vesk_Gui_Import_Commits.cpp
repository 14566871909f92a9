// The Git Importer's commits and tags sections: the commit the import starts from with a preview of
// the commits it takes, and the branch's tags with the choice of which are imported.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Git_Reader.h"
#include "gui/Vesk_Gui_Import_Panel.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Tag.h"

// =================================================================================================
// Commits
// =================================================================================================

// Enter in the start-hash field: the commit it names, or all commits with the field marked invalid.
static void from_hash_entered(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import) {
    // The mark is cleared first, so an empty field or a hash that is found leaves it off. Only the
    // failed lookup at the end sets it again, and configuration_screen then keeps "Review
    // Import..." disabled.
    panel->invalid_hash = false;
    std::string &buffer = panel->from_hash_buffer;
    // The buffer keeps its full capacity, padded with NULs, so its size() would count the padding.
    // The text ends at the first NUL.
    size_t length = std::string_view(buffer.c_str()).size();
    if (length == 0) {
        import->commit_from_index = 0;
        return;
    }
    // Git writes hashes in lowercase, so ASCII capitals are folded before the lookup: "3FA9"
    // becomes "3fa9". The panel's own buffer is changed, not a copy.
    for (size_t i = 0; i < length; i++)
        if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = (char)(buffer[i] - 'A' + 'a');
    std::string_view text(buffer.c_str(), length);
    int64_t index = vesk_import_git_find_commit(import, text);
    if (index >= 0) {
        import->commit_from_index = index;
        return;
    }
    import->commit_from_index = 0;
    panel->invalid_hash = true;
    vesk_log(Vesk_Log_Level::ERROR, "Failed to find commit with short hash %, falling back to all commits", text);
}

// Needs from_hash_buffer already sized, because ImGui writes into its storage directly;
// configuration_screen does that before it draws any section. The header and the preview both
// follow from commit_from_index, so a start hash entered here shows in the table in the same frame
// and in the header in the next one.
void vesk_gui_import_commits_section(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import,
                                     const Vesk_Gui_Import_Layout &layout) {
    int64_t num_commits = (int64_t)import->commits.size();
    std::string header;
    // The import runs from commit_from_index to the end of the list: with 100 commits and index 20
    // the header reads "Importing 80 / 100".
    if (import->commits_state == Vesk_Task_State::OK)
        header = vesk_print("Commits (Importing % / %)", num_commits - import->commit_from_index, num_commits);
    else if (import->commits_state == Vesk_Task_State::FAILED)
        header = "Commits (Failed to retrieve data)";
    else
        header = "Commits (Retrieving data...)";
    // ImGui takes the id from "###" onwards, so the section stays open or closed while the counts
    // and the state in the visible text change.
    bool is_open = ImGui::CollapsingHeader((header + "###commits-header").c_str(),
                                           ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_DefaultOpen);
    vesk_gui_test_item("import-commits-header", header);
    if (!is_open) return;

    ImGui::TextUnformatted("Import From Hash");
    ImGui::SameLine(layout.label_width);
    // Enter can change invalid_hash between the push and the pop of the text colour. Both follow
    // this copy, so the style stack stays balanced.
    bool had_invalid_hash = panel->invalid_hash;
    // An invalid hash narrows the field to leave room on the same line for the message, which is
    // drawn in the same red because the colour is popped after it.
    ImGui::SetNextItemWidth(had_invalid_hash ? layout.field_width - layout.label_width : layout.field_width);
    if (had_invalid_hash) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.2f, 0.2f, 0.8f));
    if (ImGui::InputTextWithHint("##from-hash", "Short hash to start from (optional, will import all commits if not set)",
                                 panel->from_hash_buffer.data(), panel->from_hash_buffer.size(),
                                 ImGuiInputTextFlags_EnterReturnsTrue))
        from_hash_entered(panel, import);
    vesk_gui_test_item("##from-hash", panel->from_hash_buffer.c_str());
    if (had_invalid_hash) {
        ImGui::SameLine();
        ImGui::TextUnformatted("Invalid short hash");
        vesk_gui_test_item("import-invalid-hash", "Invalid short hash");
        ImGui::PopStyleColor();
    }

    int flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_BordersOuter;
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("##commits", 4, flags, ImVec2(0, 0), 0)) return;
    ImGui::TableSetupColumn("Hash", ImGuiTableColumnFlags_WidthStretch, 0.5f);
    ImGui::TableSetupColumn("Email", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Subject", ImGuiTableColumnFlags_WidthStretch, 2.0f);
    ImGui::TableSetupColumn("Date", ImGuiTableColumnFlags_WidthStretch, 0.5f);
    ImGui::TableHeadersRow();
    std::vector<int64_t> rows = vesk_gui_import_preview_rows(num_commits, import->commit_from_index);
    for (size_t r = 0; r < rows.size(); r++) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // A negative row stands for the commits left out between the first and last rows of the
        // preview. It has no commit behind it, so it must be handled before the list is indexed.
        if (rows[r] < 0) {
            std::string more = vesk_print("... (+%)", num_commits - import->commit_from_index - VESK_GUI_IMPORT_PREVIEW_ROWS);
            ImGui::TextUnformatted(more.c_str());
            vesk_gui_test_item(vesk_print("import-commit-row-%", (int64_t)r), more);
            continue;
        }
        const Vesk_Import_Git_Commit &commit = import->commits[(size_t)rows[r]];
        ImGui::TextUnformatted(commit.hash.c_str());
        vesk_gui_test_item(vesk_print("import-commit-row-%", (int64_t)r), vesk_print("%|%", commit.hash, commit.subject));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(commit.email_lowercase.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(commit.subject.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(std::string(vesk_time_tprint(commit.commit_time, Time_Zone::LOCAL, true, false)).c_str());
    }
    ImGui::EndTable();
}

// =================================================================================================
// Tags
// =================================================================================================

static void tags_context_menu(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import) {
    // The menu acts on every selected tag, but its check marks and the copy items follow the
    // anchor, the row last clicked or right-pressed. The anchor may be -1 or lie past a shorter
    // list, and then tag is null and nothing is copied.
    if (!ImGui::BeginPopup("tags-context-menu", 0)) return;
    int64_t anchor = panel->last_tag_selected_index;
    Vesk_Import_Git_Tag *tag = anchor >= 0 && anchor < (int64_t)import->tags.size() ? &import->tags[(size_t)anchor] : nullptr;
    // Bounded by both lists, since the selection is a separate array that only matches the tags
    // after the tags section has resized it.
    auto apply = [&](bool do_not_import) {
        for (size_t i = 0; i < import->tags.size() && i < panel->tags_selected.size(); i++)
            if (panel->tags_selected[i]) import->tags[i].do_not_import = do_not_import;
        // Marks the counter as stale; configuration_screen recounts it in the next frame before
        // the header is drawn.
        panel->num_tags_importing = -1;
    };
    if (ImGui::MenuItem("Import", nullptr, tag && !tag->do_not_import)) apply(false);
    vesk_gui_test_item("tags-import", "Import");
    if (ImGui::MenuItem("Do not import", nullptr, tag && tag->do_not_import)) apply(true);
    vesk_gui_test_item("tags-do-not-import", "Do not import");
    if (ImGui::BeginMenu("Copy", true)) {
        if (ImGui::MenuItem("Copy Tag") && tag) ImGui::SetClipboardText(tag->tag.c_str());
        if (ImGui::MenuItem("Copy Hash") && tag) ImGui::SetClipboardText(tag->commit_hash.c_str());
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

// The selection is resized only while the section is open, and before the table reads it by tag
// index. Rows added by the resize start unselected.
void vesk_gui_import_tags_section(Vesk_Gui_Import_Panel *panel, Vesk_Import_Git *import, const Vesk_Gui_Import_Layout &layout) {
    size_t count = import->tags.size();
    std::string header = count > 0 ? vesk_print("Tags (Importing % / %)", panel->num_tags_importing, (int64_t)count)
                                   : std::string("Tags (None found)");
    bool is_open = ImGui::CollapsingHeader((header + "###tags-header").c_str(), count > 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    vesk_gui_test_item("import-tags-header", header);
    if (!is_open) return;
    if (panel->tags_selected.size() != count) panel->tags_selected.resize(count, false);
    if (count == 0) return;

    ImGui::TextUnformatted("Import Tags?");
    ImGui::SameLine(layout.label_width);
    // The stored flag is the negative of what the box shows, so it is inverted on reading and
    // again on writing.
    bool import_tags = !import->do_not_import_tags;
    if (ImGui::Checkbox("##import-tags", &import_tags)) {
        import->do_not_import_tags = !import_tags;
        panel->num_tags_importing = -1;
    }
    vesk_gui_test_item("##import-tags", import_tags ? "on" : "off");
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip("Note that tags marked for import will only be imported if the commit they belong to is imported.");

    // While tags are not imported the rows can be seen but not used: ImGui reports a disabled item
    // as neither clicked nor hovered, so neither selection nor the menu reacts.
    ImGui::BeginDisabled(import->do_not_import_tags);
    float scale = gui_style.font_scale > 1 ? gui_style.font_scale : 1.0f;
    int flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_BordersOuter |
                ImGuiTableFlags_ScrollY;
    // A table with ScrollY draws into a child window with its own id stack. The request is carried
    // out of it, so that the popup is opened at the same level where tags_context_menu begins it.
    bool open_menu = false;
    if (ImGui::BeginTable("##tags-table", 3, flags, ImVec2(0, 400 * scale), 0)) {
        ImGui::TableSetupColumn("Tag", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Commit Hash", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 0.5f);
        ImGui::TableSetupScrollFreeze(1, 1);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < count; i++) {
            Vesk_Import_Git_Tag &tag = import->tags[i];
            // Every row uses the label "##tag", so the index on the id stack is what keeps the
            // rows apart.
            ImGui::PushID((int)i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            bool is_valid = vesk_tag_name_is_valid(tag.tag);
            // Yellow marks a name that clashes with changelist ids. The tag stays selectable; the
            // tooltip gives the name it would get, the tag followed by "_git".
            if (!is_valid) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.9f, 0.2f, 0.8f));
            bool clicked = ImGui::Selectable("##tag", panel->tags_selected[i], ImGuiSelectableFlags_SpanAllColumns);
            // Hover is asked of the item drawn last, so this must directly follow the Selectable,
            // which spans all columns and so stands for the whole row.
            Vesk_Gui_Row_Input input = vesk_gui_import_row_input(clicked, layout);
            if (!is_valid && gui_is_item_hovered_for_tooltip())
                gui_set_tooltip(vesk_print(
                    "Tag names cannot conflict with changelist ids.\nIf this tag is imported, it will be imported as %_git.",
                    tag.tag));
            vesk_gui_test_item(vesk_print("import-tag-%", (int64_t)i),
                               vesk_print("%|%|%", tag.tag, tag.commit_hash, tag.do_not_import ? "Do not import" : "Import"));
            // The Selectable has no visible label; the name is drawn over it on the same line.
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted(tag.tag.c_str());
            if (!is_valid) ImGui::PopStyleColor();
            if (vesk_gui_import_row_select(panel->tags_selected, panel->last_tag_selected_index, (int64_t)i, input))
                open_menu = true;
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(tag.commit_hash.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(tag.do_not_import ? "Do not import" : "Import");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (open_menu) ImGui::OpenPopup("tags-context-menu");
    tags_context_menu(panel, import);
    ImGui::EndDisabled();
}
