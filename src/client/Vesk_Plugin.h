/* The editor plug-in channel as a C library (libvesk_plugin.so): the records a plug-in sees, with
 * their exact layouts, and the exported functions with which a plug-in opens its end of a
 * workspace's channel, sends requests and dismissals to the Vesk client, and receives responses and
 * notifications through callbacks. This header is plain C (C99 and C++) and is all a plug-in needs.
 *
 * The library owns no thread and no timer: call vesk_plugin_c_update from the application's loop;
 * everything happens inside that call or inside a request function. All memory comes from the
 * application's allocation callbacks.
 *
 * Lifetimes: arguments of request functions are only read during the call. Results named _talloc,
 * and the lists inside decoded responses, live until the end of the next vesk_plugin_c_update. A
 * response or notification handed to a callback is valid until the callback returns. The arrays in
 * the result of vesk_plugin_c_workspace_info stay valid until the next WORKSPACE_INFO arrives or the
 * endpoint is closed.
 *
 * Every message record below is copied byte for byte onto the wire as the first bytes of a message
 * body, its variable parts (strings, lists) following it; pointer words carry nothing on the wire.
 * Clear a record (memset 0) before filling it. */
#ifndef VESK_PLUGIN_H
#define VESK_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VESK_PLUGIN_STATIC_ASSERT(condition) static_assert(condition, #condition)
#else
#define VESK_PLUGIN_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif

#if defined(VESK_PLUGIN_BUILDING)
#define VESK_PLUGIN_API __attribute__((visibility("default")))
#else
#define VESK_PLUGIN_API
#endif

VESK_PLUGIN_STATIC_ASSERT(sizeof(void *) == 8);

/* ================================================================================================
 * Enumerations (one byte each on the wire)
 * ================================================================================================ */

typedef uint8_t Vesk_Plugin_Request_Type;
enum {
    VESK_PLUGIN_REQUEST_PING = 1,
    VESK_PLUGIN_REQUEST_WS_CL_LIST = 10,
    VESK_PLUGIN_REQUEST_WS_CL_CREATE = 11,
    VESK_PLUGIN_REQUEST_WS_CL_DELETE = 12,
    VESK_PLUGIN_REQUEST_WS_CL_EDIT = 13,
    VESK_PLUGIN_REQUEST_WS_CL_MOVE_FILES = 14,
    VESK_PLUGIN_REQUEST_WS_CL_COMMIT = 15,
    VESK_PLUGIN_REQUEST_FILE_STATE = 20,
    VESK_PLUGIN_REQUEST_FILE_LOCK = 21,
    VESK_PLUGIN_REQUEST_FILE_UNLOCK = 22,
    VESK_PLUGIN_REQUEST_FILE_REVERT = 23,
    VESK_PLUGIN_REQUEST_FILE_RESOLVE = 24,
    VESK_PLUGIN_REQUEST_FILE_COMMIT = 25,
    VESK_PLUGIN_REQUEST_FILE_HISTORY = 26,
    VESK_PLUGIN_REQUEST_FILE_GET = 27,
    VESK_PLUGIN_REQUEST_LOCK_GIVE = 40,
    VESK_PLUGIN_REQUEST_LOCK_ASK = 41,
    VESK_PLUGIN_REQUEST_CL_GET = 60
};

typedef uint8_t Vesk_Plugin_Notification_Type;
enum {
    VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO = 1,
    VESK_PLUGIN_NOTIFICATION_FILES_CHANGED = 10,
    VESK_PLUGIN_NOTIFICATION_LOCK_REQUEST = 20,
    VESK_PLUGIN_NOTIFICATION_LOCK_RESPONSE = 21,
    VESK_PLUGIN_NOTIFICATION_DISMISS = 100
};

typedef uint8_t Vesk_Plugin_Data_Type;
enum { VESK_PLUGIN_DATA_REQUEST = 0, VESK_PLUGIN_DATA_RESPONSE = 1, VESK_PLUGIN_DATA_NOTIFICATION = 2 };

typedef uint8_t Vesk_Plugin_File_Status;
enum {
    VESK_PLUGIN_FILE_STATUS_NONE = 0,
    VESK_PLUGIN_FILE_STATUS_ADD = 1,
    VESK_PLUGIN_FILE_STATUS_MOD = 2,
    VESK_PLUGIN_FILE_STATUS_DEL = 3,
    VESK_PLUGIN_FILE_STATUS_IGNORED = 4
};

