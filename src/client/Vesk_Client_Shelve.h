// The client's shelve, upload, commit and locks: a workspace changelist turned into a shelved
// revision on the server, its files uploaded within the request budget, then committed; and the
// exclusive locks on files that cannot be merged. The code lives in Vesk_Client_Shelve.cpp (the
// state machine, its requests and responses, the post-shelve options), Vesk_Client_Upload.cpp (the
// file contents), Vesk_Client_Commit.cpp and Vesk_Client_Locks.cpp.
//
// States of `Vesk_Changelist_Shelve` (the server keeps the same states on the same counts):
//   (start) --> BEGIN_SHELVING, SHELVE_BEGIN sent
//   BEGIN_SHELVING --SHELVE_BEGIN answered--> REQUESTING_ASSET_IDS (renames announced),
//                  else SENDING_REVERTS (reverts announced), else SHELVING
//   REQUESTING_ASSET_IDS --every path sent and answered--> SENDING_REVERTS or SHELVING
//   SENDING_REVERTS --every id sent and answered--> SHELVING
//   SHELVING --SHELVE answered for every file--> UPLOADING (no transfer: END_SHELVING at once)
//   UPLOADING --last byte acknowledged--> END_SHELVING, SHELVE_END sent
//   END_SHELVING --SHELVE_END answered--> (removed; the client IDLE)
//   any --abort--> (removed; SHELVE_ABORT sent while authenticated)
// A transfer goes NONE --file opened--> IN_PROGRESS --last byte read--> FINISHED; its
// acknowledgements follow behind through `transferred` and `index_ack`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "store/Vesk_Changelist.h"
#include "store/Vesk_Lock.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Connection.h"

struct Vesk_Branch;
struct Vesk_Client;
struct Vesk_Workspace_File;
struct Vesk_Workspace_Changelist;

// One shelve in progress, the client's side.
struct Vesk_Changelist_Shelve {
    uint64_t id = 0;
    Vesk_Changelist_Shelve_State state = Vesk_Changelist_Shelve_State::BEGIN_SHELVING;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    uint64_t client_request_id = 0;
    int64_t ws_cl_id = 0;
    std::vector<Vesk_Workspace_File *> ws_files;
    std::vector<uint32_t> assets_to_revert;
    std::vector<Vesk_Asset_Transfer> transfers;
    int64_t num_renames = 0;
    int64_t num_reverts = 0;
    int64_t index_sent = 0;
    int64_t index_ack = 0;
    int64_t bytes_size = 0;
    int64_t bytes_sent = 0;
    int64_t bytes_ack = 0;
    double start_time = 0;
    Vesk_Post_Shelve_Options post_shelve_options;
    bool has_logged_internal_state = false;
    FILE *file = nullptr;  // the file of the transfer at `index_sent` while it is being read
};

// Closes the open file and releases the lists; safe to call twice.
void vesk_shelve_in_progress_free(Vesk_Changelist_Shelve &shelve);

// =================================================================================================
// Shelve, upload and commit
// =================================================================================================

// What a shelve does with a file of its changelist: nothing to send (no change, or a folder the
// branch already has), left out with a WARN until the user settles it (another name on disk differs
// from its own, or from its folder's, only in letter case, or it cannot be read; it stays in its
// workspace changelist), or taken. `why_left_out` gets the reason of LEFT_OUT.
enum class Vesk_Shelve_Pick : uint8_t { UNCHANGED, LEFT_OUT, TAKEN };
Vesk_Shelve_Pick vesk_client_shelve_pick(Vesk_Client *client, Vesk_Branch *branch, const Vesk_Workspace_File *ws_file,
                                         std::string_view *why_left_out = nullptr);
// The shelved revision carries the name (letter case) that a shelve of the file now would send:
// true for a file whose name the shelve does not send.
bool vesk_client_shelf_names_file(Vesk_Client *client, Vesk_Branch *branch, const Vesk_Changelist_Revision &revision,
                                  const Vesk_Workspace_File *ws_file);
// Starts a shelve of the given files of `ws_cl`; a refusal is logged.
void vesk_client_shelve(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl,
                        std::span<Vesk_Workspace_File *const> ws_files, std::span<const uint32_t> reverts,
                        const Vesk_Post_Shelve_Options *post_shelve_options);
