// One end of a workspace's editor plug-in channel: the `Vesk_Plugin` record, the message bodies
// (Vesk_Plugin_Messages.cpp) and the endpoint that moves them in chunks over two shared-memory
// rings (Vesk_Plugin_Endpoint.cpp). The same code serves the client's end (the host) and the end
// inside an editor plug-in, which libvesk_plugin.so drives through the C functions of
// Vesk_Plugin.h (Vesk_Plugin_C.cpp). It uses nothing of the rest of the system, so the shared
// library carries it whole; its allocations and log lines go through the record's context.
//
// Rings, for the XXH64 of the normalized workspace path as 16 hex digits H and the user id U: the
// host reads "/vesk_plugin_U_H" and writes "/vesk_plugin_c_U_H"; the plug-in the other way round.
// Each end holds its own ring's reader lock (Shared_Memory_Ring.h) while it runs, so only one
// plug-in at a time has a workspace's channel: a second is refused when it opens its end.
//
// States of an endpoint:
//   NOT OPEN  --read ring created (init, or a pass every 2 s after a failure, said once)--> HALF OPEN
//   HALF OPEN --the other end's ring is there and its reader running: attached--> OPEN
//   OPEN      --the other end's ring is removed, its reader has ended, or its header was written
//               over (said at ERROR)--> HALF OPEN
//   any       --poll error (malformed ring), or the own ring's header written over (one ERROR)-->
//               read ring re-created, the write ring kept; the session with the peer ends
// A peer that is not there, or not usable, is logged once per change, never per pass. Each pass
// checks the own ring's header and the peer's: an end never waits on a ring nobody can use.
//
// A session is the time one peer is attached. Each end writes into its peer's ring only once the
// peer has attached to its own ring (the attach mark at 64 of its own ring), and an end attaches
// only once it has dealt with what the previous peer left in its own ring. So the boundary between
// two peers' messages is always known, and nothing of one session reaches the next:
// - The host starts a session when it finds a running plug-in's ring: it discards what is still
//   unread in its own ring (the previous plug-in's), drops its unfinished messages and everything
//   queued for the plug-in, and moves `session` on, so that requests of the old session that the
//   client still holds are answered to nobody. It ends a session the same way when the plug-in's
//   ring goes or its reader ends. When a plug-in it is attached to clears its attach mark, the
//   plug-in has started over on a new ring of ours: what was partly sent is sent again, whole.
// - The plug-in, when the client's ring goes or its reader ends, reads to the end of its own ring
//   (answers already written are delivered), drops unfinished messages, answers every request the
//   client had taken with `error`, clears its attach mark and keeps what it has queued for the
//   next client, to which it is sent whole.
// - An end that makes its own ring anew (a poll error, a header written over) ends its session
//   too: what the peer had half sent went with the old ring, and the peer takes the old ring's
//   going as the end of the session. The plug-in answers every request the client had taken with
//   `error`; the host drops what it queued for the plug-in.
//
// Nothing read from a ring is trusted: chunk headers, total sizes (at most 16 MiB), and every count
// and length of a body are checked before use; a malformed chunk or message is dropped with an
// ERROR (a request whose id is readable is answered with `error`) and the channel keeps working.
// Unfinished messages are bounded in number, bytes and age; the oldest gives way first, with a
// WARN naming it (a request among them is answered with `error`). The host's messages waiting to
// be sent are bounded in number and bytes too (see vesk_plugin_queue). A chunk of a message that was
// dropped is recognised by its id, which is not above the highest id seen: messages take rising
// ids in the order of their first chunks.
#pragma once

#include <cstdint>

#include "Shared_Memory_Ring.h"
#include "client/Vesk_Plugin.h"

// Each ring's data area.
constexpr int64_t VESK_PLUGIN_RING_DATA_SIZE = 262144;
// What the unfinished incoming messages of one endpoint may hold at once.
constexpr int64_t VESK_PLUGIN_MAX_INCOMING_BYTES = 4 * (int64_t)VESK_PLUGIN_MAX_MESSAGE_BYTES;
constexpr int64_t VESK_PLUGIN_MAX_INCOMING_COUNT = 1024;
// Seconds an unfinished message waits for its next chunk before it is dropped. Time in which the
// endpoint was not passed (its owner was busy) does not count.
constexpr double VESK_PLUGIN_INCOMING_MAX_AGE = 30;
// What the host's messages waiting to be sent (answers and notifications a plug-in has not read
// yet) may hold at once; past either bound the oldest not yet under way is given up.
constexpr int64_t VESK_PLUGIN_MAX_OUTGOING_BYTES = 4 * (int64_t)VESK_PLUGIN_MAX_MESSAGE_BYTES;
constexpr int64_t VESK_PLUGIN_MAX_OUTGOING_COUNT = 1024;
// Seconds between attempts to create a read ring that could not be created.
constexpr double VESK_PLUGIN_RING_RETRY_SECONDS = 2;