/* Bit flags, combined. */
typedef uint8_t Vesk_Plugin_File_Lock;
enum {
    VESK_PLUGIN_FILE_LOCK_NONE = 0,
    VESK_PLUGIN_FILE_LOCK_LOCAL = 1,
    VESK_PLUGIN_FILE_LOCK_REMOTE = 2,
    VESK_PLUGIN_FILE_LOCK_OWNER = 4
};

typedef uint8_t Vesk_Plugin_File_Conflict_State;
enum {
    VESK_PLUGIN_CONFLICT_NONE = 0,
    VESK_PLUGIN_CONFLICT_NEEDS_RESOLVING = 1,
    VESK_PLUGIN_CONFLICT_RESOLVED_OURS = 2,
    VESK_PLUGIN_CONFLICT_RESOLVED_THEIRS = 3,
    VESK_PLUGIN_CONFLICT_RESOLVED_MANUAL = 4
};

typedef uint8_t Vesk_Plugin_Log_Level;
enum { VESK_PLUGIN_LOG_DEBUG = 0, VESK_PLUGIN_LOG_INFO = 1, VESK_PLUGIN_LOG_WARN = 2, VESK_PLUGIN_LOG_ERROR = 3 };

/* ================================================================================================
 * Values: strings, arrays, time
 * ================================================================================================ */

/* Not NUL-terminated. */
typedef struct Vesk_Plugin_String {
    int64_t count;
    const char *data;
} Vesk_Plugin_String;

typedef struct Vesk_Plugin_Array_String {
    int64_t count;
    Vesk_Plugin_String *data;
} Vesk_Plugin_Array_String;

typedef struct Vesk_Plugin_Array_U32 {
    int64_t count;
    uint32_t *data;
} Vesk_Plugin_Array_U32;

/* One byte per entry, non-zero is true. */
typedef struct Vesk_Plugin_Array_Bool {
    int64_t count;
    uint8_t *data;
} Vesk_Plugin_Array_Bool;

/* Femtoseconds since 1969-07-20 20:17:39 UTC as a signed 128-bit number, low half first. */
typedef struct Vesk_Plugin_Time {
    uint64_t low;
    int64_t high;
} Vesk_Plugin_Time;

/* A time in UTC. */
typedef struct Vesk_Plugin_Calendar {
    int32_t year;
    int8_t month; /* 1 to 12 */
    int8_t day;   /* 1 to 31 */
    int8_t hour;
    int8_t minute;
    int8_t second;
    int8_t reserved;
    int16_t millisecond;
} Vesk_Plugin_Calendar;

VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_String) == 16 && offsetof(Vesk_Plugin_String, data) == 8);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Array_String) == 16 && sizeof(Vesk_Plugin_Array_U32) == 16);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Array_Bool) == 16 && sizeof(Vesk_Plugin_Time) == 16);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Calendar) == 12 && offsetof(Vesk_Plugin_Calendar, month) == 4);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Calendar, day) == 5 && offsetof(Vesk_Plugin_Calendar, hour) == 6);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Calendar, minute) == 7 && offsetof(Vesk_Plugin_Calendar, second) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Calendar, millisecond) == 10);

/* ================================================================================================
 * Carried records
 * ================================================================================================ */

typedef struct Vesk_Plugin_File_Conflict {
    Vesk_Plugin_File_Conflict_State state;
    uint32_t base_cl_id;
    uint32_t base_cl_revision;
    uint32_t remote_cl_id;
    uint32_t remote_cl_revision;
} Vesk_Plugin_File_Conflict;

typedef struct Vesk_Plugin_File {
    uint32_t asset_id;
    uint32_t head_cl_id;           /* newest revision's changelist on the branch, 0 if none */
    Vesk_Plugin_String lock_owner; /* user name or e-mail, empty if none */
    Vesk_Plugin_File_Status status;
    Vesk_Plugin_File_Lock lock;
    Vesk_Plugin_File_Conflict conflict;
} Vesk_Plugin_File;

typedef struct Vesk_Plugin_Ws_Cl {
    int64_t ws_cl_id;
    uint32_t cl_id; /* its shelf's changelist, 0 if never shelved */
    Vesk_Plugin_String comment;
    Vesk_Plugin_Array_String relative_paths;
    uint8_t is_default;
} Vesk_Plugin_Ws_Cl;

