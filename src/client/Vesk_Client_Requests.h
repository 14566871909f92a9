// The request builders for the callers of a session (the command line, the windows): each queues
// one user request (Vesk_Queued_Request) and returns at once with the new request's id, 0 when it
// refused and queued nothing; the work happens in later updates of the session, and the request's
// outcome (Vesk_Request_Outcome, included here) says how it went. A step that refuses or fails
// logs one ERROR line saying why, fails its request with that text and ends it. WARN lines mark
// what was left out or found nothing to do: a user a password reset cannot find among others it
// can, a changelist record the replica lacks. The server's refusals come back through the
// session's response handlers, which fail the request they answer for.
//
// Builders copy every text and list they are given. A light header: it needs neither the session
// record nor the command records. The queue itself, the kinds' data and their steps are in
// Vesk_Queued_Request.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "Dv_Types.h"
#include "client/Vesk_Request_Outcome.h"
#include "wire/Vesk_Command_Enums.h"

// Only named here: a caller that passes one of these includes its header (store/Vesk_Server_Config.h,
// store/Vesk_User.h, workspace/Vesk_Workspace_File.h, workspace/Vesk_Workspace_Scan.h,
// store/Vesk_Branch.h, store/Vesk_Changelist.h, workspace/Vesk_Conflict_Db.h).
struct Vesk_Client;
struct Vesk_Server_Config;
struct Vesk_User_Data;
struct Vesk_Workspace_File;
struct Vesk_Reconcile_Path;
struct Vesk_Shelf_Id;
struct Vesk_Ws_Seen;
enum class Vesk_Branch_State : uint8_t;
enum class Vesk_Conflict_State : uint8_t;
enum class Vesk_Lock_Request_Type : uint8_t;
enum class Vesk_Project_State : uint8_t;
enum class Vesk_Reconcile_Type : uint8_t;

// =================================================================================================
// Administration (Vesk_Client_Requests_Admin.cpp); unbound, online
// =================================================================================================

uint64_t vesk_client_queue_admin_log_sync(Vesk_Client *client, bool sync_project, Vesk_Client_Print_Mask print_mask,
                                          std::string_view project_id_or_name, uint32_t cl_id);
uint64_t vesk_client_queue_firewall_edit(Vesk_Client *client, std::string_view ip, bool is_adding, bool to_whitelist);
uint64_t vesk_client_queue_get_server_config(Vesk_Client *client);
uint64_t vesk_client_queue_set_server_config(Vesk_Client *client, const Vesk_Server_Config &config);
// Project 0 is the workspace's; nothing is queued when that is 0 too.
uint64_t vesk_client_queue_project_sync(Vesk_Client *client, uint32_t project_id);
uint64_t vesk_client_queue_project_sync(Vesk_Client *client, std::string_view project_id_or_name);
uint64_t vesk_client_queue_maintenance(Vesk_Client *client, std::string_view project_id_or_name, bool free_cls,
                                       bool free_manifests);
// The new request's id; 0 (with an ERROR) for an empty project text. A check from changelist 1
// clears the project's earlier results when it runs.
uint64_t vesk_client_queue_check_integrity(Vesk_Client *client, std::string_view project_id_or_name,
                                           uint32_t from_cl_id, int64_t num_cls_can_check);

// =================================================================================================
// Users, branches and tags (Vesk_Client_Requests_Users.cpp); unbound, online
// =================================================================================================

// The user kinds queue an admin-log synchronisation first, the branch kind a project
// synchronisation, so that the step sees the server's current users or changelists.
uint64_t vesk_client_queue_user_add(Vesk_Client *client, const Vesk_User_Data &user_data);
uint64_t vesk_client_queue_user_edit(Vesk_Client *client, std::string_view email_or_username, const Vesk_User_Data &user_data,
                                     bool change_role);
uint64_t vesk_client_queue_user_reset_password(Vesk_Client *client, std::span<const std::string> users);
uint64_t vesk_client_queue_branch_add(Vesk_Client *client, std::string_view project_id_or_name, std::string_view branch_name,
                                      Vesk_Branch_State branch_state, uint32_t root_cl_id, bool auto_switch);
uint64_t vesk_client_queue_tag_add(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id,
                                   std::string_view tag_name, bool allow_move);
uint64_t vesk_client_queue_tag_remove(Vesk_Client *client, std::string_view project_id_or_name, std::string_view tag_name);

// =================================================================================================
// Workspace (Vesk_Client_Requests_Workspace.cpp); online
// =================================================================================================

uint64_t vesk_client_queue_switch_branch(Vesk_Client *client, std::string_view project_id_or_name,
                                         std::string_view branch_id_or_name);
