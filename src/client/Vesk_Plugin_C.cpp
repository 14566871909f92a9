// The exported C functions of libvesk_plugin.so (declared in Vesk_Plugin.h): opening the plug-in's
// end of a workspace's channel over the application's allocator and logger, the request
// functions, the conversions, and the client's end for tools and tests that stand in for a client.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/Vesk_Calendar.h"
#include "client/Vesk_Plugin_Endpoint.h"

// =================================================================================================
// Endpoints
// =================================================================================================

namespace {

// Makes an endpoint object in the application's own memory, with its callbacks stored and its
// scratch storage primed, but opens nothing. Both init functions start here, then set their
// message callbacks and call plugin_open. A missing callback or a failed allocation gives null.
Vesk_Plugin *plugin_create(Vesk_Plugin_Alloc_Proc alloc_proc, Vesk_Plugin_Free_Proc free_proc,
                           Vesk_Plugin_Realloc_Proc realloc_proc, Vesk_Plugin_Logger_Proc logger_proc) {
    // Without these the library could neither hold memory nor say why it failed.
    if (!alloc_proc || !free_proc || !realloc_proc || !logger_proc) return nullptr;
    void *memory = alloc_proc((int64_t)sizeof(Vesk_Plugin));
    if (!memory) return nullptr;
    memset(memory, 0, sizeof(Vesk_Plugin));
    // The object is built inside the application's block, so it cannot be deleted in the usual
    // way: plugin_destroy runs the destructor by hand and then returns the block through
    // free_proc.
    auto *plugin = new (memory) Vesk_Plugin();
    // The callbacks go in before the first vesk_plugin_talloc below, because the library takes all
    // its memory through them.
    plugin->plugin_context.alloc_proc = alloc_proc;
    plugin->plugin_context.free_proc = free_proc;
    plugin->plugin_context.realloc_proc = realloc_proc;
    plugin->plugin_context.logger_proc = logger_proc;
    // The scratch storage starts with its one block, which the resets keep.
    void *first = vesk_plugin_talloc(plugin, 8);
    // The channel has not been opened at this point, so only the object's own block is given back.
    if (!first) {
        free_proc(memory);
        return nullptr;
    }
    vesk_plugin_scratch_reset(plugin);
    return plugin;
}

// False when the endpoint cannot be made, or when another end of its kind, still running, has the
// workspace's channel (logged by the endpoint): one plug-in per workspace at a time.
bool plugin_open(Vesk_Plugin *plugin, const char *workspace_path) {
    // strlen may not be given a null pointer, so a null path counts as length 0 and is left to
    // vesk_plugin_init.
    int64_t length = workspace_path ? (int64_t)strlen(workspace_path) : 0;
    if (!vesk_plugin_init(plugin, workspace_path, length)) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "No memory to open the plug-in channel");
        return false;
    }
    // A missing ring alone is no failure. With no header and a problem other than SHM_PROBLEM_BUSY
    // the result is true, and the endpoint goes on trying during updates; with no header and
    // SHM_PROBLEM_BUSY it is false, and the caller destroys the endpoint.
    return plugin->shm_reader.header || plugin->read_problem != SHM_PROBLEM_BUSY;
}

// Takes the endpoint apart in the reverse order of its making: channel, scratch storage, object,
// block. It also runs after a failed plugin_open, so vesk_plugin_deinit has to cope with an
// endpoint that was only partly opened.
void plugin_destroy(Vesk_Plugin *plugin) {
    // Read out first, because the pointer is stored inside the object that is destroyed before the
    // last call uses it.
    Vesk_Plugin_Free_Proc free_proc = plugin->plugin_context.free_proc;
    vesk_plugin_deinit(plugin);
    vesk_plugin_scratch_release(plugin);
    plugin->~Vesk_Plugin();
    free_proc(plugin);
}

// Makes a lasting copy with vesk_plugin_alloc, not vesk_plugin_talloc, whose results end with the
// next scratch reset. The copy has no NUL at its end, so its count must travel with it.
Vesk_Plugin_String copy_string(Vesk_Plugin *plugin, const char *text) {
    int64_t length = text ? (int64_t)strlen(text) : 0;
    char *copy = static_cast<char *>(vesk_plugin_alloc(plugin, length));
    if (!copy) return {};
    memcpy(copy, text, (size_t)length);
    return Vesk_Plugin_String{length, copy};
}