typedef struct Vesk_Plugin_File_Changed {
    Vesk_Plugin_String relative_path;
    Vesk_Plugin_File file;
} Vesk_Plugin_File_Changed;

typedef struct Vesk_Plugin_File_Revision {
    uint32_t cl_id;
    uint32_t cl_revision;
    int64_t size;
    Vesk_Plugin_Time time;
    Vesk_Plugin_String user;
    Vesk_Plugin_String cl_comment;
    Vesk_Plugin_String branch;
    Vesk_Plugin_File_Status status;
} Vesk_Plugin_File_Revision;

typedef struct Vesk_Plugin_File_History {
    struct {
        int64_t count;
        Vesk_Plugin_File_Revision *data;
    } revisions;
} Vesk_Plugin_File_History;

typedef struct Vesk_Plugin_Workspace_Info {
    uint32_t project_id;
    uint32_t branch_id;
    uint32_t head_cl_id;
    uint32_t current_cl_id;
    Vesk_Plugin_Array_U32 committed_cl_ids;
    Vesk_Plugin_String branch_str;
} Vesk_Plugin_Workspace_Info;

typedef struct Vesk_PLugin_File_Get {
    uint32_t cl_id;
    uint32_t cl_revision;
    uint32_t asset_id;
} Vesk_PLugin_File_Get;

typedef struct Vesk_Plugin_Array_File_Get {
    int64_t count;
    Vesk_PLugin_File_Get *data;
} Vesk_Plugin_Array_File_Get;

VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_File_Conflict) == 20 && offsetof(Vesk_Plugin_File_Conflict, base_cl_id) == 4);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File_Conflict, base_cl_revision) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File_Conflict, remote_cl_id) == 12);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File_Conflict, remote_cl_revision) == 16);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_File) == 48 && offsetof(Vesk_Plugin_File, head_cl_id) == 4);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File, lock_owner) == 8 && offsetof(Vesk_Plugin_File, status) == 24);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File, lock) == 25 && offsetof(Vesk_Plugin_File, conflict) == 28);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Ws_Cl) == 56 && offsetof(Vesk_Plugin_Ws_Cl, cl_id) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Ws_Cl, comment) == 16 && offsetof(Vesk_Plugin_Ws_Cl, relative_paths) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Ws_Cl, is_default) == 48);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_File_Changed) == 64 && offsetof(Vesk_Plugin_File_Changed, file) == 16);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_File_History) == 16);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_File_Revision) == 88 && offsetof(Vesk_Plugin_File_Revision, cl_revision) == 4);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File_Revision, size) == 8 && offsetof(Vesk_Plugin_File_Revision, time) == 16);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File_Revision, user) == 32 && offsetof(Vesk_Plugin_File_Revision, cl_comment) == 48);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_File_Revision, branch) == 64 && offsetof(Vesk_Plugin_File_Revision, status) == 80);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Workspace_Info) == 48 && offsetof(Vesk_Plugin_Workspace_Info, branch_id) == 4);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Workspace_Info, head_cl_id) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Workspace_Info, current_cl_id) == 12);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Workspace_Info, committed_cl_ids) == 16);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Workspace_Info, branch_str) == 32);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_PLugin_File_Get) == 12 && offsetof(Vesk_PLugin_File_Get, cl_revision) == 4);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_PLugin_File_Get, asset_id) == 8 && sizeof(Vesk_Plugin_Array_File_Get) == 16);

/* ================================================================================================
 * Message records
 * ================================================================================================ */

/* The members for PING and WS_CL_LIST hold nothing; their byte is reserved. */
typedef struct Vesk_Plugin_Request {
    uint64_t id; /* unique among the requests of one endpoint */
    Vesk_Plugin_Request_Type type;
    union {
        struct { uint8_t reserved; } ping;
        struct { uint8_t reserved; } ws_list;
        struct { Vesk_Plugin_String comment; Vesk_Plugin_Array_String relative_paths; } ws_cl_create;
        struct { int64_t ws_cl_id; } ws_cl_delete;
        struct { int64_t ws_cl_id; Vesk_Plugin_String comment; } ws_cl_edit;
        struct { int64_t ws_cl_id; Vesk_Plugin_Array_String relative_paths; } ws_cl_move_files;
        struct { Vesk_Plugin_String comment; int64_t ws_cl_id; uint8_t keep_locks; } ws_cl_commit;
        struct { Vesk_Plugin_Array_String relative_paths; } file_state, file_lock, file_unlock, file_revert,
            file_resolve, file_history;
        struct { Vesk_Plugin_String comment; Vesk_Plugin_Array_String relative_paths; uint8_t keep_locks; } file_commit;
        struct { Vesk_Plugin_Array_File_Get files; Vesk_Plugin_String temp_path_override; } file_get;
        struct { Vesk_Plugin_String relative_path; Vesk_Plugin_String user; uint8_t give; } lock_give;
        struct { Vesk_Plugin_String relative_path; } lock_ask;
        struct { uint32_t cl_id; } cl_get;
    } content;
} Vesk_Plugin_Request;

