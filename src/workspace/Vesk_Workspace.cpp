// The workspace record, its folders, "workspace.cfg", the move to another branch, the reading of the
// workspace's databases and "workspaces.db" (see the header).
#include "workspace/Vesk_Workspace.h"

#include <unistd.h>

#include <unordered_set>

#include "app/Vesk_App.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Rule_Files.h"

// =================================================================================================
// Folders
// =================================================================================================

std::string_view vesk_workspace_get_path_talloc(const Vesk_Workspace *workspace, std::string_view sub_path) {
    // The result lives in temporary storage. Code that needs the path for longer copies it into a
    // std::string, as vesk_workspace_switch_branch does. Nothing is put between the parts, so the
    // workspace path must end in '/'.
    return vesk_tprint("%0%", workspace->path, sub_path);
}

// Derives the folder paths from the path and the two ids, so it has to run again whenever one of
// those changes. With path "/work/game/", data folder ".vesk/", project 3 and branch 5 the results
// are "/work/game/.vesk/3/", "/work/game/.vesk/3/5/" and "/work/game/.vesk/3/5/temp/".
void vesk_workspace_set_folders(Vesk_Workspace *workspace) {
    // Emptied first because of the early returns below: id 0 means "none", and the paths that
    // depend on it must then be empty rather than keep those of the previous branch. save_position
    // relies on this when it tests branch_path.
    std::string().swap(workspace->project_path);
    std::string().swap(workspace->branch_path);
    std::string().swap(workspace->temp_path);
    if (workspace->project_id == 0) return;
    workspace->project_path = vesk_print("%0%0%/", workspace->path, VESK_WORKSPACE_DATA_FOLDER, workspace->project_id);
    if (workspace->branch_id == 0) return;
    workspace->branch_path = vesk_print("%0%/", workspace->project_path, workspace->branch_id);
    workspace->temp_path = vesk_print("%temp/", workspace->branch_path);
}

bool vesk_workspace_create_data_folder(const Vesk_Workspace *workspace, std::string_view sub_folder) {
    // Never a relative ".vesk/" in whatever folder the process runs in.
    if (workspace->path.empty()) return false;
    // The data folder is made first and privately. Were the recursive call to come first, it would
    // create the missing data folder on its way down, without the private call having set it up.
    if (!vesk_create_directory_private(vesk_workspace_get_path_talloc(workspace, VESK_WORKSPACE_DATA_FOLDER))) return false;
    // sub_folder is a full path, such as branch_path, and is not joined to the workspace path.
    // Empty means that the data folder alone is wanted.
    return sub_folder.empty() || vesk_create_directory_recursive(sub_folder);
}

bool vesk_is_workspace(std::string_view folder_path) {
    std::string path = vesk_print("%0%0%", folder_path, VESK_WORKSPACE_DATA_FOLDER, VESK_WORKSPACE_CFG_FILE_NAME);
    // access() reads the name as a C string and stops at the first zero byte, so without this test
    // a name with one inside would be checked by its front part and could match a different file.
    if (path.find('\0') != std::string::npos) return false;
    // Asks for existence, not for read permission. A workspace whose configuration cannot be read
    // is still recognised as one, and vesk_workspace_load then refuses it with an error.
    return ::access(path.c_str(), F_OK) == 0;
}

// Tests the folder itself and then each parent, so the innermost workspace wins when one lies
// inside another. workspace_path is set on success and otherwise left as it was.
bool vesk_workspace_find_path(std::string_view folder_path, std::string &workspace_path) {
    std::string folder(folder_path);
    if (folder.empty()) return false;
    if (folder.back() != '/') folder.push_back('/');
    for (;;) {
        if (vesk_is_workspace(folder)) {
            workspace_path = folder;
            return true;
        }
        // One character left means that the root "/" has just been tested and there is no parent
        // to go to.
        if (folder.size() < 2) return false;
        // The search starts before the closing slash. For "/a/b/" (size 5) it begins at index 3
        // and finds the slash at 2, leaving "/a/"; the next round leaves "/". A relative "a/" has
        // no earlier slash, so the walk ends there and does not go on into the process's current
        // folder.
        size_t slash = folder.rfind('/', folder.size() - 2);
        if (slash == std::string::npos) return false;
        folder.resize(slash + 1);
    }
}

