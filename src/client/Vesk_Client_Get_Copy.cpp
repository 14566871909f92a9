// The copy step of a get: the actions applied to the workspace in order, sliced against the
// tick's budget (a large file spans several calls, block by block). Folders and empty files are
// made, files deleted, cached contents decoded into a temporary file beside their target,
// verified (size and checksum of the revision) and renamed over it; contents that the download
// already decoded and parked beside their target (streamed here too, below) are renamed over it. Right before a file is
// replaced or deleted it is looked at again: one that changed since the tree last saw it, or one
// the workspace does not track, is kept as it is and gets a conflict record instead; a file that a
// plain get or a revert writes has no local change left, so its conflict record ends. When every
// action is done, the names that take another letter case are renamed (never over anything) and
// the get ends: summary line, new current changelist (after one file-system sync),
// the unshelve's changelist, merge records, the download cache list, and the client back to IDLE.
#include <algorithm>
#include <cmath>

#include "File_Watcher_Hotfix.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Plugin.h"
#include "client/Vesk_Client_Get.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Manifest.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Stream_Reader.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"
#include "workspace/Vesk_Workspace_Temp.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace {

// KEPT: the user's file stayed as it is, with a conflict recorded.
enum class Action_End : uint8_t { DONE = 0, FAILED = 1, NOT_YET = 2, KEPT = 3 };

struct Copy_Step {
    Vesk_Client *client = nullptr;
    Vesk_Workspace *workspace = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    // The unshelve's workspace changelist, held by id: a changelist made meanwhile (the default one,
    // for a file kept with a conflict) may move it. 0 for every other get (ids are positive).
    int64_t unshelve_target_id = 0;
};

// The step on the session's workspace, project and branch (either may be missing).
Copy_Step step_of(Vesk_Client *client) {
    Copy_Step s;
    s.client = client;
    s.workspace = client->workspace.get();
    s.branch = s.workspace ? vesk_client_get_branch(client, s.project) : nullptr;
    return s;
}

template <typename... Args>
void action_failed(Copy_Step &s, Vesk_Get_Asset_Action kind, Vesk_Shelve_Asset asset, std::string_view reason) {
    std::string_view format = kind == Vesk_Get_Asset_Action::CREATE   ? "Failed to create % from %, %"
                              : kind == Vesk_Get_Asset_Action::DELETE ? "Failed to delete % from %, %"
                                                                      : "Failed to copy % from %, %";
    vesk_log(Vesk_Log_Level::ERROR, format, vesk_client_asset_text_tprint(s.client, asset.asset_id),
             vesk_project_shelf_text_tprint(s.project, {asset.cl_id, asset.cl_revision}), reason);
    s.client->get_in_progress.num_file_errors += 1;
}

Vesk_Workspace_File *asset_ws_file(Copy_Step &s, uint32_t asset_id) {
    return vesk_workspace_get_with_asset_id(s.workspace, s.project, asset_id);
}

Vesk_Ws_Replace_Rule replace_rule(Copy_Step &s) {
    return s.client->get_in_progress.overwrite_local_changes ? Vesk_Ws_Replace_Rule::ANY_FILE
                                                             : Vesk_Ws_Replace_Rule::AS_LAST_SEEN;
}

// The changelist (or shelf) whose names a path takes: a get of a changelist or a shelf writes the
// names it holds, which for a file kept from an older revision are not those of that revision (its
// folder may have been renamed since); the given revisions of any other get, their own.
Vesk_Shelf_Id names_of(const Copy_Step &s, Vesk_Shelve_Asset asset) {
    Vesk_Shelf_Id got = s.client->get_in_progress.shelf_id;
    return got.cl_id != 0 ? got : Vesk_Shelf_Id{asset.cl_id, asset.cl_revision};
}

