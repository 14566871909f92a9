// The workspace: a folder on the user's disk bound to one server, one project and one branch. This
// file owns its record, its data folder ".vesk/" with the project, branch and temporary folders
// derived from it, the configuration file ".vesk/workspace.cfg", the test that tells a workspace
// folder, the search for the workspace around a folder, and "workspaces.db", the list of known
// workspace folders in the application data folder.
//
// The record is owned by one client session, which connects with the settings "workspace.cfg"
// carries beside the record (host, port, e-mail). Folder paths end in '/'. The files of ".vesk/"
// are private to the user (0700).
//
// Records marked "raw image" in the included headers are written as their memory image: their
// layout is part of the file format and is pinned by static_asserts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Event.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Changelist.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Merge_Db.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Ui.h"

struct Vesk_Project;
struct Vesk_Branch;

// =================================================================================================
// The record
// =================================================================================================

// A listener is called with its entity, the workspace changelist's id and its shelf's changelist id.
using Vesk_Workspace_Changelist_Event = Vesk_Event_Two<int64_t, uint32_t>;

// The first eight members are the record "workspace" of "workspace.cfg". `committed_cl_ids` are the
// changelists committed from this workspace whose content it holds beyond `current_cl_id`, in
// commit order. The rest lives in memory only.
struct Vesk_Workspace {
    App_Version version;  // of the application that last took the workspace over
    Vesk_Log_Level log_level = Vesk_Log_Level::INFO;
    uint64_t server_uid = 0;  // 0 until the client adopts the server's at login
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    int64_t default_ws_cl_id = 0;
    uint32_t current_cl_id = 0;
    std::vector<uint32_t> committed_cl_ids;

    bool auto_sync = true;  // synchronise the admin log right after login
    // The connection settings "workspace.cfg" stores before the record; the session that opens the
    // workspace connects with them.
    std::string host;
    std::string port;
    std::string email;
    std::string path;          // the workspace folder, ending in '/'
    std::string project_path;  // path + ".vesk/" + project id + "/"; empty while project_id is 0
    std::string branch_path;   // project_path + branch id + "/"; empty without project or branch
    std::string temp_path;     // branch_path + "temp/"; empty like branch_path
    Vesk_Workspace_File_Db ws_file_db;
    std::vector<Vesk_Workspace_Changelist> ws_changelists;
    bool is_ws_cl_db_refused = false;  // "ws_changelists.db" could not be used nor moved aside
    Vesk_Conflict_Db conflict_db;
    Vesk_Merge_Db merge_db;
    std::unique_ptr<Vesk_Workspace_Ui> ui;  // null without GUI
    Vesk_Workspace_Changelist_Event on_ws_changelist_upgraded;
    Vesk_Workspace_Changelist_Event on_ws_changelist_commit_success;
    Vesk_Workspace_Changelist_Event on_ws_changelist_commit_fail;
    Vesk_Workspace_Changelist_Event on_ws_changelist_shelve_success;
};
VESK_DV_RECORD(Vesk_Workspace, DV(version, "dv"), DV(log_level, "dv"), DV(server_uid, "dv"), DV(project_id, "dv"),
               DV(branch_id, "dv"), DV(default_ws_cl_id, "dv"), DV(current_cl_id, "dv"), DV(committed_cl_ids, "dv,csv"))

constexpr std::string_view VESK_WORKSPACE_DATA_FOLDER = ".vesk/";
constexpr std::string_view VESK_WORKSPACE_CFG_FILE_NAME = "workspace.cfg";
constexpr std::string_view VESK_WORKSPACES_DB_FILE_NAME = "workspaces.db";
// What a damaged workspace database is renamed to, after its own name.
constexpr std::string_view VESK_WORKSPACE_DB_CORRUPT_SUFFIX = ".corrupt";

// =================================================================================================
// Folders
// =================================================================================================

// `path` followed by `sub_path`, in temporary storage.
std::string_view vesk_workspace_get_path_talloc(const Vesk_Workspace *workspace, std::string_view sub_path);
// Builds project_path, branch_path and temp_path from path and the ids (empty where an id is 0).
void vesk_workspace_set_folders(Vesk_Workspace *workspace);
// The data folder ".vesk/" (private) and, below it, `sub_folder` (a folder path that lies in it);
// false when either could not be made.
bool vesk_workspace_create_data_folder(const Vesk_Workspace *workspace, std::string_view sub_folder);

// True when folder_path (ending in '/') holds ".vesk/workspace.cfg".
bool vesk_is_workspace(std::string_view folder_path);
// The workspace that holds `folder_path` (an absolute folder path ending in '/'): the nearest of the
// folder and its parents with ".vesk/workspace.cfg". False when there is none up to the root.
bool vesk_workspace_find_path(std::string_view folder_path, std::string &workspace_path);
// A folder path as stored: every '\\' becomes '/' and a '/' ends it; the empty path stays empty.
// No case folding, no resolution of "." or "..".
std::string_view vesk_get_normalized_directory_path_talloc(std::string_view path);

// =================================================================================================
// Configuration file ".vesk/workspace.cfg"
// =================================================================================================
// Text data file: the header, the "host", "port" and "email" strings (read by position, whatever
// their names), then the record "workspace".