typedef struct Vesk_Plugin_Response {
    uint64_t request_id; /* the answered request's id */
    Vesk_Plugin_Request_Type type;
    uint8_t error;
    union {
        struct { int64_t process_id; } ping;
        struct { int64_t count; Vesk_Plugin_Ws_Cl *data; } ws_cl_list;
        Vesk_Plugin_Ws_Cl ws_cl_create;
        struct { uint8_t reserved; } ws_cl_delete, ws_cl_edit, ws_cl_move_files, ws_cl_commit, file_resolve,
            file_commit, lock_give, lock_ask, cl_get;
        struct { int64_t count; Vesk_Plugin_File *data; } file_state, file_lock, file_unlock, file_revert;
        struct { int64_t count; Vesk_Plugin_File_History *data; } file_history;
        Vesk_Plugin_Array_Bool file_get;
    } content;
} Vesk_Plugin_Response;

typedef struct Vesk_Plugin_Notification {
    Vesk_Plugin_Notification_Type type;
    uint64_t id; /* the client's id of a LOCK_REQUEST or LOCK_RESPONSE, else 0 */
    union {
        Vesk_Plugin_Workspace_Info workspace_info;
        struct { int64_t count; Vesk_Plugin_File_Changed *data; } files_changed;
        struct { Vesk_Plugin_String relative_path; Vesk_Plugin_String requester; } lock_request;
        struct { Vesk_Plugin_String relative_path; Vesk_Plugin_String responder; uint8_t accepted; } lock_response;
        struct { uint64_t notification_id; } dismiss;
    } content;
} Vesk_Plugin_Notification;

VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Request) == 56 && offsetof(Vesk_Plugin_Request, type) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content) == 16);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.ws_cl_create.relative_paths) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.ws_cl_edit.comment) == 24);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.ws_cl_move_files.relative_paths) == 24);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.ws_cl_commit.ws_cl_id) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.ws_cl_commit.keep_locks) == 40);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.file_state.relative_paths) == 16);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.file_commit.relative_paths) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.file_commit.keep_locks) == 48);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.file_get.temp_path_override) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.lock_give.user) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.lock_give.give) == 48);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Request, content.cl_get.cl_id) == 16);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Response) == 72 && offsetof(Vesk_Plugin_Response, type) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Response, error) == 9 && offsetof(Vesk_Plugin_Response, content) == 16);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Response, content.ws_cl_create.cl_id) == 24);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Response, content.ws_cl_create.comment) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Response, content.ws_cl_create.relative_paths) == 48);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Response, content.ws_cl_create.is_default) == 64);
VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Notification) == 64 && offsetof(Vesk_Plugin_Notification, id) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Notification, content) == 16);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Notification, content.workspace_info.committed_cl_ids) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Notification, content.workspace_info.branch_str) == 48);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Notification, content.lock_request.requester) == 32);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Notification, content.lock_response.accepted) == 48);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Notification, content.dismiss.notification_id) == 16);

/* One chunk of a message body on the ring: this header, then num_bytes bytes of the body. */
typedef struct Vesk_Plugin_Msg_Header {
    uint64_t id; /* transfer id of the message, shared by its chunks */
    int64_t total_bytes;
    int64_t num_bytes;
    Vesk_Plugin_Data_Type type;
    uint8_t reserved[7];
} Vesk_Plugin_Msg_Header;

VESK_PLUGIN_STATIC_ASSERT(sizeof(Vesk_Plugin_Msg_Header) == 32 && offsetof(Vesk_Plugin_Msg_Header, total_bytes) == 8);
VESK_PLUGIN_STATIC_ASSERT(offsetof(Vesk_Plugin_Msg_Header, num_bytes) == 16 && offsetof(Vesk_Plugin_Msg_Header, type) == 24);