// The workspace-relative path to write an asset to: the spelling already on disk for a file the
// tree knows (or for its folder), else the asset's true-case path at what the get brings. Empty
// with `reason` when there is none or it is not a safe path.
std::string write_path(Copy_Step &s, Vesk_Shelve_Asset asset, std::string &reason) {
    Vesk_Workspace_File *ws_file = asset_ws_file(s, asset.asset_id);
    if (const Vesk_Workspace_File *clash = ws_file ? vesk_ws_file_case_clash_of(ws_file) : nullptr) {
        reason = vesk_print("two names on disk fold to %, rename one of them", clash->relative_path_norm);
        return {};
    }
    if (ws_file && ws_file != s.workspace->ws_file_db.root) return std::string(ws_file->relative_path);
    Vesk_Shelf_Id names = names_of(s, asset);
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(s.project, names.cl_id);
    Vesk_Branch *cl_branch = entry ? vesk_project_get_branch(s.project, entry->branch_id) : nullptr;
    std::string_view true_path =
        cl_branch ? vesk_build_true_relative_path_talloc(asset.asset_id, s.project, cl_branch, names.cl_id, names.cl_revision)
                  : std::string_view();
    if (true_path.empty()) {
        reason = "couldn't determine its true relative path";
        return {};
    }
    if (!vesk_asset_path_is_valid(true_path)) {
        reason = vesk_print("the server's path % is not a valid workspace path", true_path);
        return {};
    }
    // Neither the new name nor a folder on its way may fold onto a name already on disk of the
    // other kind ("data" beside "Data/"): the folder would be made beside the file.
    std::string norm(utf8_to_lower_unique(true_path, std::allocator<char>()));
    // Folding may change a name's length: the spelling keeps its own cursor, a component at a time.
    for (size_t end = 0, spelled_end = 0; end < norm.size();) {
        size_t slash = norm.find('/', end);
        size_t spelled_slash = true_path.find('/', spelled_end);
        std::string other_form = slash == std::string::npos ? norm + "/" : norm.substr(0, slash);
        std::string_view spelled = true_path.substr(0, spelled_slash);
        end = slash == std::string::npos ? norm.size() : slash + 1;
        spelled_end = spelled_slash == std::string_view::npos ? true_path.size() : spelled_slash + 1;
        Vesk_Workspace_File *other = vesk_ws_file_db_get_with_relative_path_norm(s.workspace->ws_file_db, other_form);
        std::string_view other_spelled = other ? std::string_view(other->relative_path) : std::string_view();
        if (!other_spelled.empty() && other_spelled.back() == '/') other_spelled.remove_suffix(1);
        // The same spelling of the other kind is a file where a folder goes, told further on.
        if (other && other_spelled != spelled && !other->was_deleted &&
            other->transient_data.status != Vesk_Workspace_File_Status::DEL) {
            reason = vesk_print("% on disk differs from % or one of its folders only in letter case, rename it",
                                other->relative_path, true_path);
            return {};
        }
    }
    std::string_view folder, name;
    vesk_path_split_noalloc(true_path, folder, name);
    if (!folder.empty()) {
        std::string folder_norm(utf8_to_lower_unique(folder, std::allocator<char>()));
        Vesk_Workspace_File *parent = vesk_ws_file_db_get_with_relative_path_norm(s.workspace->ws_file_db, folder_norm);
        if (const Vesk_Workspace_File *clash = parent ? vesk_ws_file_case_clash_of(parent) : nullptr) {
            reason = vesk_print("two names on disk fold to %, rename one of them", clash->relative_path_norm);
            return {};
        }
        if (parent && parent->is_directory) return std::string(parent->relative_path) + std::string(name);
    }
    return std::string(true_path);
}

// A file of the workspace that stands where `path` (workspace-relative) needs a folder: a file the
// user kept (edited, so the get did not delete it) where the target has a folder. Null when none.
const Vesk_Workspace_File *file_in_place_of_folder(Copy_Step &s, std::string_view path) {
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        std::string folder_norm(utf8_to_lower_unique(path.substr(0, slash), std::allocator<char>()));
        const Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path_norm(s.workspace->ws_file_db, folder_norm);
        if (ws_file && !ws_file->is_directory) return ws_file;
    }
    return nullptr;
}

// Why a folder or file of the target could not be made, naming the way on when one of the user's
// files stands where the target has a folder; else `what` and the writer's `reason`.
std::string_view place_failure_tprint(Copy_Step &s, std::string_view path, std::string_view what, std::string_view reason) {
    const Vesk_Workspace_File *in_place = file_in_place_of_folder(s, path);
    if (!in_place)
        return vesk_tprint("% % (%)", what, vesk_workspace_get_path_talloc(s.workspace, path), reason);
    return vesk_tprint("your file % stands where changelist % has a folder for %. To get it, move or rename % to keep "
                       "your edit (it then becomes a new file), or revert it (vesk revert), then get again",
                       in_place->relative_path, vesk_cl_id_tprint(s.client->get_in_progress.shelf_id.cl_id), path,
                       in_place->relative_path);
}

// The file stays as the user has it: a conflict record (unless it has one) and a changelist.
void keep_local_change(Copy_Step &s, Vesk_Shelve_Asset asset, bool remote_deleted, std::string_view why) {
    s.client->get_in_progress.num_conflicts += 1;
    vesk_log(Vesk_Log_Level::WARN, "Kept % as it is on disk, %; recorded a conflict",
             vesk_client_asset_text_tprint(s.client, asset.asset_id), why);
    vesk_client_get_keep_local_file(s.client, s.project, s.branch, asset_ws_file(s, asset.asset_id), asset, remote_deleted);
}