// Reads the configuration file into the record and its connection settings, derives the folders,
// loads the rule files and the branch's merge and conflict records, and saves when the version
// changed (`running_version` is the application's). True only when a current file was read. A
// missing file makes a new workspace: the running version, no project or branch, the file written
// (false, `is_refused` false). A file that exists but cannot be used (another data version,
// unreadable, damaged) is reported and refused: false, `is_refused` true, and nothing else happens
// (the file is left as it is).
bool vesk_workspace_load(Vesk_Workspace *workspace, App_Version running_version, bool &is_refused);
// Writes the configuration file whole through the safe save (the data folder made private first);
// false with an ERROR on failure.
bool vesk_workspace_save(const Vesk_Workspace *workspace);
// The configuration file's text for the record and its connection settings.
std::string vesk_workspace_cfg_to_text(const Vesk_Workspace *workspace);

// =================================================================================================
// Branch switch
// =================================================================================================

// Where the workspace stood on a branch when it moved to another one: its changelist and its own
// commits not yet got. Kept in the branch's folder, so that a move back from another project finds
// the workspace where it was.
struct Vesk_Workspace_Position {
    uint32_t current_cl_id = 0;
    std::vector<uint32_t> committed_cl_ids;
};
VESK_DV_RECORD(Vesk_Workspace_Position, DV(current_cl_id, "dv"), DV(committed_cl_ids, "dv,csv"))
constexpr std::string_view VESK_WS_POSITION_FILE_NAME = "ws_position.db";

// The workspace's own part of a move to `branch` of `project` (records of the replica): the file
// tree forgets its cached facts and statuses, "ws_files.db" is deleted, where the workspace stood
// on the old branch is kept in that branch's folder, the new branch's merge and conflict records
// are loaded, and the configuration is saved. The workspace stands on the changelist of the new
// branch closest to the one it stood on when `project` is `present_project` (the project it stood
// on, null when it stood on no known branch); coming from another project, where it stood when it
// last left that branch (when the project still has that changelist), else on none. The files on
// disk and the workspace changelists stay as they are. The session checks and follows it up
// (vesk_client_switch_branch).
void vesk_workspace_switch_branch(Vesk_Workspace *workspace, Vesk_Project *present_project, Vesk_Project *project,
                                  Vesk_Branch *branch);

// =================================================================================================
// Workspace databases
// =================================================================================================

// Reads a database of the workspace for its loader: true with the body at `file.offset` when the
// file has a header of `dv_type` of this or an older data version, or no header at all (data
// version 0, body from the start). False for a missing file (nothing to load), and for one that
// cannot be used: reported, moved aside to "<name>.corrupt", `is_refused` set when it could not be
// moved (it must then never be saved over).
bool vesk_workspace_read_db_file(std::string_view file_path, Dv_Type dv_type, Vesk_Dv_File &file, bool &is_refused);
// Reports a database whose body cannot be used and moves it aside likewise.
void vesk_workspace_refuse_db_file(std::string_view file_path, std::string_view reason, bool &is_refused);

// Reads a binary database that is one list of raw records, whole: true with the records and, in
// `file`, the file's data version. False for a missing file (`file.state` MISSING) and for one
// that is refused as above, also when its list is cut or followed by more bytes: a damaged table
// is never read as a shorter one.
template <typename T>
bool vesk_workspace_read_db_records(std::string_view file_path, std::vector<T> &records, Vesk_Dv_File &file,
                                    bool &is_refused) {
    records.clear();
    if (!vesk_workspace_read_db_file(file_path, Dv_Type::BINARY, file, is_refused)) return false;
    int64_t offset = file.offset;
    if (read_binary(vesk_dv_file_bytes(file), offset, records) && offset == (int64_t)file.buffer.size()) return true;
    records.clear();
    vesk_workspace_refuse_db_file(file_path, vesk_tprint("Failed to load %", file_path), is_refused);
    return false;
}

// The bytes of such a database: "dvb", the current data version, then the list.
template <typename T>
std::string vesk_workspace_db_records_to_bytes(const std::vector<T> &records) {
    std::string bytes;
    write_dv(bytes, DATA_VERSION, Dv_Type::BINARY);
    int64_t offset = (int64_t)bytes.size();
    bytes.resize(bytes.size() + (size_t)dv_binary_size(records));
    write_binary(std::span<uint8_t>((uint8_t *)bytes.data(), bytes.size()), offset, records);
    return bytes;
}

// Writes a database with changes into the branch folder (made when missing) through the safe
// save; a file that must not be saved over is refused ("Failed to save %"). `has_changes` is
// cleared only by a save that succeeded, so a failed one is tried again at the next save.
bool vesk_workspace_save_db(std::string_view file_path, std::string_view branch_path, std::string_view bytes,
                            bool is_refused, bool &has_changes);

// =================================================================================================
// Known workspaces ("workspaces.db" in the application data folder)
// =================================================================================================
// The header line, then one workspace folder per line.

// Adds the folders listed in the file that are workspaces (normalised, each once) to
// `local_folders`, and rewrites the file when it held a folder twice, one not in stored form, or
// another data version. A file that cannot be read or is newer is reported and moved aside to
// "workspaces.db.bad".
void vesk_workspaces_load(std::string_view file_path, std::vector<std::string> &local_folders);
// Writes the file whole; false when a folder holds a line break or NUL, or the save failed.
bool vesk_workspaces_save(std::string_view file_path, const std::vector<std::string> &local_folders);
// The same with "workspaces.db" of the application data folder; nothing without one.
void vesk_workspaces_load(const Vesk_App *app, std::vector<std::string> &local_folders);
bool vesk_workspaces_save(const Vesk_App *app, const std::vector<std::string> &local_folders);