// Brings a folder path into the form in which paths are joined and compared here: "C:\dev\game"
// becomes "C:/dev/game/". Doubled slashes and ".." are kept, so two spellings of one folder can
// still differ. An empty path stays empty, since adding a slash would turn it into the root.
std::string_view vesk_get_normalized_directory_path_talloc(std::string_view path) {
    if (path.empty()) return {};
    std::string normalized(path);
    for (char &c : normalized)
        if (c == '\\') c = '/';
    if (normalized.back() != '/') normalized.push_back('/');
    return vesk_tcopy(normalized);
}

// =================================================================================================
// Configuration file
// =================================================================================================

namespace {

std::string cfg_path(const Vesk_Workspace *workspace) {
    // Has to name the same file that vesk_is_workspace looks for; otherwise a saved workspace
    // would not be recognised as one.
    return vesk_print("%0%0%", workspace->path, VESK_WORKSPACE_DATA_FOLDER, VESK_WORKSPACE_CFG_FILE_NAME);
}

// Used in both directions by vesk_workspace_load: it fills the scratch record with the present
// values, then carries the parsed ones back. A stored member left out here would be read from the
// file and then lost. Host, port and email are missing on purpose, as they are separate entries in
// the file and are moved over by the caller.
void copy_stored_members(const Vesk_Workspace &from, Vesk_Workspace &to) {
    to.version = from.version;
    to.log_level = from.log_level;
    to.server_uid = from.server_uid;
    to.project_id = from.project_id;
    to.branch_id = from.branch_id;
    to.default_ws_cl_id = from.default_ws_cl_id;
    to.current_cl_id = from.current_cl_id;
    to.committed_cl_ids = from.committed_cl_ids;
}

// The writer always writes every member and ends with a line feed; a file that lacks one of the
// members that bind the workspace, or whose id list is shorter than its count, was cut. (A missing
// id list as a whole is taken: the list then keeps its value.)
bool cfg_record_is_whole(std::string_view buffer, int64_t record_offset, const Vesk_Workspace &read) {
    // The final line feed is the sign that the last line is complete. A file cut from "120\n" to
    // "12" would still parse as a number, but a wrong one.
    if (buffer.empty() || buffer.back() != '\n') return false;
    constexpr std::string_view REQUIRED[] = {"version",    "log_level",        "server_uid",   "project_id",
                                             "branch_id", "default_ws_cl_id", "current_cl_id"};
    bool seen[std::size(REQUIRED)] = {};
    int64_t offset = record_offset;
    for (;;) {
        std::string_view line = read_line_no_alloc(buffer, offset);
        // An empty line alone does not end the scan, since there may be blank lines in between;
        // the offset must have reached the end as well. A last line with text is still examined,
        // and the round after it stops.
        if (offset >= (int64_t)buffer.size() && line.empty()) break;
        // One leading space marks a direct member of the workspace record. Lines without
        // indentation or with more of it, such as the items of a list, are skipped, so a nested
        // name cannot pass for a required member.
        if (line.size() < 2 || line[0] != ' ' || line[1] == ' ') continue;
        std::string_view rest = line.substr(1);
        std::string_view name = rest.substr(0, rest.find_first_of(" ="));
        for (size_t i = 0; i < std::size(REQUIRED); i++)
            if (name == REQUIRED[i]) seen[i] = true;
        if (name == "committed_cl_ids") {
            size_t eq = rest.find('=');
            int64_t count = -1;
            // The text after '=' is the announced number of ids and must equal the number actually
            // read. A count of 3 with two ids read means that the list was cut, and accepting it
            // would silently forget a committed changelist.
            if (eq == std::string_view::npos || !dv_parse_s64(rest.substr(eq + 1), count) ||
                count != (int64_t)read.committed_cl_ids.size())
                return false;
        }
    }
    for (bool s : seen)
        if (!s) return false;
    return true;
}

// Reads a current file into a scratch record, so a refused file changes nothing.
bool cfg_parse(const Vesk_Dv_File &file, Vesk_Workspace &record, std::string &host, std::string &port, std::string &email) {
    // The reads below run in the order in which vesk_workspace_cfg_to_text writes: host, port,
    // email, then the workspace record. A change to that order has to be made in both places.
    if (file.dv_type != Dv_Type::TEXT) return false;
    int64_t offset = file.offset;
    if (!read_text(file.buffer, offset, host, 0, false) || !read_text(file.buffer, offset, port, 0, false) ||
        !read_text(file.buffer, offset, email, 0, false))
        return false;
    // Looks ahead with a copy of the offset, because read_text below must still find the
    // "workspace" name line itself. The copy ends up behind that name, which is where
    // cfg_record_is_whole starts looking for members.
    int64_t probe = offset;
    Dv_Property_Name pn = consume_property_name(file.buffer, probe);
    if (pn.indentation != 0 || pn.property_name != "workspace") return false;
    int64_t record_offset = probe;
    if (!read_text(file.buffer, offset, record, 0, false)) return false;
    // Text after the record counts as damage too, so leftovers behind a valid record are not
    // silently dropped at the next save.
    return vesk_store_rest_is_blank(file.buffer, offset) && cfg_record_is_whole(file.buffer, record_offset, record);
}

}  // namespace