// The tree takes the new file's facts, so the next reconcile need not read it again.
void note_written(Copy_Step &s, uint32_t asset_id, const Vesk_Ws_Path_Stat &stat, uint64_t checksum) {
    Vesk_Workspace_File *ws_file = asset_ws_file(s, asset_id);
    if (!ws_file || stat.kind != Vesk_Ws_Path_Kind::FILE) return;
    ws_file->db_fs_data.fs_data = {stat.time, stat.size, checksum};
    ws_file->was_deleted = false;
    s.workspace->ws_file_db.has_new_checksums = true;
}

// ---- CREATE -------------------------------------------------------------------------------------

Action_End do_create(Copy_Step &s, const Vesk_Get_Asset &action) {
    Vesk_Shelve_Asset asset = action.shelve_asset;
    if (asset.asset_id == 0) {
        action_failed(s, action.action, asset, "which should never happen, assets should always have an id > 0!");
        return Action_End::FAILED;
    }
    std::string reason;
    std::string path = write_path(s, asset, reason);
    if (path.empty()) {
        action_failed(s, action.action, asset, reason);
        return Action_End::FAILED;
    }
    if (path.back() == '/') {
        if (!vesk_ws_create_folder(s.workspace->path, path, reason)) {
            action_failed(s, action.action, asset, place_failure_tprint(s, path, "couldn't create the directory", reason));
            return Action_End::FAILED;
        }
        return Action_End::DONE;
    }
    Vesk_Ws_File_Write write;
    Vesk_Ws_Path_Stat written;
    if (!vesk_ws_write_begin(write, s.workspace->path, path, reason)) {
        action_failed(s, action.action, asset, place_failure_tprint(s, path, "couldn't create path to open and write", reason));
        return Action_End::FAILED;
    }
    Vesk_Ws_Commit_Result result = vesk_ws_write_commit(write, s.workspace->path, 0, 0, replace_rule(s),
                                                        asset_ws_file(s, asset.asset_id), written, reason);
    vesk_ws_write_abort(write);
    if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE) {
        keep_local_change(s, asset, false, reason);
        return Action_End::KEPT;
    }
    if (result == Vesk_Ws_Commit_Result::FAILED) {
        action_failed(s, action.action, asset,
                      vesk_tprint("couldn't open and write % (%)", vesk_workspace_get_path_talloc(s.workspace, path), reason));
        return Action_End::FAILED;
    }
    note_written(s, asset.asset_id, written, 0);
    return Action_End::DONE;
}

// ---- DELETE -------------------------------------------------------------------------------------

// Deletes the tracked, unchanged files below (and at) the node and then the folders left empty.
// Untracked files, and files changed since last seen, are kept with their folders; a tracked one
// kept gets the conflict of a deleted file (the conflict step gave one already to the files the
// tree knew as changed). False when a delete failed outright.
bool delete_tree(Copy_Step &s, Vesk_Workspace_File *ws_file, Vesk_Shelve_Asset deletion, std::string &reason) {
    if (ws_file->was_deleted) return true;
    if (!ws_file->is_directory) {
        uint32_t asset_id = ws_file->db_fs_data.asset_id;
        if (asset_id == 0) return true;
        Vesk_Ws_Commit_Result result = vesk_ws_delete_file(s.workspace->path, ws_file, replace_rule(s), reason);
        if (result == Vesk_Ws_Commit_Result::FAILED) return false;
        if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE) {
            Vesk_Workspace_File_Status status = ws_file->transient_data.status;
            if (status != Vesk_Workspace_File_Status::ADD && status != Vesk_Workspace_File_Status::MOD)
                keep_local_change(s, {deletion.cl_id, deletion.cl_revision, asset_id}, true, reason);
            return true;
        }
        ws_file->was_deleted = true;
        return true;
    }
    bool ok = true;
    for (Vesk_Workspace_File *child : ws_file->children) ok = delete_tree(s, child, deletion, reason) && ok;
    if (ok && vesk_ws_remove_empty_folder(s.workspace->path, ws_file->relative_path)) ws_file->was_deleted = true;
    return ok;
}

