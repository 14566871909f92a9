// The entry lists of the context menus, as pure functions of what the menu knows of its object,
// and the other rules the menus and the preferences window share: the ignore rules offered for a
// file and the numeric fields' readings. The menus draw what these lists hold and nothing else.
#include <charconv>
#include <string>

#include "gui/Vesk_Gui_Menus.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace_File.h"

// Turns small input records into the entries of the three context menus, and typed or stored
// values into ignore rules, a font scale and a framerate. Each list builder starts empty and
// appends through add(), a submenu's own entry ahead of its children. An entry that does not apply
// is left out, while one that cannot be used now stays, disabled and with a reason. No state is
// kept between calls. The lookup returns a pointer into the list, which holds only until the list
// changes.
const Vesk_Gui_Menu_Entry *vesk_gui_menu_find(const Vesk_Gui_Menu_Entries &entries, std::string_view id) {
    for (const Vesk_Gui_Menu_Entry &entry : entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Callers can pass the reason whatever the state, since it is kept only for a disabled entry. Id
// and reason are stored as views, so their text must outlive the list.
static void add(Vesk_Gui_Menu_Entries &entries, std::string_view id, bool enabled = true, std::string_view reason = {},
                bool checked = false) {
    entries.push_back({id, enabled, checked, enabled ? std::string_view{} : reason});
}

// =================================================================================================
// File context menu
// =================================================================================================

Vesk_Gui_Menu_Entries vesk_gui_file_menu_entries(const Vesk_Gui_File_Menu_Input &in) {
    using S = Vesk_Conflict_State;
    Vesk_Gui_Menu_Entries e;
    // An asset the workspace does not hold gets this short list alone; its lock flags, status and
    // selection count play no part.
    if (in.not_available_locally) {
        add(e, "History");
        add(e, "Copy");
        add(e, "Copy/Full Path");
        add(e, "Copy/Relative Path");
        add(e, "Copy/Asset Name");
        add(e, "Show In", in.exists_on_disk, "The file is not in the workspace folder.");
        return e;
    }

    bool has_changes = in.status != Vesk_Workspace_File_Status::NONE || in.conflict_state != S::NONE || in.has_merges ||
                       in.should_be_in_ws_cl_id != 0;
    if (has_changes) {
        if (in.allow_commit) add(e, "Commit...");
        if (in.asset_id != 0 && in.shelf_menu) {
            add(e, "Shelf");
            if (in.shelf_unshelve) add(e, "Shelf/Unshelve");
            if (in.shelf_remove) add(e, "Shelf/Remove From Shelf");
        }
        add(e, "Revert...");
    }

    bool has_conflict = in.conflict_state != S::NONE;
    // This entry stays, disabled, when there is no conflict; its children are added only when
    // there is one.
    add(e, "Resolve Conflicts", has_conflict, "The file has no conflict.");
    if (has_conflict) {
        add(e, "Resolve Conflicts/Open Window...");
        // At most one of the three ways is checked. While the state is NEEDS_RESOLVING none is,
        // and Reset is disabled.
        add(e, "Resolve Conflicts/Manually...", true, {}, in.conflict_state == S::RESOLVED_MANUAL);
        add(e, "Resolve Conflicts/Keep Ours", true, {}, in.conflict_state == S::RESOLVED_OURS);
        add(e, "Resolve Conflicts/Get Theirs", true, {}, in.conflict_state == S::RESOLVED_THEIRS);
        add(e, "Resolve Conflicts/Reset", in.conflict_state != S::NEEDS_RESOLVING, "The conflict is not resolved yet.");
    }

    if (in.belongs_in_ws_cl) {
        add(e, "Move To");
        add(e, "Move To/New Changelist");
    }

    // Lock, history and diff: an asset the server knows.
    bool known = in.asset_id != 0;
    std::string_view unknown_reason = "The file is not on the server yet.";
    if (!in.is_folder) {
        bool lock_enabled = known && in.authenticated;
        // Being unknown to the server outranks being offline: with asset_id 0 and no connection
        // the tooltip says the file is not on the server yet.
        std::string_view lock_reason = known ? VESK_GUI_REASON_OFFLINE : unknown_reason;
        bool local = (in.lock_flags & LOCK_LOCAL) != 0;
        // A count of 0 is handled like a single file. For more, one entry stands for the
        // selection, and the LOCK_LOCAL flag of this input alone picks Unlock or Lock.
        if (in.num_selected <= 1) {
            if (local) {
                add(e, "Unlock", lock_enabled, lock_reason);
                if (!(in.lock_flags & LOCK_OWNER)) add(e, "Request Lock Ownership", lock_enabled, lock_reason);
            } else {
                add(e, "Lock", lock_enabled, lock_reason);
                // Another user holds it: Lock only queues behind them, so asking them is offered too.
                if (in.lock_flags & LOCK_REMOTE) add(e, "Request Lock Ownership", lock_enabled, lock_reason);
            }
        } else {
            add(e, local ? "Unlock..." : "Lock...", lock_enabled, lock_reason);
        }
    }
    add(e, "History", known, unknown_reason);
    add(e, "Diff", known && in.diff_available, known ? "No other version to compare with." : unknown_reason);

    add(e, "Copy");
    add(e, "Copy/Full Path");
    add(e, "Copy/Relative Path");
    add(e, "Copy/Name");
    add(e, "Copy/Id");
    add(e, "Copy/Size");
    add(e, "Copy/Checksum");
    add(e, "Copy/Locks", in.lock_flags != 0, "The file is not locked.");

    add(e, "Ignore", !in.is_rule_file, "The workspace's own rule files cannot be ignored.");
    if (!in.is_folder) add(e, "Open With");
    add(e, "Show In Files");
    add(e, "Show In", in.exists_on_disk, "The file is not in the workspace folder.");
    add(e, "Delete...");
    return e;
}

// =================================================================================================
// Workspace changelist context menu
// =================================================================================================

Vesk_Gui_Menu_Entries vesk_gui_ws_cl_menu_entries(const Vesk_Gui_Ws_Cl_Menu_Input &in) {
    Vesk_Gui_Menu_Entries e;
    std::string_view no_longer_shelf = "Changelist is no longer a shelf";
    add(e, "Commit...", !in.no_longer_shelf, no_longer_shelf);
    add(e, "Shelve...", !in.no_longer_shelf, no_longer_shelf);
    if (in.is_shelved) {
        add(e, "Shelf");
        add(e, "Shelf/Unshelve Latest");
        add(e, "Shelf/Open Window");
    }
    bool has_files = in.num_files > 0;
    std::string_view no_files = "The changelist has no files.";
    add(e, "Revert...", has_files, no_files);
    add(e, "Lock...", in.num_lockable > 0,
        has_files ? "No file of the changelist can be locked: you hold or wait for each lock, or the file is not on "
                    "the server yet."
                  : no_files);
    add(e, "Unlock...", in.num_locked > 0, has_files ? "You hold no lock on a file of the changelist." : no_files);
    add(e, "Diff All With Changes", has_files, no_files);
    add(e, "Resolve Conflicts", in.num_conflicts > 0, has_files ? "No file of the changelist is in conflict." : no_files);
    if (in.num_conflicts > 0) {
        add(e, "Resolve Conflicts/Open Window");
        add(e, "Resolve Conflicts/Keep Ours");
        add(e, "Resolve Conflicts/Get Theirs");
        add(e, "Resolve Conflicts/Reset");
    }
    add(e, "Set As Default", !in.is_default, "It is the default changelist already.");
    add(e, "Create New Changelist");
    // Delete has three shapes. With files it needs a second changelist to take them: 3 files and 1
    // changelist give a disabled Delete, 3 files and 2 changelists add And Move Changes To.
    // Without files it is a plain entry when can_destroy is set, else it comes with And Set
    // Default.
    if (has_files) {
        bool others = in.num_ws_cls >= 2;
        add(e, "Delete", others, "The only changelist cannot be deleted while it has files.");
        if (others) add(e, "Delete/And Move Changes To");
    } else if (in.can_destroy) {
        add(e, "Delete");
    } else {
        add(e, "Delete");
        add(e, "Delete/And Set Default");
    }
    return e;
}

// =================================================================================================
// History changelist context menu
// =================================================================================================

Vesk_Gui_Menu_Entries vesk_gui_cl_menu_entries(const Vesk_Gui_Cl_Menu_Input &in) {
    Vesk_Gui_Menu_Entries e;
    if (!in.cl_known) return e;
    add(e, "Open in New Window");
    bool online = in.authenticated;
    std::string_view offline = VESK_GUI_REASON_OFFLINE;
    // When is_ws_branch_root is set but on_ws_branch is not, both this entry and the Merge submenu
    // below are offered.
    if (in.on_ws_branch || in.is_ws_branch_root) add(e, "Get Changelist", online, offline);
    add(e, "Download Changes", online, offline);
    if (!in.on_ws_branch) {
        add(e, "Merge", online, offline);
        add(e, "Merge/All Up To", online, offline);
        add(e, "Merge/Cherry Pick Only", online, offline);
    }
    add(e, "Branch...", online, offline);
    add(e, "Add Tag...", online, offline);
    // Being offline is named first; missing tags are the reason only when connected. Copy/Tags
    // needs no connection.
    add(e, "Remove Tag", online && in.has_tags, online ? "The changelist has no tags." : offline);
    add(e, "Copy");
    add(e, "Copy/Id");
    add(e, "Copy/Comment");
    add(e, "Copy/User");
    add(e, "Copy/Date");
    add(e, "Copy/Tags", in.has_tags, "The changelist has no tags.");
    return e;
}

// =================================================================================================
// Ignore rules
// =================================================================================================

std::string vesk_gui_ignore_escape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // An exclamation mark is escaped only as the first character, the other five wherever they
        // stand: !a#b! becomes \!a\#b!.
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == '#' || (c == '!' && i == 0)) out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> vesk_gui_ignore_rules(std::string_view relative_path, std::string_view name, bool is_folder) {
    std::vector<std::string> rules;
    std::string path = vesk_gui_ignore_escape(relative_path);
    // The file art/a.png gives art/a.png, art/a.png*, *a.png and *.png; the folder art/ gives art/
    // and *art/. Only the text taken from the file is escaped, so the added stars keep working as
    // wildcards.
    rules.push_back(path);
    if (!is_folder) rules.push_back(path + "*");
    rules.push_back("*" + vesk_gui_ignore_escape(name));
    if (!is_folder) {
        size_t dot = name.rfind('.');
        // The dot needs text on both sides: a.tar.gz gives *.gz from its last dot, while .profile
        // (dot at 0) and a name ending in a dot give no extension rule.
        if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
            rules.push_back("*." + vesk_gui_ignore_escape(name.substr(dot + 1)));
    }
    return rules;
}

// =================================================================================================
// Preferences
// =================================================================================================

float vesk_gui_font_scale_from_text(std::string_view text) {
    // The leading number, as atof reads it, but never after the locale's rules.
    size_t start = text.find_first_not_of(" \t\n\v\f\r");
    // from_chars skips neither leading spaces nor a plus sign, so both are removed before it runs.
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    float scale = 0;
    // The result is not checked: text after the number is allowed, and a failure leaves scale at
    // 0. So 1.5x gives 1.5 and abc gives 0.
    std::from_chars(text.data(), text.data() + text.size(), scale);
    // Written as a negation so that NaN, which fails every such comparison, also ends as 0.
    if (!(scale > 0)) return 0;
    if (scale < VESK_GUI_FONT_SCALE_MIN) return VESK_GUI_FONT_SCALE_MIN;
    if (scale > VESK_GUI_FONT_SCALE_MAX) return VESK_GUI_FONT_SCALE_MAX;
    return scale;
}

int16_t vesk_gui_framerate_clamp(int16_t framerate) {
    // Tested before the lower bound, or 0 would turn into 30 and lose its meaning of automatic.
    // Above it, 20 becomes 30 and 1200 becomes 999.
    if (framerate <= 0) return 0;
    if (framerate < VESK_GUI_FRAMERATE_MIN) return VESK_GUI_FRAMERATE_MIN;
    if (framerate > VESK_GUI_FRAMERATE_MAX) return VESK_GUI_FRAMERATE_MAX;
    return framerate;
}

bool vesk_gui_framerate_from_text(std::string_view text, int16_t &framerate) {
    if (text.empty() || text == "auto") {
        framerate = 0;
        return true;
    }
    int16_t value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // The number must use up the whole text and fit 16 bits: 60fps, +60 and 40000 are refused and
    // leave framerate as it was. A readable -5 passes and is clamped to 0.
    if (error != std::errc() || ptr != end) return false;
    framerate = vesk_gui_framerate_clamp(value);
    return true;
}