// Gives the request the next id, encodes it and queues it; its id, or 0 when it could not be sent.
uint64_t send_request(Vesk_Plugin *plugin, Vesk_Plugin_Request &request) {
    // This check lets most request functions pass their plugin on unexamined.
    if (!plugin) return 0;
    // Counting up before use makes the first id 1, which leaves 0 free to mean failure. The number
    // is used up even when encoding fails below, so ids can have gaps.
    request.id = ++plugin->last_id;
    Vesk_Plugin_Data data;
    // The caller's strings and lists are read here, during encoding, so they may be released once
    // the request function returns. Queueing only puts the message in line; its chunks leave in
    // later calls of vesk_plugin_c_update. A failed encoding skips the queue.
    if (!vesk_plugin_serialize(plugin, request, data) || !vesk_plugin_queue(plugin, data)) return 0;
    return request.id;
}

Vesk_Plugin_Request new_request(Vesk_Plugin_Request_Type type) {
    Vesk_Plugin_Request request;
    // The record goes onto the wire byte for byte, so the whole of it is cleared, not just the
    // members a request uses. Bytes 9 to 15, for example, are padding between type and content,
    // and a PING fills none of the 40 content bytes.
    memset(&request, 0, sizeof(request));
    request.type = type;
    return request;
}

}  // namespace