Action_End do_delete(Copy_Step &s, const Vesk_Get_Asset &action) {
    Vesk_Shelve_Asset asset = action.shelve_asset;
    Vesk_Workspace_File *ws_file = asset_ws_file(s, asset.asset_id);
    Action_End end = Action_End::DONE;
    if (ws_file && !ws_file->was_deleted && ws_file != s.workspace->ws_file_db.root) {
        if (vesk_ws_file_case_clash_of(ws_file)) {
            action_failed(s, action.action, asset, "two names on disk fold to its path, rename one of them");
            return Action_End::FAILED;
        }
        std::string reason;
        if (!ws_file->is_directory && ws_file->db_fs_data.asset_id == 0) {
            keep_local_change(s, asset, true, "the file on disk is not tracked");
            end = Action_End::KEPT;
        } else if (!delete_tree(s, ws_file, asset, reason)) {
            action_failed(s, action.action, asset, vesk_tprint("maybe some other process is holding it? (%)", reason));
            end = Action_End::FAILED;
        } else if (!ws_file->was_deleted) {
            // Something below it was kept, with its conflict.
            end = Action_End::KEPT;
        }
        Vesk_Reconcile_Path path;
        path.full_path = vesk_workspace_get_path_talloc(s.workspace, ws_file->relative_path);
        path.events = File_Change_Event::REMOVED;
        vesk_client_request_reconcile(s.client, path);
    }
    if (s.unshelve_target_id != 0)
        s.workspace->ws_file_db.cl_assets_data[asset.asset_id].transient_data.ws_cl_id = s.unshelve_target_id;
    return end;
}

// ---- COPY ---------------------------------------------------------------------------------------

// What a copy's last look at its target decided.
Action_End copy_ended(Copy_Step &s, const Vesk_Get_Asset &action, Vesk_Ws_Commit_Result result,
                      const Vesk_Ws_Path_Stat &written, uint64_t checksum, const std::string &reason) {
    Vesk_Shelve_Asset asset = action.shelve_asset;
    if (result == Vesk_Ws_Commit_Result::FAILED) {
        action_failed(s, action.action, asset, reason);
        return Action_End::FAILED;
    }
    if (result == Vesk_Ws_Commit_Result::LOCAL_CHANGE) {
        keep_local_change(s, asset, false, reason);
        return Action_End::KEPT;
    }
    note_written(s, asset.asset_id, written, checksum);
    vesk_log(Vesk_Log_Level::DEBUG, "% copied to workspace", vesk_asset_id_tprint(asset.asset_id));
    return Action_End::DONE;
}

// Opens the cached stream, learns what the content must be and starts its temporary file.
bool open_copy(Copy_Step &s, const Vesk_Get_Asset &action) {
    Vesk_Changelist_Get &get = s.client->get_in_progress;
    Vesk_Shelve_Asset asset = action.shelve_asset;
    Vesk_Changelist_Manifest *manifest = vesk_project_load_manifest(s.project, asset.cl_id, asset.cl_revision);
    Vesk_Changelist_Manifest_Entry *entry = manifest ? vesk_manifest_get_entry(manifest, asset.asset_id) : nullptr;
    if (!entry) {
        action_failed(s, action.action, asset, "couldn't find it in the manifest");
        return false;
    }
    Vesk_Changelist_Manifest_Entry entry_copy = *entry;
    std::string reason;
    if (!vesk_client_get_expected_content(s.project, asset, get.expected_size, get.expected_checksum, reason)) {
        action_failed(s, action.action, asset, reason);
        return false;
    }
    if (get.reader.buffer.empty() && !vesk_stream_reader_init_decoding(get.reader)) {
        action_failed(s, action.action, asset, "couldn't make the decoder");
        return false;
    }
    if (!vesk_stream_reader_open(get.reader, s.project, {asset.cl_id, asset.cl_revision}, entry_copy)) {
        action_failed(s, action.action, asset, get.reader.failure);
        vesk_stream_reader_close(get.reader);
        return false;
    }
    get.manifest_size = entry_copy.size;
    std::string path = write_path(s, asset, reason);
    if (path.empty()) {
        action_failed(s, action.action, asset, reason);
        return false;
    }
    if (!vesk_ws_write_begin(get.write, s.workspace->path, path, reason)) {
        action_failed(s, action.action, asset, place_failure_tprint(s, path, "couldn't open workspace file", reason));
        return false;
    }
    return true;
}

Action_End copy_blocks(Copy_Step &s, const Vesk_Get_Asset &action) {
    Vesk_Changelist_Get &get = s.client->get_in_progress;
    Vesk_Shelve_Asset asset = action.shelve_asset;
    std::string reason;
    bool finished = get.reader.stream_left == 0;
    // At least one block per call: work outside a tick has no budget at all.
    for (bool first = true; !finished && (first || vesk_has_time_left_in_tick()); first = false) {
        std::span<const uint8_t> decoded;
        if (!vesk_stream_reader_next_block(get.reader, decoded, finished)) {
            action_failed(s, action.action, asset, get.reader.failure);
            vesk_ws_write_abort(get.write);
            // A decoder that failed cannot go on: the next content gets a new one.
            vesk_stream_reader_free(get.reader);
            return Action_End::FAILED;
        }
        if (get.write.written + (int64_t)decoded.size() > get.expected_size) {
            action_failed(s, action.action, asset,
                          vesk_tprint("the stored content decodes to more than its % bytes", get.expected_size));
            vesk_ws_write_abort(get.write);
            return Action_End::FAILED;
        }
        if (!vesk_ws_write_append(get.write, decoded, reason)) {
            action_failed(s, action.action, asset, reason);
            vesk_ws_write_abort(get.write);
            return Action_End::FAILED;
        }
        get.bytes_ack += (int64_t)decoded.size();
    }
    if (!finished) return Action_End::NOT_YET;

    Vesk_Ws_Path_Stat written;
    Vesk_Ws_Commit_Result result =
        vesk_ws_write_commit(get.write, s.workspace->path, get.expected_size, get.expected_checksum, replace_rule(s),
                             asset_ws_file(s, asset.asset_id), written, reason);
    return copy_ended(s, action, result, written, get.expected_checksum, reason);
}