// By ids; `revert_local_changes` puts back every local change while the workspace moves over.
uint64_t vesk_client_queue_switch_branch(Vesk_Client *client, uint32_t project_id, uint32_t branch_id,
                                         bool revert_local_changes);
// Bound to the given project and branch (the command line passes the workspace's).
uint64_t vesk_client_queue_get(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, uint32_t cl_id);
uint64_t vesk_client_queue_get(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, std::string_view cl_id_or_tag);
// The changes of changelist `cl_id` come down; the workspace's current changelist stays.
uint64_t vesk_client_queue_download(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, uint32_t cl_id);
// Bound to the workspace's project and branch. `override_time` at the smallest time (or at zero,
// which the command line passes) keeps the time of the commit.
uint64_t vesk_client_queue_commit(Vesk_Client *client, int64_t ws_cl_id, std::string_view comment, bool unlock_assets,
                                  uint32_t override_user_id, Vesk_Time override_time);
// Keeps the asset ids of the files that may be locked (not folders, known to the server, not new,
// not locked locally already); queued even when none qualifies. Nothing for an empty list.
uint64_t vesk_client_queue_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files);
// The same with the kind of lock asked for (the command line's are AUTOMATIC, a person's MANUAL).
uint64_t vesk_client_queue_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files,
                                        Vesk_Lock_Request_Type lock_type);
uint64_t vesk_client_queue_request_unlock(Vesk_Client *client, std::span<const uint32_t> asset_ids);
// -1 and -2 revert every workspace changelist; another negative id is refused with an ERROR. With
// `keep_own_work` the user's uncommitted work is copied under ".vesk/" first (the command line's).
uint64_t vesk_client_queue_revert(Vesk_Client *client, int64_t ws_cl_id, bool keep_own_work = false);
uint64_t vesk_client_queue_shelf_remove(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id,
                                        std::span<const uint32_t> asset_ids);
// Translates the relative paths into asset ids of the project first.
uint64_t vesk_client_queue_shelf_remove(Vesk_Client *client, std::string_view project_id_or_name, uint32_t cl_id,
                                        std::span<const std::string> relative_paths);
// Bound to the workspace's project, any branch.
uint64_t vesk_client_queue_reconcile(Vesk_Client *client, std::span<const Vesk_Reconcile_Path> paths);
// The whole tree examined again, offline: FULL with the cached data, FULL_RELOAD_IGNORE after
// reading ".vesk_ignore" again, FULL_DISCARD_CACHED hashing every file again (any other is FULL).
uint64_t vesk_client_queue_full_reconcile(Vesk_Client *client, Vesk_Reconcile_Type type);

// =================================================================================================
// Shelves (Vesk_Client_Requests_Shelves.cpp); bound to the workspace's project and branch, online
// =================================================================================================

// Shelves the files of workspace changelist `ws_cl_id` named by their paths (those it still holds
// when the request runs), with `comment` unless empty; then reverts or unlocks them when asked.
uint64_t vesk_client_queue_shelve(Vesk_Client *client, int64_t ws_cl_id, std::span<const std::string> relative_paths,
                                  std::string_view comment, bool revert, bool unlock);
// The shelved revision into the workspace: all of it for no asset ids.
uint64_t vesk_client_queue_unshelve(Vesk_Client *client, Vesk_Shelf_Id shelf_id, std::span<const uint32_t> asset_ids);
// Changelist `cl_id` of another branch merged into the workspace: everything up to it, or it alone.
uint64_t vesk_client_queue_merge(Vesk_Client *client, uint32_t cl_id, bool cherry_pick);
// One stored revision of one file into the workspace; local changes of it stay (as a conflict)
// unless `overwrite_local_changes`.
uint64_t vesk_client_queue_get_file_revision(Vesk_Client *client, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                             bool overwrite_local_changes);
// The shelved revisions of changelist `cl_id` of the workspace's project, brought up to date.
uint64_t vesk_client_queue_shelf_sync(Vesk_Client *client, uint32_t cl_id);

// =================================================================================================
// Projects and branches (Vesk_Client_Requests_Projects.cpp); unbound, online
// =================================================================================================
// DONE once the server took the change and the replica shows it; a refusal fails the request.

uint64_t vesk_client_queue_project_add(Vesk_Client *client, std::string_view name);
uint64_t vesk_client_queue_project_edit(Vesk_Client *client, uint32_t project_id, std::string_view name,
                                        Vesk_Project_State state);
uint64_t vesk_client_queue_branch_edit(Vesk_Client *client, uint32_t project_id, uint32_t branch_id, std::string_view name,
                                       Vesk_Branch_State state, uint32_t color);

// =================================================================================================
// Single files (Vesk_Client_Requests_Files.cpp); bound to the workspace's project and branch, online
// =================================================================================================