// One step of the shelves in progress; the update loop calls it while the connection is up.
void vesk_client_handle_shelves_in_progress(Vesk_Client *client);
// Ends shelve `shelve_id` early (SHELVE_ABORT to the server when it had begun there).
void vesk_client_shelve_abort(Vesk_Client *client, uint64_t shelve_id, bool was_cancelled_by_server);
// Sends SHELVE_END once every content is acknowledged (or none was needed).
void vesk_client_shelve_end(Vesk_Client *client, Vesk_Changelist_Shelve &shelve);
// One UPLOADING step: one UPLOAD_ASSET request filled from the transfers' files.
void vesk_client_shelve_upload(Vesk_Client *client, Vesk_Changelist_Shelve &shelve);
// Commits `ws_cl`, shelving it first when its last shelved revision does not match it. A commit
// shelves at most VESK_COMMIT_ROUND_LIMIT times (and retries a refusal within the same bound);
// past that it fails naming what it could not settle.
constexpr int32_t VESK_COMMIT_ROUND_LIMIT = 3;
void vesk_client_commit(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, bool unlock_assets,
                        uint32_t override_user_id, const Vesk_Time *override_time);
// A commit of `ws_cl` now would take at least one file (a change that is not left out).
bool vesk_client_commit_takes_files(Vesk_Client *client, const Vesk_Workspace_Changelist *ws_cl);
// Goes on with the commit of `ws_cl` once its shelf was made or synced (the rounds it already took
// count against the limit).
void vesk_client_commit_continue(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl,
                                 const Vesk_Post_Shelve_Options &options);
// The shelf of `ws_cl`, `cl`, is a committed changelist (COMMITTED, or COMMITTED_LATER under its
// linked id) although this workspace never finished moving onto it (a run cut off after the server
// committed, before or after the answer came): the workspace moves onto that changelist as the
// answer would have moved it, and the files edited since stay local changes. False when `cl` is
// not committed or `ws_cl` is busy.
bool vesk_client_commit_adopt(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl, Vesk_Changelist *cl);
// The server refused the COMMIT because the branch has newer revisions of some of its files: when
// the commit has rounds left, the project and the shelf are synced and the commit decides again
// (a folder another user added meanwhile is no conflict). False when it gives up.
bool vesk_client_commit_retry_refused(Vesk_Client *client, const Vesk_Commit_Request &commit);
// Leaves the committing state of the workspace changelist whose shelf is `cl_id`.
void vesk_client_cancel_commit(Vesk_Client *client, uint32_t cl_id);
// Does what was asked for once a shelve is on the server and synced: commit, unlock, revert.
void vesk_client_handle_post_shelve_options(Vesk_Client *client, Vesk_Workspace_Changelist *ws_cl,
                                            const Vesk_Post_Shelve_Options *post_shelve_options);
// Forgets the shelf removals in progress with this uid (the server refused one of their requests).
void vesk_client_shelf_remove_cancel(Vesk_Client *client, uint64_t uid);
// The case of SHELVE_BEGIN, SHELVE_RENAMES, SHELVE_REVERTS, SHELVE, SHELVE_END, SHELF_REMOVE,
// COMMIT and UPLOAD_ASSET responses without error: true when the request is finished.
bool vesk_client_handle_shelve_response(Vesk_Client *client, Vesk_Command_Request &request,
                                        Vesk_Command_Response &response);
// The UPLOAD_ASSET and COMMIT cases of the above.
void vesk_client_handle_upload_response(Vesk_Client *client, Vesk_Command_Request &request);
void vesk_client_handle_commit_response(Vesk_Client *client, Vesk_Command_Request &request,
                                        Vesk_Command_Response &response);

// =================================================================================================
// Locks
// =================================================================================================

void vesk_client_request_lock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files,
                              Vesk_Lock_Request_Type lock_request_type);
void vesk_client_request_lock(Vesk_Client *client, std::span<const uint32_t> asset_ids,
                              Vesk_Lock_Request_Type lock_request_type);
void vesk_client_request_unlock(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files);
void vesk_client_request_unlock(Vesk_Client *client, std::span<const uint32_t> asset_ids);
void vesk_client_ask_lock(Vesk_Client *client, uint32_t asset_id);
// Applies lock records from the server to the workspace branch's lock table and its files' lock
// flags (`override` clears the branch's locks first); ownership changes become actionable
// notifications when `show_notifications` is set.
void vesk_client_set_locks(Vesk_Client *client, std::span<const Vesk_Lock> locks, bool override,
                           bool show_notifications, bool from_give);
void vesk_client_request_give_lock(Vesk_Client *client, uint32_t asset_id, uint32_t user_id, bool give);
// The case of LOCK_ASSETS, UNLOCK_ASSETS, ASK_LOCK and GIVE_LOCK responses without error: true
// when the request is finished.
bool vesk_client_handle_lock_response(Vesk_Client *client, Vesk_Command_Request &request,
                                      Vesk_Command_Response &response);