std::string vesk_workspace_cfg_to_text(const Vesk_Workspace *workspace) {
    std::string sb;
    write_dv(sb, DATA_VERSION, Dv_Type::TEXT);
    write_text(sb, workspace->host, "host", 0);
    write_text(sb, workspace->port, "port", 0);
    write_text(sb, workspace->email, "email", 0);
    // Written last because cfg_parse expects nothing but blank space after the record and checks
    // the end of the file for the line feed that closes it.
    write_text(sb, *workspace, "workspace", 0);
    return sb;
}

bool vesk_workspace_save(const Vesk_Workspace *workspace) {
    std::string_view data_folder = vesk_workspace_get_path_talloc(workspace, VESK_WORKSPACE_DATA_FOLDER);
    // The empty sub-folder asks for the data folder alone. It must exist before the save, as a new
    // workspace has none yet.
    if (!vesk_workspace_create_data_folder(workspace, {})) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create directory %", data_folder);
        return false;
    }
    return vesk_file_save(cfg_path(workspace), vesk_workspace_cfg_to_text(workspace));
}

// There are three outcomes. True: an existing configuration was loaded. False with is_refused set:
// the file exists but cannot be used, and neither the workspace's stored members nor the file were
// changed. False with is_refused clear: there was no file, and the workspace was set up as a new
// one. Callers must look at is_refused before taking false for "new".
bool vesk_workspace_load(Vesk_Workspace *workspace, App_Version running, bool &is_refused) {
    is_refused = false;
    std::string path = cfg_path(workspace);
    Vesk_Dv_File file;
    vesk_read_dv(path, file);

    bool was_read = false;
    bool should_save = false;
    switch (file.state) {
    case Vesk_Dv_File_State::NEWER:
        vesk_log(Vesk_Log_Level::ERROR,
                 "Aborting loading of workspace % since it has data version % which is newer than current Vesk trying "
                 "to open it (data version %), which could cause corruption. If you want to go back to an older "
                 "version of Vesk, you need to delete the workspace (i.e. delete .vesk/ folder) and recreate it.",
                 workspace->path, file.dv, DATA_VERSION);
        is_refused = true;
        return false;
    // A file without a header is handled like an old one. Unlike the databases read by
    // vesk_workspace_read_db_file, no older form of this file is accepted.
    case Vesk_Dv_File_State::OLDER:
    case Vesk_Dv_File_State::NO_HEADER:
        vesk_log(Vesk_Log_Level::ERROR,
                 "Aborting loading workspace % with data version % with Vesk version %. To upgrade from this data "
                 "version you need to first open the project with an earlier version to upgrade:",
                 workspace->path, file.dv, app_version_tprint(running));
        vesk_log_dv_upgrade_list();
        is_refused = true;
        return false;
    case Vesk_Dv_File_State::UNREADABLE:
        // A file that exists is never taken for a new workspace and written over.
        vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(path, file));
        is_refused = true;
        return false;
    case Vesk_Dv_File_State::CURRENT: {
        Vesk_Workspace record;
        // Starts the scratch record from the present values, so that a file without any
        // committed_cl_ids entry leaves that list as it is.
        copy_stored_members(*workspace, record);
        std::string host, port, email;
        if (!cfg_parse(file, record, host, port, email)) {
            vesk_log(Vesk_Log_Level::ERROR,
                     "Failed to load %: the file is damaged. Repair it, or delete it to open the folder as a new "
                     "workspace.",
                     path);
            is_refused = true;
            return false;
        }
        // Reached after the entire file has been checked, so the workspace does not end up with a
        // mix of old and new members.
        copy_stored_members(record, *workspace);
        workspace->host = std::move(host);
        workspace->port = std::move(port);
        workspace->email = std::move(email);
        was_read = true;
        // The data folder is private to the user, also when it was made more open.
        vesk_workspace_create_data_folder(workspace, {});
        break;
    }
    // A new workspace: id 0 for project and branch means that it is bound to neither yet. The
    // version is set to the running one, so the comparison below logs nothing, and should_save
    // makes the file that lets vesk_is_workspace recognise the folder.
    case Vesk_Dv_File_State::MISSING:
        workspace->version = running;
        workspace->project_id = 0;
        workspace->branch_id = 0;
        should_save = true;
        break;
    }

    // Both directions end with the running version stored. An older stored version is routine and
    // logged as INFO, a newer one as a warning; neither stops the load.
    if (workspace->version < running) {
        vesk_log(Vesk_Log_Level::INFO,
                 "Workspace % was using Vesk version % being opened by Vesk version %. Upgrading the workspace version "
                 "to %3",
                 workspace->path, workspace->version, running);
        workspace->version = running;
        should_save = true;
    } else if (workspace->version > running) {
        vesk_log(Vesk_Log_Level::WARN,
                 "Workspace % was using Vesk version % but is being opened with an earlier version (%). Keep in mind "
                 "that this may be problematic and should be avoided. Downgrading the workspace version to %3",
                 workspace->path, workspace->version, running);
        workspace->version = running;
        should_save = true;
    }

    // Must follow the reading of the ids, from which the paths are built, and precede the loading
    // of the branch's databases below. The two rule files need no more than the workspace path.
    vesk_workspace_set_folders(workspace);
    vesk_workspace_load_ignore(workspace);
    vesk_ws_file_db_load_locks(workspace);
    // Without a branch, branch_path is empty and there is no branch folder to read from.
    if (workspace->branch_id != 0) {
        vesk_workspace_load_conflict_db(workspace);
        vesk_workspace_load_merge_db(workspace);
    }
    if (should_save) vesk_workspace_save(workspace);
    return was_read;
}

