// The "Preferences" window: the merge and diff tool, the open-with programs, the file explorer,
// the built-in server's console and three settings of the interface (font scale, optimized
// rendering, target framerate). Edits take effect in memory at once; a frame in which anything
// changed ends by saving "preferences.ini". There is no apply or cancel step.
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Utf8.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Menus.h"
#include "gui/Vesk_Gui_Os.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"

// Size of the edit buffer with its terminating zero, so a value of up to 1023 bytes can be edited;
// from 1024 bytes on, text_field shows it read-only.
constexpr int64_t PREFERENCE_FIELD_BYTES = 1024;

// Sizes in pixels, worked out again for each frame the window is drawn and handed to every section
// so that the columns line up.
struct Preferences_Layout {
    float s = 1;
    float label_width = 0;
    float full_width = 0;
    float short_width = 0;
    float small_button = 0;
};

// Puts a label in the left column and leaves the cursor at the start of the field column, on the
// same line. The widget of the row has to be drawn right after it.
static void row_label(const Preferences_Layout &layout, const char *label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(layout.label_width);
}

// Speaks for the item drawn last, so it has to come directly after the widget it explains, before
// the next label or button.
static void tooltip(std::string_view text) {
    if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip(text);
}

// A text field on a preference string. A stored value too long for the field is shown read-only
// with a note, never written back cut. True when the text changed.
static bool text_field(const char *id, const char *hint, std::string &value, float width) {
    // One buffer serves all fields because each call fills it anew from its own `value`.
    static char buffer[PREFERENCE_FIELD_BYTES];
    // The comparison is strict because one byte is needed for the zero: 1023 bytes fit, 1024 do
    // not.
    bool fits = (int64_t)value.size() < PREFERENCE_FIELD_BYTES;
    std::string_view shown = fits ? std::string_view(value) : utf8_cut_noalloc(value, PREFERENCE_FIELD_BYTES - 1);
    memcpy(buffer, shown.data(), shown.size());
    buffer[shown.size()] = 0;
    ImGui::SetNextItemWidth(width);
    bool changed = ImGui::InputTextWithHint(id, hint, buffer, sizeof(buffer), fits ? 0 : ImGuiInputTextFlags_ReadOnly);
    vesk_gui_test_item(id, buffer);
    if (!fits) {
        if (gui_is_item_hovered_for_tooltip()) gui_set_tooltip("Too long to edit here; edit preferences.ini instead.");
        return false;
    }
    // The text is copied back in the frame of each edit, not when the field loses focus, so the
    // caller's save follows the typing.
    if (changed) value.assign(buffer);
    return changed;
}

// ImGui writes through a pointer to a plain bool, so the flag goes through a local copy and is
// written only on a click.
static bool checkbox(const char *id, Dv_Bool &flag) {
    bool value = flag;
    bool changed = ImGui::Checkbox(id, &value);
    if (changed) flag = value;
    vesk_gui_test_item(id, flag ? "checked" : "");
    return changed;
}

// A leaf header cannot be collapsed, so its return value is ignored and the rows below it are
// drawn in any case.
static void section(const char *title, bool first) {
    if (!first) ImGui::NewLine();
    ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_Leaf);
}

// A file picker the platform does not offer.
static void picker_button(const Preferences_Layout &layout, const char *id) {
    // Keeps the button on the row of the field just drawn; that field must use `short_width`,
    // which leaves the room for it.
    ImGui::SameLine();
    ImGui::Button(id, ImVec2(layout.small_button, 0));
    vesk_gui_show_linux_os_pick_unsupported();
}

// Results are gathered with `|=`, which still calls every field after one has changed. A
// short-circuiting `||` would leave the later fields undrawn in that frame.
static bool merge_diff_section(const Preferences_Layout &layout, Vesk_App_Preferences &p) {
    bool changed = false;
    section("Merge / Diff", true);
    row_label(layout, "Application");
    changed |= text_field("##merge-app-path", "Full path to merge app", p.merge_app_path, layout.short_width);
    picker_button(layout, "...##choose-merge-app");
    row_label(layout, "Merge Arguments");
    // The default is only the hint of an empty field and is not stored. The temporary string lives
    // until the call returns, long enough for its `c_str()`.
    changed |= text_field("##merge-app-args", std::string(VESK_DEFAULT_MERGE_ARGS).c_str(), p.merge_app_args, layout.full_width);
    tooltip("Arguments for a merge. Needs to have $local, $remote and $output. $base is optional.");
    row_label(layout, "Diff Arguments");
    changed |= text_field("##diff-app-args", std::string(VESK_DEFAULT_DIFF_ARGS).c_str(), p.diff_app_args, layout.full_width);
    tooltip("Arguments for a diff. Needs to have $local and $remote.");
    return changed;
}