// =================================================================================================
// Records
// =================================================================================================

// One encoded message: `bytes` (owned by the holder) of `count` bytes, `cursor` of them sent or
// received; `id` is the transfer id, 0 until first sent.
struct Vesk_Plugin_Data {
    uint64_t id = 0;
    int64_t count = 0;
    int64_t cursor = 0;
    uint8_t *bytes = nullptr;
    Vesk_Plugin_Data_Type type = VESK_PLUGIN_DATA_REQUEST;
    double last_chunk_time = 0;  // incoming: when its last chunk came (endpoint clock)
};

// A request the plug-in has sent whole and whose answer has not come.
struct Vesk_Plugin_Awaited {
    uint64_t request_id;
    Vesk_Plugin_Request_Type type;
};

struct Vesk_Plugin_Awaited_List {
    Vesk_Plugin_Awaited *items = nullptr;
    int64_t count = 0;
    int64_t capacity = 0;
};

struct Vesk_Plugin_Data_List {
    Vesk_Plugin_Data *items = nullptr;
    int64_t count = 0;
    int64_t capacity = 0;
};

// Scratch storage for `_talloc` results: blocks from the context's allocator, emptied at once.
struct Vesk_Plugin_Scratch_Block {
    Vesk_Plugin_Scratch_Block *next;
    int64_t size;
    int64_t used;
};

// The allocator, logger and scratch storage used whenever endpoint code runs.
struct Vesk_Plugin_Context {
    Vesk_Plugin_Alloc_Proc alloc_proc = nullptr;
    Vesk_Plugin_Free_Proc free_proc = nullptr;
    Vesk_Plugin_Realloc_Proc realloc_proc = nullptr;
    Vesk_Plugin_Logger_Proc logger_proc = nullptr;
    Vesk_Plugin_Scratch_Block *scratch = nullptr;
};

template <typename... Args>
struct Vesk_Plugin_Delegate {
    void (*proc)(Args..., void *data) = nullptr;
    void *data = nullptr;
};

struct Vesk_Plugin {
    Vesk_Plugin_String workspace_path = {};      // owned, ends in '/'
    Vesk_Plugin_String temp_path_override = {};  // owned, empty when none
    Read_Channel shm_reader;
    Write_Channel shm_writer;
    uint64_t last_id = 0;
    Vesk_Plugin_Data_List incoming;
    Vesk_Plugin_Data_List outgoing;
    Vesk_Plugin_Delegate<> connected_callback;
    // The request and its lists belong to the callback's owner, who frees them with
    // `vesk_plugin_request_free`.
    Vesk_Plugin_Delegate<Vesk_Plugin_Request *> request_callback;
    Vesk_Plugin_Delegate<Vesk_Plugin_Notification *> notification_callback;
    Vesk_Plugin_Response_Proc c_response_callback = nullptr;
    Vesk_Plugin_Notification_Proc c_notification_callback = nullptr;
    Vesk_Plugin_Request_Proc c_request_callback = nullptr;
    bool is_c_interface = false;
    Vesk_Plugin_Workspace_Info workspace_info = {};  // arrays owned
    Vesk_Plugin_Context plugin_context;
    char read_name[64] = {};
    char write_name[64] = {};
    int64_t incoming_bytes = 0;
    int64_t outgoing_bytes = 0;
    // Host: messages given up since the bound was last said (see vesk_plugin_queue).
    int64_t outgoing_given_up = 0;
    // Moves on whenever a session with the other end starts or ends (see above).
    uint64_t session = 0;
    uint64_t highest_incoming_id = 0;
    double incoming_max_age = VESK_PLUGIN_INCOMING_MAX_AGE;
    double last_pass_time = 0;
    double next_ring_attempt = 0;
    // What was last said about the own ring and about the peer; a line is logged only on a change.
    Shm_Problem read_problem = SHM_PROBLEM_NONE;
    int32_t peer_problem = -1;  // a Shm_Problem; -1 before the first look
    Vesk_Plugin_Awaited_List awaited;  // plug-in side
};