// =================================================================================================
// Branch switch
// =================================================================================================

namespace {

// Forgets the cached facts of the old branch: checksums, changelist memberships and flags.
void clear_cached_data(Vesk_Workspace_File_Db &db) {
    // The keys are held in the string cache, so each one is released while the map can still be
    // walked. Dropping the map first would lose the keys and leave their cache entries held.
    if (db.string_cache)
        for (auto &[key, data] : db.untracked_assets_data) string_cache_release(*db.string_cache, key);
    // Swapping with an empty map also frees the memory, which clear() need not do.
    decltype(db.untracked_assets_data)().swap(db.untracked_assets_data);
    decltype(db.cl_assets_data)().swap(db.cl_assets_data);
}

// Below `ws_file`: a node keeps its asset id only when the new branch knows the asset; no status
// and no lock flags until the reconcile says otherwise.
void clear_ws_file_data(Vesk_Workspace_File *ws_file, Vesk_Branch *branch) {
    // Works on the children, so the node passed in, the root at first, keeps its own data.
    // Directories are reset like files and then entered.
    for (Vesk_Workspace_File *child : ws_file->children) {
        // An id that the new branch does not know would point at no asset, so it goes back to 0,
        // "no asset". The lookup needs the branch to be initialised already, which is why
        // vesk_workspace_switch_branch calls this after vesk_branch_init.
        if (child->db_fs_data.asset_id != 0 && !vesk_asset_db_get(branch, child->db_fs_data.asset_id))
            child->db_fs_data.asset_id = 0;
        child->transient_data.status = Vesk_Workspace_File_Status::NONE;
        child->transient_data.lock_flags = 0;
        if (child->is_directory) clear_ws_file_data(child, branch);
    }
}

// Where the workspace stands now, kept in its branch's folder (nothing without a branch).
void save_position(const Vesk_Workspace *workspace) {
    // An empty branch_path means no branch, and changelist 0 means no position; a record of 0
    // would be of no use to load_position.
    if (workspace->branch_path.empty() || workspace->current_cl_id == 0) return;
    Vesk_Workspace_Position position{workspace->current_cl_id, workspace->committed_cl_ids};
    std::string text;
    write_dv(text, DATA_VERSION, Dv_Type::TEXT);
    write_text(text, position, "position", 0);
    // The folder is created first, and the save is skipped if that fails. Either failure gives a
    // warning and the switch goes on, as the position can be done without.
    if (!vesk_workspace_create_data_folder(workspace, workspace->branch_path) ||
        !vesk_file_save(workspace->branch_path + std::string(VESK_WS_POSITION_FILE_NAME), text))
        vesk_log(Vesk_Log_Level::WARN, "Couldn't keep where the workspace stood on branch %; a move back starts on no changelist",
                 workspace->branch_id);
}

// Where the workspace stood when it last left its (new) branch; false when that is not known or
// no longer in the project.
bool load_position(const Vesk_Workspace *workspace, Vesk_Project *project, Vesk_Workspace_Position &position) {
    // Expects branch_path to be that of the branch being entered already, so
    // vesk_workspace_set_folders must have run with the new ids. After false, position may be
    // partly filled and must not be used.
    Vesk_Dv_File file;
    bool is_refused = false;
    std::string path = workspace->branch_path + std::string(VESK_WS_POSITION_FILE_NAME);
    if (!vesk_workspace_read_db_file(path, Dv_Type::TEXT, file, is_refused)) return false;
    int64_t offset = file.offset;
    if (!read_text(file.buffer, offset, position, 0, false)) {
        vesk_workspace_refuse_db_file(path, vesk_tprint("Failed to load %", path), is_refused);
        return false;
    }
    // The stored changelist may have gone from the project since, or have no commit (commit_id 0).
    // Standing on it would give the workspace a base that does not exist.
    const Vesk_Changelist_Entry *entry = vesk_project_get_cl_entry(project, position.current_cl_id);
    return entry && entry->commit_id != 0;
}

}  // namespace