// Draws one block of fields per entry, editing the entry in place. The loop header has no
// increment because a removal must stay at the same index.
static bool open_with_section(const Preferences_Layout &layout, Vesk_App_Preferences &p) {
    bool changed = false;
    section("Open With", false);
    for (size_t i = 0; i < p.open_with_entries.size();) {
        if (i > 0) ImGui::Separator();
        Vesk_App_Open_With &entry = p.open_with_entries[i];
        // The blocks use the same widget ids, so the index is pushed to keep one entry's fields
        // apart from the next one's.
        ImGui::PushID((int)i);
        row_label(layout, "Application");
        changed |= text_field("##open-with-path", "Full path to application", entry.path, layout.short_width);
        picker_button(layout, "...##choose-open-with-path");
        row_label(layout, "Name");
        changed |= text_field("##open-with-name", "Name (Optional)", entry.name, layout.short_width);
        ImGui::SameLine();
        // The click is only remembered here. The rows below still use `entry`, and PopID must run,
        // before the entry can be erased.
        bool remove = ImGui::Button("Del", ImVec2(layout.small_button, 0));
        vesk_gui_test_item(vesk_tprint("open-with-del-%", i), "Del");
        row_label(layout, "Arguments");
        changed |= text_field("##open-with-args", "$file", entry.args, layout.full_width);
        row_label(layout, "Default For");
        changed |= text_field("##extensions", "Extensions, file names. E.g. txt,.vesk_ignore", entry.extensions,
                              layout.full_width);
        tooltip("Comma separated list of patterns that will be open by this application when double clicked.\nIt works "
                "on file end comparison, E.g.: cpp,h,c,.hpp,readme.md");
        ImGui::PopID();
        if (remove) {
            // The others keep their order: it decides which entry is a file's default.
            p.open_with_entries.erase(p.open_with_entries.begin() + (std::ptrdiff_t)i);
            changed = true;
            // Skips the increment: with A, B, C and B removed at index 1, C moves to index 1 and
            // is drawn next.
            continue;
        }
        i++;
    }
    // Aligns the button with the right edge of the fields: 230 + 354 - 40 starts it at 544, and
    // its width of 40 ends it at 584.
    ImGui::SetCursorPosX(layout.label_width + layout.full_width - layout.small_button);
    if (ImGui::Button("Add", ImVec2(layout.small_button, 0))) {
        p.open_with_entries.emplace_back();
        changed = true;
    }
    vesk_gui_test_item("open-with-add", "Add");
    return changed;
}

// What the last rate typed became, when it was not taken as typed; empty otherwise.
static std::string framerate_note;