/* Most body bytes in one chunk; larger bodies travel in several. */
#define VESK_PLUGIN_CHUNK_MAX_BODY_BYTES 65231
/* Largest message body either end accepts. */
#define VESK_PLUGIN_MAX_MESSAGE_BYTES (16 * 1024 * 1024)

/* ================================================================================================
 * The endpoint
 * ================================================================================================ */

typedef struct Vesk_Plugin Vesk_Plugin;

typedef void *(*Vesk_Plugin_Alloc_Proc)(int64_t size);
typedef void (*Vesk_Plugin_Free_Proc)(void *pointer);
typedef void *(*Vesk_Plugin_Realloc_Proc)(void *pointer, int64_t new_size, int64_t old_size);
typedef void (*Vesk_Plugin_Logger_Proc)(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level);
typedef void (*Vesk_Plugin_Response_Proc)(Vesk_Plugin_Response *response);
typedef void (*Vesk_Plugin_Notification_Proc)(Vesk_Plugin_Notification *notification);
typedef void (*Vesk_Plugin_Request_Proc)(Vesk_Plugin_Request *request);

/* Opens the plug-in's end of the channel of the workspace at workspace_path (the folder holding
 * ".vesk/"). temp_path_override, when not null or empty, is the folder for fetched file versions.
 * The allocation and logger callbacks are required; a missing one makes the result null. The
 * response and notification callbacks may be null. One plug-in per workspace at a time: while
 * another plug-in has the workspace's channel open the result is null, with an ERROR in the log
 * saying so. Otherwise returns the endpoint even when its ring could not be made yet (see the ERROR
 * line in the log; the endpoint tries again every 2 seconds).
 *
 * Requests made while the client is not there wait and go to it once it is. When the client goes
 * (it quits, or ends), vesk_plugin_c_is_connected turns false, answers it had already written are
 * still delivered, every request it had taken without answering is answered with error set, and
 * requests not yet sent wait for the next client. The same holds when either ring's header is
 * found written over (an ERROR says so): its reader makes it anew and the two ends start again.
 * Each end writes into the other's ring only once the other has attached to its own: a new client
 * or plug-in never receives anything of the one before it. */
VESK_PLUGIN_API Vesk_Plugin *vesk_plugin_c_init(const char *workspace_path, const char *temp_path_override,
                                                Vesk_Plugin_Alloc_Proc alloc_proc, Vesk_Plugin_Free_Proc free_proc,
                                                Vesk_Plugin_Realloc_Proc realloc_proc,
                                                Vesk_Plugin_Logger_Proc logger_proc,
                                                Vesk_Plugin_Response_Proc response_callback,
                                                Vesk_Plugin_Notification_Proc notification_callback);
/* One pass: reads at most one chunk, hands complete messages to the callbacks, sends at most one
 * chunk of each queued message; then empties the scratch storage. */
VESK_PLUGIN_API void vesk_plugin_c_update(Vesk_Plugin *plugin);
VESK_PLUGIN_API void vesk_plugin_c_deinit(Vesk_Plugin *plugin);
/* True when plugin is not null, the library is attached to the client's ring, that client is
 * still running and the ring's header is whole (checked at the call). */
VESK_PLUGIN_API uint8_t vesk_plugin_c_is_connected(Vesk_Plugin *plugin);
/* The last WORKSPACE_INFO received; all zero before the first. */
VESK_PLUGIN_API Vesk_Plugin_Workspace_Info vesk_plugin_c_workspace_info(Vesk_Plugin *plugin);