extern "C" {

Vesk_Plugin *vesk_plugin_c_init(const char *workspace_path, const char *temp_path_override, Vesk_Plugin_Alloc_Proc alloc_proc,
                                Vesk_Plugin_Free_Proc free_proc, Vesk_Plugin_Realloc_Proc realloc_proc,
                                Vesk_Plugin_Logger_Proc logger_proc, Vesk_Plugin_Response_Proc response_callback,
                                Vesk_Plugin_Notification_Proc notification_callback) {
    Vesk_Plugin *plugin = plugin_create(alloc_proc, free_proc, realloc_proc, logger_proc);
    if (!plugin) return nullptr;
    // Set for this end only; vesk_plugin_c_init_host leaves it alone and takes a request callback
    // where this function takes a response callback.
    plugin->is_c_interface = true;
    plugin->c_response_callback = response_callback;
    plugin->c_notification_callback = notification_callback;
    // Null and "" both leave the stored override empty, and a count of 0 is what later selects the
    // workspace's own temp folder. The text is copied, so the caller's string need not outlive
    // this call.
    if (temp_path_override && temp_path_override[0]) plugin->temp_path_override = copy_string(plugin, temp_path_override);
    if (!plugin_open(plugin, workspace_path)) {
        plugin_destroy(plugin);
        return nullptr;
    }
    return plugin;
}

// Opens the other end with the same object type and the same steps as vesk_plugin_c_init. It has
// no response callback and no temp folder override, since this end receives requests and answers
// them.
Vesk_Plugin *vesk_plugin_c_init_host(const char *workspace_path, Vesk_Plugin_Alloc_Proc alloc_proc, Vesk_Plugin_Free_Proc free_proc,
                                     Vesk_Plugin_Realloc_Proc realloc_proc, Vesk_Plugin_Logger_Proc logger_proc,
                                     Vesk_Plugin_Request_Proc request_callback,
                                     Vesk_Plugin_Notification_Proc notification_callback) {
    Vesk_Plugin *plugin = plugin_create(alloc_proc, free_proc, realloc_proc, logger_proc);
    if (!plugin) return nullptr;
    plugin->c_request_callback = request_callback;
    plugin->c_notification_callback = notification_callback;
    if (!plugin_open(plugin, workspace_path)) {
        plugin_destroy(plugin);
        return nullptr;
    }
    return plugin;
}

void vesk_plugin_c_update(Vesk_Plugin *plugin) {
    if (!plugin) return;
    vesk_plugin_update(plugin);
    // The reset must follow the update: callbacks run inside the update and may still use scratch
    // results, including ones made before it. A string from vesk_plugin_c_string_talloc can
    // therefore go into a request before this call, but not after it.
    vesk_plugin_scratch_reset(plugin);
}

void vesk_plugin_c_deinit(Vesk_Plugin *plugin) {
    if (plugin) plugin_destroy(plugin);
}

uint8_t vesk_plugin_c_is_connected(Vesk_Plugin *plugin) { return vesk_plugin_is_connected(plugin) ? 1 : 0; }

Vesk_Plugin_Workspace_Info vesk_plugin_c_workspace_info(Vesk_Plugin *plugin) {
    if (!plugin) return {};
    // The record is returned by value, but its list and string still point into the endpoint's
    // storage. Copy their contents to keep them past the next WORKSPACE_INFO.
    return plugin->workspace_info;
}

// Unlike send_request this assigns no id: the caller must put the id of the request being answered
// into request_id, or the other end cannot match the two.
uint8_t vesk_plugin_c_send_response(Vesk_Plugin *plugin, const Vesk_Plugin_Response *response) {
    Vesk_Plugin_Data data;
    if (!plugin || !response || !vesk_plugin_serialize(plugin, *response, data)) return 0;
    return vesk_plugin_queue(plugin, data) ? 1 : 0;
}

// The record is encoded with the id the caller gave it; no number is drawn from last_id for it
// here.
uint8_t vesk_plugin_c_send_notification(Vesk_Plugin *plugin, const Vesk_Plugin_Notification *notification) {
    Vesk_Plugin_Data data;
    if (!plugin || !notification || !vesk_plugin_serialize(plugin, *notification, data)) return 0;
    return vesk_plugin_queue(plugin, data) ? 1 : 0;
}

// =================================================================================================
// Requests
// =================================================================================================

uint64_t vesk_plugin_c_request_ping(Vesk_Plugin *plugin) {
    // A PING carries no arguments, so the cleared record with its type and id is already complete.
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_PING);
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_ws_cl_list(Vesk_Plugin *plugin) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_WS_CL_LIST);
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_ws_cl_create(Vesk_Plugin *plugin, Vesk_Plugin_String comment, Vesk_Plugin_Array_String relative_paths) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_WS_CL_CREATE);
    request.content.ws_cl_create.comment = comment;
    request.content.ws_cl_create.relative_paths = relative_paths;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_ws_cl_delete(Vesk_Plugin *plugin, int64_t ws_cl_id) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_WS_CL_DELETE);
    request.content.ws_cl_delete.ws_cl_id = ws_cl_id;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_ws_cl_edit(Vesk_Plugin *plugin, int64_t ws_cl_id, Vesk_Plugin_String comment) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_WS_CL_EDIT);
    request.content.ws_cl_edit.ws_cl_id = ws_cl_id;
    request.content.ws_cl_edit.comment = comment;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_ws_cl_move_files(Vesk_Plugin *plugin, int64_t ws_cl_id, Vesk_Plugin_Array_String relative_paths) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_WS_CL_MOVE_FILES);
    request.content.ws_cl_move_files.ws_cl_id = ws_cl_id;
    request.content.ws_cl_move_files.relative_paths = relative_paths;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_ws_cl_commit(Vesk_Plugin *plugin, Vesk_Plugin_String comment, int64_t ws_cl_id, uint8_t keep_locks) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_WS_CL_COMMIT);
    request.content.ws_cl_commit.comment = comment;
    request.content.ws_cl_commit.ws_cl_id = ws_cl_id;
    // Any non-zero value becomes 1, so a caller's 2 travels as 1 and the wire carries only 0 or 1.
    request.content.ws_cl_commit.keep_locks = keep_locks ? 1 : 0;
    return send_request(plugin, request);
}

// The six requests that carry only a list of paths share one layout.
static uint64_t request_paths(Vesk_Plugin *plugin, Vesk_Plugin_Request_Type type, Vesk_Plugin_Array_String relative_paths) {
    Vesk_Plugin_Request request = new_request(type);
    // Written through file_state whatever the type is. This works because the six union members
    // are declared with one struct type, their list at offset 16. A member that gains a field of
    // its own can no longer be filled here.
    request.content.file_state.relative_paths = relative_paths;
    return send_request(plugin, request);
}

// Like lock, unlock and revert, this is answered with a list of Vesk_Plugin_File records.
uint64_t vesk_plugin_c_request_file_state(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths) {
    return request_paths(plugin, VESK_PLUGIN_REQUEST_FILE_STATE, relative_paths);
}