// A parked content (decoded while it downloaded) put in place.
Action_End put_parked(Copy_Step &s, const Vesk_Get_Asset &action) {
    Vesk_Changelist_Get &get = s.client->get_in_progress;
    Vesk_Shelve_Asset asset = action.shelve_asset;
    Vesk_Ws_Parked_File &parked = get.parked[(size_t)action.parked];
    get.bytes_ack += parked.size;
    std::string reason;
    std::string path = write_path(s, asset, reason);
    if (path.empty()) {
        vesk_ws_parked_remove(parked, s.workspace->path);
        action_failed(s, action.action, asset, reason);
        return Action_End::FAILED;
    }
    // The tree moved the file meanwhile: the user's doing, so theirs to settle.
    if (path != parked.relative_path) {
        vesk_ws_parked_remove(parked, s.workspace->path);
        keep_local_change(s, asset, false, vesk_tprint("% moved during the download", parked.relative_path));
        return Action_End::KEPT;
    }
    Vesk_Ws_Path_Stat written;
    Vesk_Ws_Commit_Result result = vesk_ws_parked_commit(parked, s.workspace->path, replace_rule(s),
                                                         asset_ws_file(s, asset.asset_id), written, reason);
    return copy_ended(s, action, result, written, parked.checksum, reason);
}

// ---- After each action and at the end -----------------------------------------------------------

// `end` DONE or KEPT.
void bookkeeping(Copy_Step &s, const Vesk_Get_Asset &action, Action_End end) {
    Vesk_Changelist_Get &get = s.client->get_in_progress;
    uint32_t asset_id = action.shelve_asset.asset_id;
    bool is_merge = get.type == Vesk_Changelist_Get_Type::MERGE_CL_FULL ||
                    get.type == Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK;
    if (is_merge)
        vesk_merge_db_add(s.workspace->merge_db, asset_id,
                          {action.shelve_asset.cl_id, get.type == Vesk_Changelist_Get_Type::MERGE_CL_FULL
                                                          ? Vesk_Merge_Type::FULL
                                                          : Vesk_Merge_Type::CHERRY_PICK});
    // What a plain get or a revert wrote is the workspace's revision: no local change is left to
    // conflict with.
    bool is_written = end == Action_End::DONE && action.action != Vesk_Get_Asset_Action::IGNORE;
    if (is_written && (get.type == Vesk_Changelist_Get_Type::GET_CL || get.overwrite_local_changes))
        vesk_conflict_db_remove(s.workspace->conflict_db, asset_id);
    bool has_conflict = vesk_conflict_db_get(s.workspace->conflict_db, asset_id) != nullptr;
    if (!is_merge && s.unshelve_target_id == 0 && !has_conflict) return;
    Vesk_Workspace_File *ws_file = asset_ws_file(s, asset_id);
    if (ws_file && ws_file != s.workspace->ws_file_db.root) {
        if (s.unshelve_target_id != 0) {
            if (ws_file->transient_data.ws_cl_id == 0)
                vesk_workspace_add_file_to_changelist(s.workspace, ws_file, s.unshelve_target_id);
            else if (Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(s.workspace, s.unshelve_target_id))
                vesk_workspace_move_to_changelist(s.workspace, target, ws_file);
        } else if (ws_file->transient_data.ws_cl_id == 0) {
            vesk_workspace_add_file_to_changelist(s.workspace, ws_file, 0);
        }
        return;
    }
    s.workspace->ws_file_db.cl_assets_data[asset_id].transient_data.ws_cl_id = s.unshelve_target_id;
}

