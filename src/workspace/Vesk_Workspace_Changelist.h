// Workspace changelists: the local, not yet committed groups of changed files of a workspace, the
// user's unit of shelving and committing, and their store "ws_changelists.db" in the workspace's
// branch folder.
//
// Every file that carries a local change, a conflict, merge records or a local lock sits in
// exactly one workspace changelist (`vesk_ws_file_should_be_in_ws_cl`); its `ws_cl_id` names it.
// One changelist is the default, which takes files that have no other place; the workspace's
// `default_ws_cl_id` may name none, and the default getter repairs that. The workspace holds the
// changelists by value in creation order, so a pointer to one lasts only until the next create or
// destroy: keep ids, not pointers. The file nodes belong to the file tree.
//
// A changelist is shelved (SHELVING) or committed (COMMITTING) by the client; otherwise NONE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Dv_Serialization.h"
#include "store/Vesk_Changelist.h"

struct Vesk_Workspace;
struct Vesk_Workspace_File;
struct Vesk_Project;
struct Vesk_Branch;

// =================================================================================================
// Records
// =================================================================================================

enum class Vesk_Workspace_Changelist_State : int64_t { NONE = 0, SHELVING = 1, COMMITTING = 2 };

// The asset ids that the changelist's last shelved revision changes but the changelist no longer
// holds, ascending; built for the GUI.
struct Vesk_Workspace_Changelist_Ui_Shelf_Cache {
    std::vector<uint32_t> missing_asset_ids;
};

struct Vesk_Workspace_Changelist_Ui {
    bool is_open = true;  // the GUI group of the changelist is expanded
    std::unique_ptr<Vesk_Workspace_Changelist_Ui_Shelf_Cache> shelf_cache;  // null until built
};

struct Vesk_Workspace_Changelist {
    int64_t id = 0;          // positive, unique within the workspace
    Vesk_Shelf_Id shelf_id;  // the revision it was last shelved as; cl_id 0 while never shelved
    std::string comment;     // at most VESK_COMMENT_MAX_BYTES
    std::vector<Vesk_Workspace_File *> files;
    Vesk_Workspace_Changelist_State state = Vesk_Workspace_Changelist_State::NONE;
    int32_t commit_rounds = 0;  // shelves and retries of the commit in progress; not stored
    // The GUI's record of it, which the GUI writes also through a read-only view of the workspace.
    mutable Vesk_Workspace_Changelist_Ui ui;
};

// One workspace changelist as stored: `file_paths` are the normalized relative paths of its files,
// `is_open` the open state of its group in the GUI.
struct Vesk_Workspace_Changelist_Save {
    int64_t id = 0;
    Vesk_Shelf_Id shelf_id;
    std::string comment;
    std::vector<std::string> file_paths;
    Dv_Bool is_open;
    friend bool operator==(const Vesk_Workspace_Changelist_Save &a, const Vesk_Workspace_Changelist_Save &b) {
        return a.id == b.id && a.shelf_id == b.shelf_id && a.comment == b.comment && a.file_paths == b.file_paths &&
               (bool)a.is_open == (bool)b.is_open;
    }
};
VESK_DV_RECORD(Vesk_Workspace_Changelist_Save, DV(id, "dv"), DV(shelf_id, "dv"), DV(comment, "dv"), DV(file_paths, "dv"),
               DV(is_open, "dv"))

constexpr std::string_view VESK_WS_CL_DB_FILE_NAME = "ws_changelists.db";

// =================================================================================================
// Operations (none logs; only create, destroy and the default getter save the workspace
// configuration, and only when the default changes; callers save the changelists themselves)
// =================================================================================================

// A new empty changelist with the smallest positive id not in use. It becomes the default when
// `set_as_default` or when it is the only one.
Vesk_Workspace_Changelist *vesk_workspace_create_changelist(Vesk_Workspace *workspace, bool set_as_default);
// The first changelist with the id, or null.
Vesk_Workspace_Changelist *vesk_workspace_get_changelist(Vesk_Workspace *workspace, int64_t ws_cl_id);
const Vesk_Workspace_Changelist *vesk_workspace_get_changelist(const Vesk_Workspace *workspace, int64_t ws_cl_id);
// The first changelist shelved as `cl_id` (0: the first never shelved), or null.
Vesk_Workspace_Changelist *vesk_workspace_get_changelist_with_cl_id(Vesk_Workspace *workspace, uint32_t cl_id);
// The default changelist. When the default id names none, the last changelist becomes the default;
// without any, one is made when `create_if_null`, else null.
Vesk_Workspace_Changelist *vesk_workspace_get_default_changelist(Vesk_Workspace *workspace, bool create_if_null);
// The changelist that call would give without making or saving anything: the default, else the
// last; null without any.
const Vesk_Workspace_Changelist *vesk_workspace_get_default_changelist(const Vesk_Workspace *workspace);