// The order of steps carries this function. The old position is saved while the old ids and paths
// are in place; then the ids change, the paths are derived again, and the new position is found.
// The branch is initialised before the file tree is checked against its assets, and the merge and
// conflict databases are read last, for the new branch.
void vesk_workspace_switch_branch(Vesk_Workspace *workspace, Vesk_Project *present_project, Vesk_Project *project,
                                  Vesk_Branch *branch) {
    // Kept aside because the member is set to 0 below, before the search for the closest
    // changelist needs it.
    uint32_t previous_cl_id = workspace->current_cl_id;
    save_position(workspace);
    clear_cached_data(workspace->ws_file_db);
    // Copied out of temporary storage because unlink needs a zero-terminated name. Its result is
    // not looked at, as a file that was not there is just as good as one removed.
    std::string ws_files_db(
        vesk_workspace_get_path_talloc(workspace, vesk_tprint("%0ws_files.db", VESK_WORKSPACE_DATA_FOLDER)));
    ::unlink(ws_files_db.c_str());
    // Starts from "no changelist". If no position is found for the new branch, this value stays
    // and is what gets saved.
    workspace->current_cl_id = 0;
    std::vector<uint32_t>().swap(workspace->committed_cl_ids);
    workspace->project_id = project->data.id;
    workspace->branch_id = branch->data.id;
    vesk_workspace_set_folders(workspace);

    Vesk_Workspace_Position position;
    // Within the same project the old changelist still means something, so the one closest to it
    // is looked up for the new branch, and the committed list stays empty. In another project the
    // old id means nothing there, so the position stored at the last leaving of that branch is
    // used.
    if (project == present_project) {
        workspace->current_cl_id = vesk_project_find_closest_cl_id(project, previous_cl_id, branch->data.id);
    } else if (load_position(workspace, project, position)) {
        workspace->current_cl_id = position.current_cl_id;
        workspace->committed_cl_ids = std::move(position.committed_cl_ids);
    }
    vesk_branch_init(branch, project, workspace->branch_path);
    // Saved after the new changelist is known, so that the file holds the branch and the position
    // that belong together.
    vesk_workspace_save(workspace);
    if (workspace->ws_file_db.root) clear_ws_file_data(workspace->ws_file_db.root, branch);
    vesk_workspace_load_merge_db(workspace);
    vesk_workspace_load_conflict_db(workspace);
}