// Asks the owner of the asset's lock to hand it over.
uint64_t vesk_client_queue_ask_lock(Vesk_Client *client, uint32_t asset_id);
// The answer to user `user_id`'s request for the asset's lock: `give` it, or keep it.
uint64_t vesk_client_queue_give_lock(Vesk_Client *client, uint32_t asset_id, uint32_t user_id, bool give);
// Reverts the files named by their paths (added ones deleted, the others fetched again); `unlock`
// also gives up their locks. Nothing (0) for no paths.
uint64_t vesk_client_queue_revert_files(Vesk_Client *client, std::span<const std::string> relative_paths, bool unlock);

// =================================================================================================
// Workspace changelists (Vesk_Client_Requests_Changelists.cpp); bound to the workspace's project
// and branch, offline
// =================================================================================================

// Moves the files named by their paths into changelist `target_ws_cl_id`, or into a new one for 0
// (also with no paths: a new empty changelist); with `with_changed_parents` each file's changed
// folders come along. The outcome's `result_id` is the changelist they went to.
uint64_t vesk_client_queue_ws_cl_move(Vesk_Client *client, int64_t target_ws_cl_id, std::span<const std::string> relative_paths,
                                      bool with_changed_parents);
// Deletes changelist `ws_cl_id`: its files go to `move_files_to_ws_cl_id` first (it must have none
// when that is 0); a deleted default is replaced by `new_default_ws_cl_id` (or the changelist the
// files went to).
uint64_t vesk_client_queue_ws_cl_delete(Vesk_Client *client, int64_t ws_cl_id, int64_t move_files_to_ws_cl_id,
                                        int64_t new_default_ws_cl_id);
uint64_t vesk_client_queue_ws_cl_set_default(Vesk_Client *client, int64_t ws_cl_id);
// Saves the changelists (their comments and open states) with, when `set_comment`, the comment of
// changelist `ws_cl_id` set first.
uint64_t vesk_client_queue_ws_cl_save(Vesk_Client *client, int64_t ws_cl_id, bool set_comment, std::string_view comment);
// One rule added to the workspace's ".vesk_ignore", then the whole tree reconciled; unbound.
uint64_t vesk_client_queue_ignore_add(Vesk_Client *client, std::string_view rule);

// =================================================================================================
// Conflict resolution (Vesk_Client_Requests_Resolve.cpp); bound to the workspace's branch, online
// =================================================================================================
// Queued by the windowed client. The request asks the user (Vesk_Client_Resolve.h) before it
// resolves again conflicts resolved another way, downloads what it needs in one get, then settles
// each asset in order: keep ours (the user's version stays or comes back from its backup), take
// theirs (the remote revision replaces the file), merge manually (the merge tool on copies, its
// result written once the user accepts it) or reset (the user's version back, the conflict
// unresolved again). Before the user's version of a file is replaced it is backed up in the
// temporary folder ("<stem>_[local][<asset>].<ext>"), and a file that changed since the
// resolution was asked for is never replaced. Each asset that cannot be settled keeps its state,
// logs one ERROR and fails the request, which goes on with the next asset.

// What a resolution is asked for: the assets whose conflicts are settled, all towards `state`.
struct Vesk_Conflict_Resolve {
    std::span<const uint32_t> asset_ids;
    Vesk_Conflict_State state{};
};

// Nothing (0) for no asset ids; state NONE is refused with an ERROR.
uint64_t vesk_client_queue_resolve_conflicts(Vesk_Client *client, const Vesk_Conflict_Resolve *resolve);
// One asset: queued only for an asset with a conflict record in another state than `state`, which
// must be a resolved state.
uint64_t vesk_client_queue_resolve_conflict(Vesk_Client *client, uint32_t asset_id, Vesk_Conflict_State state);
// The files (in order) that have an asset and a conflict record in another state than `state`.
uint64_t vesk_client_queue_resolve_conflicts(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files,
                                             Vesk_Conflict_State state);

// =================================================================================================
// Diff (Vesk_Client_Requests_Diff.cpp); unbound and online, a chunk's revert bound and offline
// =================================================================================================
// Compares a stored revision (left) with the workspace file or a second stored revision (right):
// downloads what the client lacks, writes each stored side as "<stem>_[remote][<cl>_<rev>][<asset>].
// <ext>" in the temporary folder ("empty" stands for a locally deleted file) and starts the diff
// tool on the two paths without waiting for it, unless the request only fetches the copies.

// Nothing (0) for asset id 0.
uint64_t vesk_client_queue_diff(Vesk_Client *client, uint32_t asset_id, Vesk_Shelf_Id left_shelf_id,
                                Vesk_Shelf_Id right_shelf_id, bool is_called_by_plugin, bool is_quick_diff);
