// Revert: local changes of workspace files undone. Added files are deleted from disk; modified and
// deleted files are fetched again, through the get, at the revision the workspace holds (its own
// commits first, then the newest revision at or before its current changelist). The reconcile
// that follows finds them unchanged.
//
// What the user's files can count on:
// - only the nodes being reverted are deleted: a folder goes only once it is empty, so files the
//   workspace does not track (ignored ones) survive, and so does their folder;
// - every file is checked on disk right before it is reverted: one that changed since it was last
//   scanned (or is no longer a plain file or folder) is left alone with a WARN and queued for the
//   reconcile, so nothing the user has not seen in the list is thrown away;
// - nothing is deleted outside the workspace folder: paths are opened from the workspace folder
//   one component at a time, never through a symbolic link;
// - a revision the branch does not know is refused with an ERROR; nothing is fetched for it.
//
// A reverted file has no local change left, so nothing of it may hold the workspace or the team up:
// its conflict record ends (with the whole-changelist revert, a fetched file's once the get has
// written it), and the lock the client asked for by itself because the lock rules cover the file
// is given up (a lock still waited for is withdrawn from the queue).
#pragma once

#include <cstdint>
#include <span>

struct Vesk_Client;
struct Vesk_Shelve_Asset;
struct Vesk_Workspace_File;

// Reverts the given files (null entries skipped): drops their merge and conflict records, deletes
// the added ones, fetches the others; asks to give up the reverted files' automatic locks, and
// with `unlock` any lock they hold (a file left alone keeps its lock and its records).
void vesk_client_revert(Vesk_Client *client, std::span<Vesk_Workspace_File *const> ws_files, bool unlock);
// Reverts every file of the workspace changelist `ws_cl_id`, or of every one for a negative id,
// those held there only by a conflict or an automatic lock included. Merge records and the locks
// the user asked for stay. With `keep_own_work`, every file the user created or edited whose
// bytes no committed changelist holds (a shelf does not count) is first copied under
// ".vesk/reverted/<time>/" (each copy named in the log); when one cannot be copied nothing is
// reverted and the request fails.
void vesk_client_revert_local_changes(Vesk_Client *client, int64_t ws_cl_id, bool keep_own_work = false);

// The revision a revert fetches for a modified or deleted file: the one the workspace holds of the
// file's asset. False, with an ERROR, when the branch does not know the asset, has no revision the
// workspace holds, or that revision is a deletion.
bool vesk_client_revert_find_revision(Vesk_Client *client, const Vesk_Workspace_File *ws_file,
                                      Vesk_Shelve_Asset &shelve_asset);