// =================================================================================================
// Workspace databases
// =================================================================================================

void vesk_workspace_refuse_db_file(std::string_view file_path, std::string_view reason, bool &is_refused) {
    vesk_log(Vesk_Log_Level::ERROR, "%", reason);
    // Once the bad file has been moved aside, its name is free and a fresh one may be written. If
    // the move fails, is_refused tells vesk_workspace_save_db not to write over it. The flag is
    // set here but not cleared, so it must start out false.
    if (!vesk_file_move_aside(file_path, VESK_WORKSPACE_DB_CORRUPT_SUFFIX)) is_refused = true;
}

// True means that file holds a body to parse from file.offset, in the version given by file.dv.
// False means that there is nothing to read: the file is missing, which is normal for a fresh
// branch, or it was refused.
bool vesk_workspace_read_db_file(std::string_view file_path, Dv_Type dv_type, Vesk_Dv_File &file, bool &is_refused) {
    vesk_read_dv(file_path, file);
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: return false;
    case Vesk_Dv_File_State::CURRENT:
    case Vesk_Dv_File_State::OLDER:
        // An older version is accepted here, and it is for the caller to parse the body according
        // to file.dv. The header kind must match, since a text body read as binary, or the
        // reverse, would give nonsense.
        if (file.dv_type == dv_type) return true;
        vesk_workspace_refuse_db_file(file_path, vesk_tprint("File % has a data version header of the wrong kind", file_path),
                                      is_refused);
        return false;
    case Vesk_Dv_File_State::NO_HEADER:
        // Written before files had headers: the whole file is the body. A header that is there but
        // cannot be read (cut, or a version beyond 32 bits) is damage, not an old file.
        if (file.buffer.starts_with("dv")) break;
        // Version 0 stands for a body from before headers, and offset 0 makes the caller read from
        // the first byte. There is no header whose kind could be compared with dv_type in this
        // case.
        file.dv = 0;
        file.offset = 0;
        return true;
    case Vesk_Dv_File_State::UNREADABLE:
    case Vesk_Dv_File_State::NEWER: break;
    }
    vesk_workspace_refuse_db_file(file_path, vesk_dv_file_error_tprint(file_path, file), is_refused);
    return false;
}

bool vesk_workspace_save_db(std::string_view file_path, std::string_view branch_path, std::string_view bytes,
                            bool is_refused, bool &has_changes) {
    // No changes counts as success, even for a refused file, so an idle save reports no error.
    if (!has_changes) return true;
    // Comes before any write, so the file that could not be moved aside stays as it is.
    // has_changes remains set, because the changes are still in memory alone.
    if (is_refused) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
        return false;
    }
    vesk_create_directory_recursive(branch_path);
    // A failed save leaves has_changes set, so the next call tries again; the flag is cleared
    // after a successful write.
    if (!vesk_file_save(file_path, bytes)) return false;
    has_changes = false;
    return true;
}

// =================================================================================================
// Known workspaces
// =================================================================================================

constexpr std::string_view WORKSPACES_DB_BAD_SUFFIX = ".bad";