// The revision against the workspace file.
uint64_t vesk_client_queue_diff(Vesk_Client *client, uint32_t asset_id, Vesk_Shelf_Id other_shelf_id,
                                bool is_called_by_plugin, bool is_quick_diff);

// One chunk of a line diff undone in the workspace file of the asset: the file becomes `content`
// (its text with that chunk's lines as stored). Bound to the workspace's project and branch,
// offline. The step checks that the file still is what was diffed (`diffed`: size, time, XXH64;
// workspace/Vesk_Workspace_Write.h) right before it writes, backs it up in the branch's temporary
// folder under a name no other backup has, then writes through the workspace's safe writer
// (temporary file, verified, renamed). A file changed since, or gone, is refused: the request
// fails with a sentence saying so and nothing is written. Nothing (0) for asset id 0.
uint64_t vesk_client_queue_diff_chunk_revert(Vesk_Client *client, uint32_t asset_id, const Vesk_Ws_Seen &diffed,
                                             std::string_view content);
// The backup's path: "<temp_path><name>_backup_<YYYY-MM-DDThhHmmMssS>_[<asset>]", named after the
// file, the local time and the asset, in temporary storage.
std::string_view vesk_diff_chunk_backup_path_talloc(std::string_view temp_path, std::string_view name, uint32_t asset_id,
                                                    const std::tm &local_time);

// =================================================================================================
// Reports (Vesk_Client_Requests_Reports.cpp); unbound, read only what the client holds
// =================================================================================================
// Each report is logged at INFO as lines of text (a command-line run shows them on the console);
// control bytes of the data in them other than line breaks and tabs are escaped. A report that
// cannot be made is one ERROR line instead. No report sends anything or changes any data.

// The workspace's changelists: the one with id `ws_cl_id` in detail (only its first `file_limit`
// files when that is positive), or the short list of all of them for a negative id (-1 when the
// user named none). A workspace without a project or branch gives one INFO line saying so. Waits
// for the connection like any online request.
uint64_t vesk_client_queue_changes(Vesk_Client *client, int64_t ws_cl_id, int64_t file_limit);
// A changelist of the workspace's branch: an id ("1.234" and "1_234" too) with an optional
// ":revision", a keyword ("head", "latest", "current", "*"), or a tag name in any letter case. The
// committed revision unless another revision is named; times in UTC with `use_utc`, else local.
uint64_t vesk_client_queue_print_cl(Vesk_Client *client, std::string_view cl_id_or_tag, bool use_utc, bool can_run_offline);
// A user: a whole number other than 0 is a user id, anything else a user name or e-mail address.
uint64_t vesk_client_queue_print_user(Vesk_Client *client, std::string_view user, bool can_run_offline);
// A file of the workspace's branch: a whole number other than 0 is an asset id, anything else a
// path, relative to the workspace or absolute inside it, in any letter case.
uint64_t vesk_client_queue_print_asset(Vesk_Client *client, std::string_view asset, bool can_run_offline);
// The committed changelists of a project, oldest first, written into the file `output`, which is
// replaced whole (a relative path is taken from the process's working folder). A project text of
// digits only is a project id ("0" names none), anything else a name in any letter case.
// `from_cl_id` 0 counts as 1; `limit` 0 or negative writes all. One line per changelist, "<id>
// [user:<owner id>] <commit date, UTC> <comment>", or only the comment with `git_format`; a
// comment keeps its line breaks. Waits for the connection like any online request.
uint64_t vesk_client_queue_cl_list(Vesk_Client *client, std::string_view project_id_or_name, uint32_t from_cl_id,
                                   int64_t limit, bool git_format, std::string_view output);

// =================================================================================================
// Git import (Vesk_Client_Requests_Import.cpp); unbound except the checkout
// =================================================================================================
// The importer's reads run offline; the import itself needs the server. The client's import
// record (Vesk_Git_Reader.h) must exist, and for the reads its version must be known.

// The branch list; nothing while it is being read.
uint64_t vesk_client_queue_import_git_branches(Vesk_Client *client);
// The authors, commits and tags of the chosen branch; nothing while one of them is being read.
uint64_t vesk_client_queue_import_git_data(Vesk_Client *client);
// Runs the prepared import (or continues a stopped or failed one) unit by unit: users, then one
// checkout and commit per git commit, then tags.
uint64_t vesk_client_queue_git_import(Vesk_Client *client);
// Checks out the import's current commit and waits for the reconcile; then commits it. Bound to
// the workspace's project and branch.
uint64_t vesk_client_queue_git_checkout(Vesk_Client *client);