// The names that take another letter case, the deepest first (a folder's files are renamed
// before the folder, while their paths still hold its old name). A name taken by another file is
// left as it is: nothing is renamed over anything.
void do_renames(Copy_Step &s) {
    Vesk_Changelist_Get &get = s.client->get_in_progress;
    auto depth = [&](const Vesk_Get_Rename &rename) {
        const Vesk_Workspace_File *ws_file = asset_ws_file(s, rename.asset_id);
        std::string_view path = ws_file ? ws_file->relative_path : std::string_view();
        if (path.ends_with('/')) path.remove_suffix(1);
        return std::count(path.begin(), path.end(), '/');
    };
    std::stable_sort(get.renames.begin(), get.renames.end(),
                     [&](const Vesk_Get_Rename &a, const Vesk_Get_Rename &b) { return depth(a) > depth(b); });
    for (const Vesk_Get_Rename &rename : get.renames) {
        Vesk_Workspace_File *ws_file = asset_ws_file(s, rename.asset_id);
        if (!ws_file || ws_file == s.workspace->ws_file_db.root || ws_file->name == rename.name) continue;
        std::string_view name = rename.name;
        if (name.ends_with('/')) name.remove_suffix(1);
        std::string reason;
        std::string from(ws_file->relative_path);
        std::string_view folder, old_name;
        vesk_path_split_noalloc(from, folder, old_name);
        std::string to = std::string(folder) + rename.name;
        if (vesk_ws_file_case_clash_of(ws_file)) reason = "two names on disk fold to its path, rename one of them";
        if (!reason.empty() || !vesk_ws_rename_in_folder(s.workspace->path, from, name, reason)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to rename % to %, %", from, to, reason);
            get.num_file_errors += 1;
            continue;
        }
        vesk_log(Vesk_Log_Level::INFO, "Renamed % to %", from, to);
        get.num_renamed += 1;
        for (const std::string &path : {from, to}) {
            Vesk_Reconcile_Path reconcile_path;
            reconcile_path.full_path = vesk_workspace_get_path_talloc(s.workspace, path);
            reconcile_path.events = path == from ? File_Change_Event::MOVED_FROM : File_Change_Event::MOVED_TO;
            vesk_client_request_reconcile(s.client, reconcile_path);
        }
    }
    get.renames.clear();
}

void end_get(Copy_Step &s) {
    Vesk_Client *client = s.client;
    Vesk_Changelist_Get &get = client->get_in_progress;
    Vesk_Workspace *workspace = s.workspace;
    // The records never claim content that is not on disk: one sync before they are written.
    if (get.type != Vesk_Changelist_Get_Type::GET_ASSETS_ONLY && (!get.assets.empty() || get.num_renamed > 0) &&
        !vesk_ws_sync_file_system(workspace->path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to sync the files written to %", workspace->path);
        get.num_file_errors += 1;
    }
    vesk_workspace_save_merge_db(workspace);
    vesk_workspace_save_conflict_db(workspace);
    if (s.project) vesk_client_save_download_cache_list(s.project, vesk_time_get_real_time());
    std::string_view elapsed = vesk_time_tprint(vesk_app_clock_now() - get.start_time);
    bool reconcile = false;
    if (get.num_file_errors != 0) {
        switch (get.type) {
            case Vesk_Changelist_Get_Type::GET_CL:
                vesk_client_fail_current(client, "Get % failed with % error(s), staying on changelist %. Time elapsed: %",
                                         vesk_cl_id_tprint(get.shelf_id.cl_id), get.num_file_errors, vesk_cl_id_tprint(workspace->current_cl_id),
                                         elapsed);
                break;
            case Vesk_Changelist_Get_Type::UNSHELVE_CL:
                vesk_client_fail_current(client, "Unshelve % failed with % error(s). Time elapsed: %",
                                         vesk_project_shelf_text_tprint(s.project, get.shelf_id), get.num_file_errors, elapsed);
                break;
            case Vesk_Changelist_Get_Type::MERGE_CL_FULL:
                vesk_client_fail_current(client, "Merge failed with % error(s). Time elapsed: %", get.num_file_errors, elapsed);
                break;
            case Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK:
                vesk_client_fail_current(client, "Merge (Cherry Picked) failed with % error(s). Time elapsed: %",
                                         get.num_file_errors, elapsed);
                break;
            default:
                vesk_client_fail_current(client, "Get assets failed with % error(s). Time elapsed: %", get.num_file_errors,
                                         elapsed);
                break;
        }
    } else {
        switch (get.type) {
            case Vesk_Changelist_Get_Type::GET_CL: {
                reconcile = get.assets.empty() && workspace->current_cl_id != get.shelf_id.cl_id;
                workspace->current_cl_id = get.shelf_id.cl_id;
                workspace->committed_cl_ids.clear();
                for (Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
                    if (ws_cl.shelf_id.cl_id == 0) continue;
                    Vesk_Changelist *cl = vesk_project_get_cl(s.project, ws_cl.shelf_id.cl_id);
                    if (cl && cl->state != Vesk_Changelist_State::SHELVED) {
                        ws_cl.shelf_id = {};
                        ws_cl.comment.clear();
                    }
                }
                vesk_workspace_save(workspace);
                if (!get.assets.empty())
                    vesk_log(Vesk_Log_Level::INFO, "Processed %/% assets (%)", get.index_ack, (int64_t)get.assets.size(),
                             vesk_percentage_tprint(1.0f));
                vesk_log(Vesk_Log_Level::INFO, "Get %1 succeeded, Current changelist %1. Time elapsed: %2",
                         vesk_cl_id_tprint(workspace->current_cl_id), elapsed);
                vesk_client_plugin_notification_workspace_info(client);
                break;
            }
            case Vesk_Changelist_Get_Type::UNSHELVE_CL:
                if (Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist(workspace, s.unshelve_target_id)) {
                    target->shelf_id.cl_revision = get.shelf_id.cl_revision;
                    vesk_workspace_rebuild_shelf_cache(workspace, s.project, target);
                }
                vesk_workspace_save_changelists(workspace, s.project, s.branch);
                vesk_log(Vesk_Log_Level::INFO, "Unshelve % succeeded. Time elapsed: %",
                         vesk_project_shelf_text_tprint(s.project, get.shelf_id),
                         elapsed);
                break;
            case Vesk_Changelist_Get_Type::MERGE_CL_FULL:
                vesk_log(Vesk_Log_Level::INFO, "Merge succeeded. Time elapsed: %", elapsed);
                break;
            case Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK:
                vesk_log(Vesk_Log_Level::INFO, "Merge (Cherry Picked) succeeded. Time elapsed: %", elapsed);
                break;
            default:
                reconcile = get.type == Vesk_Changelist_Get_Type::GET_ASSETS;
                vesk_log(Vesk_Log_Level::INFO, "Get assets succeeded. Time elapsed: %", elapsed);
                break;
        }
        if (get.num_conflicts > 0)
            vesk_log(Vesk_Log_Level::WARN, "% file(s) changed on disk during the get were kept and have conflicts",
                     get.num_conflicts);
    }
    vesk_client_get_free(get);
    if (reconcile) vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    client->state = Vesk_Client_State::IDLE;
}

}  // namespace