// Adds the stored folders to those already in local_folders, without duplicates, and brings the
// file up to date where needed.
void vesk_workspaces_load(std::string_view file_path, std::vector<std::string> &local_folders) {
    Vesk_Dv_File file;
    vesk_read_dv(file_path, file);
    // Anything but a current file asks for a rewrite to begin with: a missing file gets created,
    // and an older or headerless one gets the present header. The cases below withdraw this if a
    // bad file cannot be moved away.
    bool should_rewrite = file.state != Vesk_Dv_File_State::CURRENT;
    switch (file.state) {
    case Vesk_Dv_File_State::UNREADABLE:
    case Vesk_Dv_File_State::NEWER:
        vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(file_path, file));
        // Rewritten only once it is out of the way.
        should_rewrite = vesk_file_move_aside(file_path, WORKSPACES_DB_BAD_SUFFIX);
        // With the buffer empty the loop below reads no line, so it cannot set should_rewrite
        // again after a failed move. The folders passed in are still kept.
        file.buffer.clear();
        break;
    case Vesk_Dv_File_State::CURRENT:
    case Vesk_Dv_File_State::OLDER:
        if (file.dv_type == Dv_Type::TEXT) break;
        vesk_log(Vesk_Log_Level::ERROR, "File % has a data version header of the wrong kind", file_path);
        should_rewrite = vesk_file_move_aside(file_path, WORKSPACES_DB_BAD_SUFFIX);
        file.buffer.clear();
        break;
    case Vesk_Dv_File_State::NO_HEADER:
        if (file.buffer.starts_with("dv")) {
            vesk_log(Vesk_Log_Level::ERROR, "%", vesk_dv_file_error_tprint(file_path, file));
            should_rewrite = vesk_file_move_aside(file_path, WORKSPACES_DB_BAD_SUFFIX);
            file.buffer.clear();
        }
        // Without a header the list starts at the first byte. should_rewrite is still set from
        // above, so the file gains its header on the way out.
        file.offset = 0;
        break;
    case Vesk_Dv_File_State::MISSING: break;
    }

    // This set holds views into the strings of local_folders, so that vector must not grow while
    // the set is in use: a reallocation can move short strings and leave the views dangling. New
    // folders therefore wait in "added" and are appended after the loop.
    std::unordered_set<std::string_view> known(local_folders.begin(), local_folders.end());
    std::vector<std::string> added;
    int64_t offset = file.offset;
    for (;;) {
        std::string_view line = read_line_no_alloc(file.buffer, offset);
        // The first empty line ends the list, whether it is the end of the buffer or a blank line
        // in between.
        if (line.empty()) break;
        std::string_view folder = vesk_get_normalized_directory_path_talloc(line);
        // With the lines "/work/game" and "/work/game/", the first is normalised to the second
        // form and asks for a rewrite; the second is then found in the set and dropped. The saved
        // file holds the folder once, in normal form.
        if (folder != line) should_rewrite = true;
        if (known.count(folder)) {
            should_rewrite = true;
            continue;
        }
        // A folder that is not a workspace at present is left out of the list, but does not ask
        // for a rewrite by itself. Its line stays in the file until something else causes one.
        if (!vesk_is_workspace(folder)) continue;
        // The view points into temporary storage and not into "added", whose strings may move as
        // that vector grows.
        known.insert(folder);
        added.emplace_back(folder);
    }
    for (std::string &folder : added) local_folders.push_back(std::move(folder));
    if (should_rewrite) vesk_workspaces_save(file_path, local_folders);
}

bool vesk_workspaces_save(std::string_view file_path, const std::vector<std::string> &local_folders) {
    std::string sb;
    write_dv(sb, DATA_VERSION, Dv_Type::TEXT);
    for (const std::string &folder : local_folders) {
        // A folder that is not one line would change the list that is read back.
        if (folder.empty() || folder.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
            return false;
        }
        sb.append(folder);
        sb.push_back('\n');
    }
    return vesk_file_save(file_path, sb);
}

static bool workspaces_db_path(const Vesk_App *app, std::string &path) {
    // Without an application data folder there is no place for the file. Loading then leaves the
    // list as it is, and saving reports false.
    if (app->app_data_path.empty()) return false;
    path = vesk_app_data_path_talloc(app, VESK_WORKSPACES_DB_FILE_NAME);
    return true;
}

void vesk_workspaces_load(const Vesk_App *app, std::vector<std::string> &local_folders) {
    std::string path;
    if (workspaces_db_path(app, path)) vesk_workspaces_load(path, local_folders);
}

bool vesk_workspaces_save(const Vesk_App *app, const std::vector<std::string> &local_folders) {
    std::string path;
    // The path is filled in by the first operand, so the order of the two matters; without a path
    // no save is tried.
    return workspaces_db_path(app, path) && vesk_workspaces_save(path, local_folders);
}