uint64_t vesk_plugin_c_request_file_lock(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths) {
    return request_paths(plugin, VESK_PLUGIN_REQUEST_FILE_LOCK, relative_paths);
}

uint64_t vesk_plugin_c_request_file_unlock(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths) {
    return request_paths(plugin, VESK_PLUGIN_REQUEST_FILE_UNLOCK, relative_paths);
}

uint64_t vesk_plugin_c_request_file_revert(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths) {
    return request_paths(plugin, VESK_PLUGIN_REQUEST_FILE_REVERT, relative_paths);
}

// The response record has no file list for this type, only the error flag; ask for the file state
// to see the outcome per file.
uint64_t vesk_plugin_c_request_file_resolve(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths) {
    return request_paths(plugin, VESK_PLUGIN_REQUEST_FILE_RESOLVE, relative_paths);
}

// Answered with a list of Vesk_Plugin_File_History, each holding its own list of revisions.
uint64_t vesk_plugin_c_request_file_history(Vesk_Plugin *plugin, Vesk_Plugin_Array_String relative_paths) {
    return request_paths(plugin, VESK_PLUGIN_REQUEST_FILE_HISTORY, relative_paths);
}

uint64_t vesk_plugin_c_request_file_commit(Vesk_Plugin *plugin, Vesk_Plugin_String comment, Vesk_Plugin_Array_String relative_paths,
                                           uint8_t keep_locks) {
    // This cannot go through request_paths: the comment takes offset 16 here and the path list
    // moves to 32.
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_FILE_COMMIT);
    request.content.file_commit.comment = comment;
    request.content.file_commit.relative_paths = relative_paths;
    request.content.file_commit.keep_locks = keep_locks ? 1 : 0;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_file_get(Vesk_Plugin *plugin, Vesk_Plugin_Array_File_Get files) {
    // Checked here as well as in send_request, because the override is read from the plugin before
    // that call.
    if (!plugin) return 0;
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_FILE_GET);
    request.content.file_get.files = files;
    // The override travels with the request so that the client stores the versions in the folder
    // that vesk_plugin_c_get_temp_file_absolute_path_talloc names. When it is empty, both use the
    // workspace's temp folder.
    request.content.file_get.temp_path_override = plugin->temp_path_override;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_lock_give(Vesk_Plugin *plugin, Vesk_Plugin_String relative_path, Vesk_Plugin_String user, uint8_t give) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_LOCK_GIVE);
    request.content.lock_give.relative_path = relative_path;
    request.content.lock_give.user = user;
    // Reduced to 0 or 1 like keep_locks in the commit requests.
    request.content.lock_give.give = give ? 1 : 0;
    return send_request(plugin, request);
}

// Sends LOCK_ASK. The response record has no content for it beyond the error flag.
uint64_t vesk_plugin_c_request_lock_ownership(Vesk_Plugin *plugin, Vesk_Plugin_String relative_path) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_LOCK_ASK);
    request.content.lock_ask.relative_path = relative_path;
    return send_request(plugin, request);
}

uint64_t vesk_plugin_c_request_get_cl(Vesk_Plugin *plugin, uint32_t cl_id) {
    Vesk_Plugin_Request request = new_request(VESK_PLUGIN_REQUEST_CL_GET);
    request.content.cl_get.cl_id = cl_id;
    return send_request(plugin, request);
}

// Travels as a notification, not a request, so it has no response. The dismissed id goes into the
// content while the record's own id stays 0. The result of sending is dropped, so a failure shows
// only in the log.
void vesk_plugin_c_notification_dismiss(Vesk_Plugin *plugin, uint64_t notification_id) {
    if (!plugin) return;
    Vesk_Plugin_Notification notification;
    memset(&notification, 0, sizeof(notification));
    notification.type = VESK_PLUGIN_NOTIFICATION_DISMISS;
    notification.content.dismiss.notification_id = notification_id;
    vesk_plugin_c_send_notification(plugin, &notification);
}

// =================================================================================================
// Conversions
// =================================================================================================