void vesk_client_get_copy(Vesk_Client *client) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (get.state != Vesk_Changelist_Get_State::COPYING) return;
    Copy_Step s = step_of(client);
    int64_t count = (int64_t)get.assets.size();
    int64_t index_at_start = get.index_ack;

    if (get.type == Vesk_Changelist_Get_Type::GET_ASSETS_ONLY) {
        get.index_sent = get.index_ack = count;
    } else if (!s.project || !s.branch) {
        // The workspace lost its project or branch meanwhile: nothing can be written safely.
        vesk_log(Vesk_Log_Level::ERROR, "The workspace's project or branch is gone, no file of the get is written");
        get.num_file_errors += count - get.index_ack;
        get.index_sent = get.index_ack = count;
    } else if (get.type == Vesk_Changelist_Get_Type::UNSHELVE_CL) {
        Vesk_Workspace_Changelist *target = vesk_workspace_get_changelist_with_cl_id(s.workspace, get.shelf_id.cl_id);
        if (!target) {
            target = vesk_workspace_create_changelist(s.workspace, false);
            target->shelf_id = get.shelf_id;
            Vesk_Changelist *cl = vesk_project_get_cl(s.project, get.shelf_id.cl_id);
            Vesk_Changelist_Revision *revision = cl ? vesk_project_load_cl_revision(s.project, cl, get.shelf_id.cl_revision) : nullptr;
            if (revision) vesk_ws_cl_set_comment(target, revision->comment);
        }
        s.unshelve_target_id = target->id;
    }

    for (bool first = true; get.index_ack < count && (first || vesk_has_time_left_in_tick()); first = false) {
        const Vesk_Get_Asset &action = get.assets[(size_t)get.index_ack];
        bool starting = get.index_sent == get.index_ack;
        if (starting) {
            get.index_sent += 1;
            if (action.action == Vesk_Get_Asset_Action::COPY && action.parked < 0 && !open_copy(s, action)) {
                vesk_ws_write_abort(get.write);
                get.manifest_size = 0;
                get.index_ack += 1;
                continue;
            }
        }
        Action_End end = Action_End::DONE;
        switch (action.action) {
            case Vesk_Get_Asset_Action::CREATE: end = do_create(s, action); break;
            case Vesk_Get_Asset_Action::DELETE: end = do_delete(s, action); break;
            case Vesk_Get_Asset_Action::COPY: end = action.parked >= 0 ? put_parked(s, action) : copy_blocks(s, action); break;
            case Vesk_Get_Asset_Action::IGNORE: break;
        }
        if (end == Action_End::NOT_YET) break;
        get.index_ack += 1;
        if (end == Action_End::DONE || end == Action_End::KEPT) bookkeeping(s, action, end);
    }

    if (get.index_ack >= count) {
        if (s.project && s.branch && get.type != Vesk_Changelist_Get_Type::GET_ASSETS_ONLY) do_renames(s);
        end_get(s);
        return;
    }
    if (count > 0 && std::floor((double)get.index_ack / count * 10) != std::floor((double)index_at_start / count * 10))
        vesk_log(Vesk_Log_Level::INFO, "Processed %/% assets (%)", get.index_ack, count,
                 vesk_percentage_tprint((float)get.index_ack / (float)count));
}