// Empties a changelist: no shelf, state NONE, no comment, no files, no shelf cache (the files'
// `ws_cl_id` are the caller's). Id and open state stay.
void vesk_ws_cl_reset(Vesk_Workspace_Changelist *ws_cl);
// A changelist with files cannot be destroyed; unless `by_user`, neither can one with a shelf or a
// comment; nor the default while others exist.
bool vesk_workspace_can_destroy_ws_cl(const Vesk_Workspace *workspace, const Vesk_Workspace_Changelist *ws_cl, bool by_user);
// Empties the changelist first, then removes it unless it is the default while others exist (that
// one stays, empty). Removing the default sets the default id to 0. The files' `ws_cl_id` are the
// caller's.
void vesk_workspace_destroy_changelist(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl);

// Sets the comment, cut at a character boundary to VESK_COMMENT_MAX_BYTES.
void vesk_ws_cl_set_comment(Vesk_Workspace_Changelist *ws_cl, std::string_view comment);

// Puts a file that sits in no changelist into the changelist with the id; an id naming none (0
// included) means the default, made when missing.
void vesk_workspace_add_file_to_changelist(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, int64_t ws_cl_id);
// Takes the file out of its changelist (keeping the order of the others); its `ws_cl_id` is 0
// afterwards even when that changelist no longer exists.
void vesk_workspace_remove_file_from_changelist(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file);
// Moves a file from its changelist into `ws_cl`. A file in none, or already there, stays; a file
// that belongs in no changelist is an invariant violation and leaves its old one only.
void vesk_workspace_move_to_changelist(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl,
                                       Vesk_Workspace_File *ws_file);

// Drops the files that no longer belong in a changelist (they lose their merge records too) and
// sorts the rest by relative path, byte by byte.
void vesk_workspace_sanitize_ws_cl(Vesk_Workspace *workspace, Vesk_Workspace_Changelist *ws_cl);
void vesk_workspace_sanitize_ws_cls(Vesk_Workspace *workspace);
// Relative paths (case as on disk) compared as unsigned bytes, a prefix first.
bool vesk_ws_file_path_less(const Vesk_Workspace_File *a, const Vesk_Workspace_File *b);

// "id: %\n" (or "id: % (shelf cl id: %)\n" once shelved), "comment: %\n", then "files:\n" and
// "\t%\n" per file when it has files; in temporary storage.
std::string_view vesk_workspace_changelist_to_string_talloc(const Vesk_Workspace_Changelist *ws_cl);

// =================================================================================================
// Store: "ws_changelists.db" in the branch folder
// =================================================================================================

// Writes the list as the whole file (text, property "ws_cls"); false (logged) on failure.
bool vesk_ws_cl_db_save(const std::vector<Vesk_Workspace_Changelist_Save> &ws_cl_saves, std::string_view branch_path);
// Reads the list. A missing file gives an empty list. A damaged one (unreadable, a wrong or newer
// header, a list that does not parse to its end) is reported and moved aside to
// "ws_changelists.db.corrupt"; the changelists read before the damage are kept and the result is
// false. An older file (or one without header) is rewritten at once. `is_refused` is set when a
// damaged file could not be moved aside: it must then never be saved over.
bool vesk_ws_cl_db_load(std::vector<Vesk_Workspace_Changelist_Save> &ws_cl_saves, std::string_view branch_path,
                        bool *is_refused = nullptr);

// Writes the workspace's changelists to its branch folder. False without the workspace's project
// and branch in the replica (null), or when the write failed.
bool vesk_workspace_save_changelists(Vesk_Workspace *workspace, const Vesk_Project *project, const Vesk_Branch *branch);
// Rebuilds the workspace's changelists from its branch folder, without files: each stored path's
// changelist is left in the file tree's caches (by asset id, or by normalized path for an
// untracked file), where the nodes built next take it back. A stored path that cannot name a file
// is dropped with a WARN; a changelist whose id is not positive or is taken already gets the
// smallest unused one. When changelists exist but none is the default, a new empty default is
// made. False without project and branch.
bool vesk_workspace_load_changelists(Vesk_Workspace *workspace, const Vesk_Project *project, const Vesk_Branch *branch);