// =================================================================================================
// Context
// =================================================================================================

// malloc and stderr: the context of an endpoint that is given no other.
void vesk_plugin_context_set_default(Vesk_Plugin_Context &context);
void *vesk_plugin_alloc(Vesk_Plugin *plugin, int64_t size);
void vesk_plugin_free(Vesk_Plugin *plugin, void *pointer);
// Zeroed scratch memory, 8-aligned; null when the allocator fails.
void *vesk_plugin_talloc(Vesk_Plugin *plugin, int64_t size);
// Empties the scratch storage, keeping its first block.
void vesk_plugin_scratch_reset(Vesk_Plugin *plugin);
void vesk_plugin_scratch_release(Vesk_Plugin *plugin);
__attribute__((format(printf, 3, 4))) void vesk_plugin_log(Vesk_Plugin *plugin, Vesk_Plugin_Log_Level level,
                                                           const char *format, ...);

// =================================================================================================
// Message bodies
// =================================================================================================

// Encodes a message into a buffer of its exact length from the plug-in's allocator. False (logged)
// when the record cannot be sent: an unknown type, a negative count or a body over 16 MiB.
bool vesk_plugin_serialize(Vesk_Plugin *plugin, const Vesk_Plugin_Request &request, Vesk_Plugin_Data &out);
bool vesk_plugin_serialize(Vesk_Plugin *plugin, const Vesk_Plugin_Response &response, Vesk_Plugin_Data &out);
bool vesk_plugin_serialize(Vesk_Plugin *plugin, const Vesk_Plugin_Notification &notification, Vesk_Plugin_Data &out);

// Decode in place. Null, logged as an ERROR with the type, id and counts, when the body is not one
// well-formed message of a known type whose parts fill it exactly. The request's path lists and
// file list come from the allocator and go with `vesk_plugin_request_free`; the response's lists
// and history array from scratch storage; the notification allocates nothing.
Vesk_Plugin_Request *vesk_plugin_deserialize_request(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count);
Vesk_Plugin_Response *vesk_plugin_deserialize_response_scratch(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count);
Vesk_Plugin_Notification *vesk_plugin_deserialize_notification_scratch(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count);
// Frees a decoded request's lists, then its buffer (the request lies at its start).
void vesk_plugin_request_free(Vesk_Plugin *plugin, Vesk_Plugin_Request *request);

// =================================================================================================
// Endpoint
// =================================================================================================

// The object names of a workspace's two rings (see above); false when the path is empty.
bool vesk_plugin_ring_names(const char *workspace_path, int64_t length, char (&host_reads)[64], char (&plugin_reads)[64]);

// Opens the rings of `workspace_path` for the end that `is_c_interface` names; the context and
// callbacks are set before. False only when the path cannot be stored; whether the read ring was
// made is `shm_reader.header`, and why not `read_problem` (BUSY: another running end has it).
bool vesk_plugin_init(Vesk_Plugin *plugin, const char *workspace_path, int64_t length);
// One pass: true when it found work.
bool vesk_plugin_update(Vesk_Plugin *plugin);
void vesk_plugin_deinit(Vesk_Plugin *plugin);
// Creates the read ring when it is missing, at most every VESK_PLUGIN_RING_RETRY_SECONDS; true
// when it is open. The pass calls it; an owner that does not pass yet may call it alone.
bool vesk_plugin_keep_open(Vesk_Plugin *plugin);
// The other end is attached and still running (a live check, not the state of the last pass).
bool vesk_plugin_is_connected(const Vesk_Plugin *plugin);
// Notices now, without reading or sending, that the other end went or a new one came, and moves
// `session` on accordingly; every pass does it too. True when something changed.
bool vesk_plugin_watch_peer(Vesk_Plugin *plugin);
// Queues an encoded message; the endpoint owns its buffer from now on. False (buffer freed) when
// the list cannot grow. On the host, past VESK_PLUGIN_MAX_OUTGOING_COUNT or _BYTES (a plug-in that
// reads nothing) the oldest messages not yet under way are given up, the newest kept; how many is
// said in one WARN once the plug-in has read everything again, its session ends or the endpoint
// closes.
bool vesk_plugin_queue(Vesk_Plugin *plugin, Vesk_Plugin_Data data);