// =================================================================================================
// Streaming into the workspace while downloading
// =================================================================================================

namespace {

// The content cannot be used: reported as its copy would be, the rest of its bytes dropped.
void stream_failed(Vesk_Client *client, const Vesk_Asset_Transfer &transfer, std::string_view reason) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    Copy_Step s = step_of(client);
    action_failed(s, Vesk_Get_Asset_Action::COPY, {transfer.cl_id, transfer.cl_revision, transfer.asset_id}, reason);
    vesk_ws_write_abort(get.write);
}

bool has_local_change(const Vesk_Workspace_File *ws_file) {
    return ws_file && (ws_file->is_directory || ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE);
}

}  // namespace

bool vesk_client_get_stream_begin(Vesk_Client *client, Vesk_Project *project, const Vesk_Asset_Transfer &transfer) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    get.is_streaming = false;
    if (get.type == Vesk_Changelist_Get_Type::GET_ASSETS_ONLY || get.type == Vesk_Changelist_Get_Type::MERGE_CL_FULL ||
        get.type == Vesk_Changelist_Get_Type::MERGE_CL_CHERRY_PICK)
        return false;
    Copy_Step s = step_of(client);
    if (!s.workspace || !s.branch || s.project != project) return false;
    Vesk_Shelve_Asset asset{transfer.cl_id, transfer.cl_revision, transfer.asset_id};
    // A file with local changes meets the conflict step: its content waits in the cache, where the
    // conflict's resolution looks for it.
    if (!get.overwrite_local_changes && has_local_change(asset_ws_file(s, asset.asset_id))) return false;
    std::string reason;
    if (!vesk_client_get_expected_content(project, asset, get.expected_size, get.expected_checksum, reason)) return false;
    std::string path = write_path(s, asset, reason);
    if (path.empty() || path.back() == '/') return false;
    if (!vesk_stream_decoder_begin(get.decoder, asset.asset_id, transfer.size)) return false;
    get.stream_root = s.workspace->path;
    // One that cannot be started here goes through the cache, whose copy reports why.
    if (!vesk_ws_write_begin(get.write, get.stream_root, path, reason, &get.made_folders)) return false;
    get.is_streaming = true;
    return true;
}

void vesk_client_get_stream_piece(Vesk_Client *client, std::span<const uint8_t> bytes) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    if (!get.is_streaming || get.write.fd < 0) return;
    const Vesk_Asset_Transfer &transfer = get.transfers[(size_t)get.index_ack];
    std::string reason;
    while (!bytes.empty()) {
        std::span<const uint8_t> decoded;
        if (!vesk_stream_decoder_next_block(get.decoder, bytes, decoded)) {
            stream_failed(client, transfer, get.decoder.failure);
            return;
        }
        if (get.write.written + (int64_t)decoded.size() > get.expected_size) {
            stream_failed(client, transfer, vesk_tprint("the stored content decodes to more than its % bytes", get.expected_size));
            return;
        }
        if (!decoded.empty() && !vesk_ws_write_append(get.write, decoded, reason)) {
            stream_failed(client, transfer, reason);
            return;
        }
    }
}

void vesk_client_get_stream_end(Vesk_Client *client, const Vesk_Asset_Transfer &transfer) {
    Vesk_Changelist_Get &get = client->get_in_progress;
    get.is_streaming = false;
    if (get.write.fd < 0) return;  // failed and reported already
    if (!vesk_stream_decoder_is_finished(get.decoder)) {
        stream_failed(client, transfer, "its stored content ends inside a block");
        return;
    }
    Vesk_Ws_Parked_File parked;
    std::string reason;
    if (!vesk_ws_write_park(get.write, get.expected_size, get.expected_checksum, parked, reason)) {
        stream_failed(client, transfer, reason);
        return;
    }
    get.parked.push_back(std::move(parked));
    get.assets.push_back({Vesk_Get_Asset_Action::COPY, {transfer.cl_id, transfer.cl_revision, transfer.asset_id},
                          (int64_t)get.parked.size() - 1});
}