Vesk_Plugin_String vesk_plugin_c_string_talloc(Vesk_Plugin *plugin, const char *text) {
    if (!plugin || !text || !text[0]) return {};
    int64_t length = (int64_t)strlen(text);
    // Dropping characters can only shorten the text, so its full length is always enough room.
    char *copy = static_cast<char *>(vesk_plugin_talloc(plugin, length));
    if (!copy) return {};
    int64_t n = 0;
    for (int64_t i = 0; i < length; i++) {
        // Looking one past i is within bounds even at the last character, where it reads the
        // closing NUL. "a\r\nb\r" becomes "a\nb\r" with count 4: the CR at the end has no LF after
        // it and stays. Of "\r\r\n" only the second CR goes.
        if (text[i] == '\r' && text[i + 1] == '\n') continue;
        copy[n++] = text[i];
    }
    return Vesk_Plugin_String{n, copy};
}

Vesk_Plugin_Array_String vesk_plugin_c_array_string_talloc(Vesk_Plugin *plugin, int64_t size) {
    if (size <= 0) return Vesk_Plugin_Array_String{size, nullptr};
    // The limit is 16 MiB / 16 bytes = 1048576 entries, which also keeps the size computed below
    // from overflowing. A larger size, or no memory, gives count 0, so callers should loop to the
    // returned count and not to the size they asked for.
    if (!plugin || size > VESK_PLUGIN_MAX_MESSAGE_BYTES / (int64_t)sizeof(Vesk_Plugin_String)) return {};
    // Zeroed: an entry never set is an empty string, not stray memory.
    auto *items = static_cast<Vesk_Plugin_String *>(vesk_plugin_talloc(plugin, size * (int64_t)sizeof(Vesk_Plugin_String)));
    if (!items) return {};
    return Vesk_Plugin_Array_String{size, items};
}

// The entry shares the caller's characters, so those must stay alive until the request that uses
// the array has been made.
void vesk_plugin_c_array_string_set(Vesk_Plugin_Array_String *array, int64_t index, Vesk_Plugin_String str) {
    if (!array || !array->data || index < 0 || index >= array->count) return;
    array->data[index] = str;
}

Vesk_Plugin_String vesk_plugin_c_array_string_get(Vesk_Plugin_Array_String *array, int64_t index) {
    // The same bounds test as in the setter. An index outside the array and an entry never set
    // both read as "", so the caller cannot tell them apart.
    if (!array || !array->data || index < 0 || index >= array->count) return {};
    return array->data[index];
}

Vesk_Plugin_Calendar vesk_plugin_c_time_to_calendar(Vesk_Plugin *, Vesk_Plugin_Time time) {
    // Date and time of day come from whole Unix seconds; the milliseconds are worked out
    // separately below from the part of a second left over.
    Vesk_Calendar c = vesk_calendar_utc(vesk_time_halves_to_unix_seconds(time.low, time.high));
    Vesk_Plugin_Calendar calendar;
    memset(&calendar, 0, sizeof(calendar));
    // Years that do not fit the record's field give the all-zero calendar.
    if (c.year < INT32_MIN || c.year > INT32_MAX) return calendar;
    // The time's epoch lies on a whole second, so the remainder is the fraction of a second
    // without any shift to the Unix epoch.
    __int128 femto = vesk_time_halves_to_s128(time.low, time.high) % VESK_FEMTOSECONDS_PER_SECOND;
    // In C++ the remainder takes the sign of the dividend, so times before the epoch need lifting
    // into range. One millisecond before it gives -10^12, plus 10^15 is 999 * 10^12, hence
    // millisecond 999. That counts up from the earlier second, so the seconds above must be
    // rounded down, not toward zero.
    if (femto < 0) femto += VESK_FEMTOSECONDS_PER_SECOND;
    calendar.year = (int32_t)c.year;
    calendar.month = (int8_t)c.month;
    calendar.day = (int8_t)c.day;
    calendar.hour = (int8_t)c.hour;
    calendar.minute = (int8_t)c.minute;
    calendar.second = (int8_t)c.second;
    // A millisecond is 10^12 femtoseconds. The division truncates and gives 0 to 999.
    calendar.millisecond = (int16_t)(femto / 1000000000000);
    return calendar;
}