/* Requests: each returns the request's id, which its response carries in request_id; 0 when the
 * request could not be encoded (logged). Ids rise from 1 per endpoint and are never reused; the
 * transfers of messages take numbers from the same counter, so after an update they skip. */
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ping(Vesk_Plugin *plugin);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ws_cl_list(Vesk_Plugin *plugin);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ws_cl_create(Vesk_Plugin *plugin, Vesk_Plugin_String comment,
                                                            Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ws_cl_delete(Vesk_Plugin *plugin, int64_t ws_cl_id);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ws_cl_edit(Vesk_Plugin *plugin, int64_t ws_cl_id, Vesk_Plugin_String comment);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ws_cl_move_files(Vesk_Plugin *plugin, int64_t ws_cl_id,
                                                                Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_ws_cl_commit(Vesk_Plugin *plugin, Vesk_Plugin_String comment,
                                                            int64_t ws_cl_id, uint8_t keep_locks);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_state(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_lock(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_unlock(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_revert(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_resolve(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_commit(Vesk_Plugin *plugin, Vesk_Plugin_String comment,
                                                           Vesk_Plugin_Array_String relative_paths, uint8_t keep_locks);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_history(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_file_get(Vesk_Plugin *plugin, Vesk_Plugin_Array_File_Get files);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_lock_give(Vesk_Plugin *plugin, Vesk_Plugin_String relative_path,
                                                         Vesk_Plugin_String user, uint8_t give);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_lock_ownership(Vesk_Plugin *plugin, Vesk_Plugin_String relative_path);
VESK_PLUGIN_API uint64_t vesk_plugin_c_request_get_cl(Vesk_Plugin *plugin, uint32_t cl_id);

/* Tells the client that the plug-in has dealt with its LOCK_REQUEST or LOCK_RESPONSE notification. */
VESK_PLUGIN_API void vesk_plugin_c_notification_dismiss(Vesk_Plugin *plugin, uint64_t notification_id);

/* ================================================================================================
 * Conversions
 * ================================================================================================ */

/* A scratch copy of text with every CR that comes right before an LF dropped; null gives "". */
VESK_PLUGIN_API Vesk_Plugin_String vesk_plugin_c_string_talloc(Vesk_Plugin *plugin, const char *text);
/* A scratch array of size empty strings; size 0 or less gives no storage and count = size. */
VESK_PLUGIN_API Vesk_Plugin_Array_String vesk_plugin_c_array_string_talloc(Vesk_Plugin *plugin, int64_t size);
/* Stores str itself (no copy) at index; an index outside the array does nothing. */
VESK_PLUGIN_API void vesk_plugin_c_array_string_set(Vesk_Plugin_Array_String *array, int64_t index, Vesk_Plugin_String str);
/* The entry at index, or "" outside the array. */
VESK_PLUGIN_API Vesk_Plugin_String vesk_plugin_c_array_string_get(Vesk_Plugin_Array_String *array, int64_t index);
VESK_PLUGIN_API Vesk_Plugin_Calendar vesk_plugin_c_time_to_calendar(Vesk_Plugin *plugin, Vesk_Plugin_Time time);
/* Where the client stores a fetched version of a file:
 * "<folder><base name>_[remote][<cl_id>_<cl_revision>][<asset_id>].<extension>", the folder being the
 * override or "<workspace>.vesk/<project>/<branch>/temp/". */
VESK_PLUGIN_API Vesk_Plugin_String vesk_plugin_c_get_temp_file_absolute_path_talloc(Vesk_Plugin *plugin,
                                                                                   Vesk_Plugin_String relative_path,
                                                                                   uint32_t cl_id, uint32_t cl_revision,
                                                                                   uint32_t asset_id);

/* Decode a message body the application obtained itself, in place (the result points into bytes,
 * lists in scratch storage). Null, with an ERROR logged, when the body is not a well-formed
 * message. */
VESK_PLUGIN_API Vesk_Plugin_Response *vesk_plugin_deserialize_response_talloc(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count);
VESK_PLUGIN_API Vesk_Plugin_Notification *vesk_plugin_deserialize_notification_talloc(Vesk_Plugin *plugin, uint8_t *bytes,
                                                                                      int64_t count);

/* ================================================================================================
 * The client's end, for tools and tests that stand in for a Vesk client
 * ================================================================================================ */

/* Opens the client's end of the channel of workspace_path. Each decoded request reaches
 * request_callback and is released when it returns; answer it with vesk_plugin_c_send_response. */
VESK_PLUGIN_API Vesk_Plugin *vesk_plugin_c_init_host(const char *workspace_path, Vesk_Plugin_Alloc_Proc alloc_proc,
                                                     Vesk_Plugin_Free_Proc free_proc,
                                                     Vesk_Plugin_Realloc_Proc realloc_proc,
                                                     Vesk_Plugin_Logger_Proc logger_proc,
                                                     Vesk_Plugin_Request_Proc request_callback,
                                                     Vesk_Plugin_Notification_Proc notification_callback);
/* Queue a message for the other end; false (logged) when it cannot be encoded. */
VESK_PLUGIN_API uint8_t vesk_plugin_c_send_response(Vesk_Plugin *plugin, const Vesk_Plugin_Response *response);
VESK_PLUGIN_API uint8_t vesk_plugin_c_send_notification(Vesk_Plugin *plugin, const Vesk_Plugin_Notification *notification);

#ifdef __cplusplus
}
#endif

#endif