// The two number fields report only on Enter. Their buffers are rebuilt from the preferences each
// frame, while ImGui keeps the text being typed in its own state, so a half-typed number never
// reaches the preferences.
static bool interface_section(Vesk_Gui *gui, const Preferences_Layout &layout, Vesk_App_Preferences &p) {
    bool changed = false;
    section("User Interface", false);

    row_label(layout, "Font Scale");
    char scale_buffer[5] = {};
    // A scale of 0 leaves the buffer empty, which lets the hint "auto" show.
    if (p.font_scale > 0) {
        std::string printed = vesk_print("%", p.font_scale);
        // Copies at most four characters. strncpy adds no zero when it fills them all, so the
        // fifth byte must stay zero from the initializer; a scale printed as 1.125 is shown as
        // 1.12.
        strncpy(scale_buffer, printed.c_str(), 4);
    }
    if (ImGui::InputTextWithHint("##font-scale-auto", "auto", scale_buffer, sizeof(scale_buffer),
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        p.font_scale = vesk_gui_font_scale_from_text(scale_buffer);
        changed = true;
    }
    vesk_gui_test_item("##font-scale-auto", scale_buffer);
    tooltip(vesk_print("Font scale is clamped to [%, %].\n\nIf 'auto', it will use the value it gets from the monitor.",
                       VESK_GUI_FONT_SCALE_MIN, VESK_GUI_FONT_SCALE_MAX));

    row_label(layout, "Optimized Rendering");
    changed |= checkbox("##optimize-rendering", p.optimize_rendering);
    tooltip("If enabled, Vesk draws the window only while something can change: input, work under way,\n"
            "and once a second for clocks. If disabled, it draws every frame.");

    row_label(layout, "Target Framerate");
    // A stored rate out of range is corrected as soon as this section is drawn, and counts as a
    // change so that the corrected rate is saved.
    int16_t clamped = vesk_gui_framerate_clamp(p.target_framerate);
    if (clamped != p.target_framerate) {
        p.target_framerate = clamped;
        changed = true;
    }
    char rate_buffer[5] = {};
    if (p.target_framerate > 0) snprintf(rate_buffer, sizeof(rate_buffer), "%d", (int)p.target_framerate);
    std::string hint = vesk_print("auto (% Hz)", (int64_t)gui->primary_monitor_framerate);
    if (ImGui::InputTextWithHint("##target-framerate", hint.c_str(), rate_buffer, sizeof(rate_buffer),
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        int16_t framerate = 0;
        // Each Enter starts without a note, so an accepted rate removes the note of an earlier
        // one.
        framerate_note.clear();
        if (vesk_gui_framerate_from_text(rate_buffer, framerate)) {
            // Unlike the font scale, the same rate entered again is not a change and causes no
            // save.
            changed |= framerate != p.target_framerate;
            // A rate out of range is brought into it; the user reads which rate is used.
            if (framerate != 0 && std::strtol(rate_buffer, nullptr, 10) != framerate)
                framerate_note = vesk_print("% Hz is outside % to % Hz: % Hz is used.", std::string_view(rate_buffer),
                                            VESK_GUI_FRAMERATE_MIN, VESK_GUI_FRAMERATE_MAX, (int64_t)framerate);
            p.target_framerate = framerate;
        } else {
            framerate_note = vesk_print("Type a rate from % to % Hz, or nothing for the monitor's rate.",
                                        VESK_GUI_FRAMERATE_MIN, VESK_GUI_FRAMERATE_MAX);
        }
        // Comes after the preference is stored, so the new rate applies at once. After refused
        // text it runs with the preference as it was.
        vesk_set_tick_rate(vesk_gui_get_tick_rate(gui));
    }
    vesk_gui_test_item("##target-framerate", rate_buffer);
    tooltip(vesk_print("The frame rate is kept within [%, %] Hz; empty: the monitor's rate.", VESK_GUI_FRAMERATE_MIN,
                       VESK_GUI_FRAMERATE_MAX));
    // The note is static, so it stays in view from frame to frame until the next Enter in the rate
    // field.
    if (!framerate_note.empty()) {
        vesk_gui_note_text(framerate_note);
        vesk_gui_test_item("framerate-note", framerate_note);
    }
    return changed;
}

void vesk_gui_preferences_window(Vesk_Gui *gui) {
    if (!gui->panels.preferences_open) return;
    Vesk_App_Preferences &p = gui->app->preferences;
    Preferences_Layout layout;
    // Falls back to 1 while no font scale is set; otherwise every width below would be 0.
    layout.s = gui_style.font_scale > 0 ? gui_style.font_scale : 1;
    ImGui::SetNextWindowSize(ImVec2(600 * layout.s, 600 * layout.s), ImGuiCond_FirstUseEver);
    bool open = true;
    bool changed = false;
    if (ImGui::Begin("Preferences", &open)) {
        layout.label_width = 230 * layout.s;
        // Has to be read after Begin, since it measures the current window. With 584 pixels
        // available at scale 1, the fields get 584 - 230 = 354.
        layout.full_width = ImGui::GetContentRegionAvail().x - layout.label_width;
        layout.small_button = 40 * layout.s;
        // Room for one small button and the gap before it: with a gap of 8, 354 - (40 + 8) = 306.
        layout.short_width = layout.full_width - (layout.small_button + ImGui::GetStyle().ItemSpacing.x);
        changed |= merge_diff_section(layout, p);
        changed |= open_with_section(layout, p);

        section("File Explorer", false);
        row_label(layout, "Application");
        changed |= text_field("##file-explorer-path", "Full path to file explorer", p.file_explorer_path, layout.short_width);
        if (p.file_explorer_path.empty()) tooltip("Defaults to xdg-open.");
        picker_button(layout, "...##choose-file-explorer");
        row_label(layout, "Arguments");
        changed |= text_field("##file-explorer-args", "$path", p.file_explorer_args, layout.full_width);
        tooltip("Arguments for launching file explorer. Needs to have $path.");

        section("Built-in Server", false);
        row_label(layout, "Show Console");
        changed |= checkbox("##show-console", p.show_built_in_server_console);
        tooltip("If enabled, a separate console window will open with the\nServer log. Requires restarting the Built-in "
                "Server.");

        changed |= interface_section(gui, layout, p);
    }
    // ImGui requires End even when Begin returned false, as it does for a collapsed window.
    ImGui::End();
    if (!open) gui->panels.preferences_open = false;
    // Saves once per frame after all sections have run, however many fields changed.
    if (changed) vesk_app_save_preferences(gui->app);
}