Vesk_Plugin_String vesk_plugin_c_get_temp_file_absolute_path_talloc(Vesk_Plugin *plugin, Vesk_Plugin_String relative_path,
                                                                   uint32_t cl_id, uint32_t cl_revision, uint32_t asset_id) {
    // An empty path passes and yields a name made of the tags alone; a negative count or a missing
    // buffer gives "".
    if (!plugin || relative_path.count < 0 || (relative_path.count > 0 && !relative_path.data)) return {};
    // The file name, split at its last '.' as the client splits it: a name whose only '.' is its
    // first character has no extension.
    const char *path = relative_path.data;
    // Walks back to just after the last '/', or to 0 when there is none. For "art/tree.fbx", 12
    // characters long, it stops at 4.
    int64_t name_start = relative_path.count;
    while (name_start > 0 && path[name_start - 1] != '/') name_start--;
    int64_t dot = -1;
    // Stopping above name_start keeps dots in folder names out and leaves ".cfg" whole. In
    // "art/tree.fbx" the dot is found at 8, so the stem is characters 4 to 7.
    for (int64_t i = relative_path.count - 1; i > name_start; i--) {
        if (path[i] == '.') {
            dot = i;
            break;
        }
    }
    int64_t stem_end = dot >= 0 ? dot : relative_path.count;

    // Large enough for two ten-digit ids: the longest tail is 33 characters and a NUL. snprintf's
    // return value is therefore the number of characters really written.
    char folder_tail[64];
    const Vesk_Plugin_String *folder = &plugin->temp_path_override;
    int tail_length = 0;
    if (folder->count == 0) {
        folder = &plugin->workspace_path;
        // Both ids come from the last WORKSPACE_INFO. Before the first one arrives they are 0 and
        // the tail reads ".vesk/0/0/temp/", so call this after it.
        tail_length = snprintf(folder_tail, sizeof(folder_tail), ".vesk/%u/%u/temp/", plugin->workspace_info.project_id,
                               plugin->workspace_info.branch_id);
    }
    char tags[96];
    // Changelist 12, revision 3 and asset 7 give "_[remote][12_3][7]", 18 characters. The longest
    // possible text is 44, well inside the buffer.
    int tags_length = snprintf(tags, sizeof(tags), "_[remote][%u_%u][%u]", cl_id, cl_revision, asset_id);
    // With its '.'; a name ending in '.' has none.
    int64_t extension_length = dot >= 0 && dot < relative_path.count - 1 ? relative_path.count - dot : 0;
    // Must equal the sum of the put calls below, which check no bounds. "art/tree.fbx" with those
    // tags adds 4 + 18 + 4 = 26 characters to the folder: "tree_[remote][12_3][7].fbx". No
    // separator is added, so the folder text has to end in '/'.
    int64_t total = folder->count + tail_length + (stem_end - name_start) + tags_length + extension_length;
    char *result = static_cast<char *>(vesk_plugin_talloc(plugin, total));
    if (!result) return {};
    char *at = result;
    auto put = [&at](const char *bytes, int64_t n) {
        // Empty parts skip the copy, since their pointer may be null, as with an empty path.
        if (n > 0) memcpy(at, bytes, (size_t)n);
        at += n;
    };
    put(folder->data, folder->count);
    put(folder_tail, tail_length);
    put(path + name_start, stem_end - name_start);
    put(tags, tags_length);
    // Without a dot, path + dot would point before the path, so the test comes ahead of the
    // pointer arithmetic.
    if (dot >= 0) put(path + dot, extension_length);
    return Vesk_Plugin_String{total, result};
}

Vesk_Plugin_Response *vesk_plugin_deserialize_response_talloc(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count) {
    if (!plugin) return nullptr;
    // The result borrows from both bytes and the scratch storage, so it is usable only while the
    // caller keeps bytes unchanged and until the next update ends.
    return vesk_plugin_deserialize_response_scratch(plugin, bytes, count);
}

Vesk_Plugin_Notification *vesk_plugin_deserialize_notification_talloc(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count) {
    // The scratch storage belongs to an endpoint, so decoding needs one even though the bytes did
    // not come through its channel.
    if (!plugin) return nullptr;
    return vesk_plugin_deserialize_notification_scratch(plugin, bytes, count);
}

}  // extern "C"
