// The session's side of the questions that conflict resolution asks the user, and of the external
// tools it starts: the permission question "Override Previously Resolved?", the merge in progress
// with its tool and the verdict question "Accept Merge?", and the diff viewers started by diff
// requests. The requests (Vesk_Client_Requests_Resolve.cpp, Vesk_Client_Requests_Diff.cpp) ask;
// whoever shows questions to the user (the windowed client's popups, a test) finds the open one with
// `vesk_client_open_question` and answers by writing the `state` of the record it is about. Watching
// the tools needs no window: the session's update does it (`vesk_client_watch_tools`).
//
// States of `Vesk_Client_Resolve_Permission::state` (one question per session):
//   NONE --a request finds conflicts already resolved another way--> ASKED
//   ASKED --answered--> REFUSED or GRANTED; NONE --nothing to ask--> GRANTED
//   REFUSED or GRANTED --the request ends--> NONE (every field zero again)
//
// States of `Vesk_Client_Merge_Process::state` (one merge per session):
//   NONE --tool started--> RUNNING --answered--> ACCEPTED or REJECTED --verdict applied--> NONE
// and of its `tool_state`, which only the watch moves:
//   NOT_STARTED --started--> RUNNING --ended--> EXITED (exit code) or KILLED (signal)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vesk_App.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace_Write.h"

struct Vesk_Client;
struct Vesk_Project;

constexpr std::string_view VESK_QUESTION_OVERRIDE_PREVIOUSLY_RESOLVED = "Override Previously Resolved?";
constexpr std::string_view VESK_QUESTION_ACCEPT_MERGE = "Accept Merge?";

enum class Vesk_Resolve_Permission_State : int64_t { NONE = 0, ASKED = 1, REFUSED = 2, GRANTED = 3 };

// The permission question: may conflicts already resolved another way be resolved again?
struct Vesk_Client_Resolve_Permission {
    Vesk_Resolve_Permission_State state = Vesk_Resolve_Permission_State::NONE;
    uint32_t asset_id = 0;  // the first such asset of the request
    Vesk_Conflict_State asset_state = Vesk_Conflict_State::NONE;  // how it is resolved now
    int64_t num_need_permission = 0;  // how many assets of the request are resolved another way
    uint64_t request_id = 0;          // the request that asked
};

enum class Vesk_Merge_Process_State : uint8_t { NONE = 0, RUNNING = 1, REJECTED = 2, ACCEPTED = 3 };
enum class Vesk_Merge_Tool_State : uint8_t { NOT_STARTED = 0, RUNNING = 1, EXITED = 2, KILLED = 3 };

// What a file looked like at one moment: whether it was there, and its identity and times.
struct Vesk_Merge_Output_Stamp {
    bool exists = false;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
};

// The merge in progress. The tool works on copies in the temporary folder and writes its result to
// `output_path`; the workspace file is written only once the merge is accepted, and only while it
// is still as `local_seen` recorded when the merge took it. `output_written` is noted when the tool
// ends: a result that is missing, or still the file that was there before the tool started, is no
// merge to accept.
struct Vesk_Client_Merge_Process {
    Vesk_Merge_Process_State state = Vesk_Merge_Process_State::NONE;
    Vesk_Conflict conflict;  // a copy of the merged asset's conflict record
    Vesk_Process process;
    Vesk_Merge_Tool_State tool_state = Vesk_Merge_Tool_State::NOT_STARTED;
    int exit_code = 0;    // once EXITED
    int term_signal = 0;  // once KILLED
    std::string output_path;
    Vesk_Merge_Output_Stamp output_before;  // the result path when the tool started
    bool output_written = false;            // once EXITED or KILLED
    Vesk_Ws_Seen local_seen;
    uint64_t request_id = 0;  // the request that started it
};

// A diff viewer started by a diff request; followed only so that its end is reported and reaped.
struct Vesk_Client_Diff_Tool {
    Vesk_Process process;
    uint32_t asset_id = 0;
};

// The title of the question waiting for the user's answer ("Override Previously Resolved?" while
// the permission is ASKED, "Accept Merge?" while a merge is RUNNING), or empty when none is.
std::string_view vesk_client_open_question(Vesk_Client *client);

// Takes note of tools that ended, without waiting: the merge tool's end and exit status (logged:
// INFO for 0, WARN with the exit code for another, ERROR with the signal when it was killed), and
// the diff viewers' (WARN with a non-zero exit code). The session's update calls it every tick.
void vesk_client_watch_tools(Vesk_Client *client);
// The user's "Cancel" while the merge tool still runs: the tool is killed and the merge rejected.
void vesk_client_merge_cancel(Vesk_Client *client);
// The session's end: a merge tool still running is killed (its result could no longer be taken),
// the diff viewers are left to the user.
void vesk_client_end_tools(Vesk_Client *client);

// Restores the initial value of the record: no merge, no tool.
void vesk_client_merge_process_init(Vesk_Client_Merge_Process &merge);

// ---- Shared by the resolution and the diff request ----

// The get the request started (GET_ASSETS_ONLY) is over: the session is idle and no answer to it
// is outstanding.
bool vesk_client_download_is_over(Vesk_Client *client, uint64_t get_request_id);
// Writes the stored revision of the asset at the shelf from the download cache into `full_path` (a
// temporary copy); an empty revision needs no stored content. False with an ERROR.
bool vesk_client_copy_revision_to_path(Vesk_Project *project, uint32_t asset_id, Vesk_Shelf_Id shelf_id,
                                       std::string_view full_path);
