// Plug-in message bodies: the fixed record as it lies in memory, then its variable parts in a fixed
// order with no padding (a string's bytes; a list of strings as an s64 length and the bytes per
// item; a list of records as the raw records, then each record's own parts). One walk per message
// kind states that order once; measuring, writing, reading and freeing are four modes of it.
//
// Reading trusts nothing in the body: every count is checked against the bytes left before it sizes
// anything (`count > left / size`), and the parts must fill the body exactly. Lists of records that
// would lie misaligned in the buffer are copied out, so no record is ever used at an address its
// type cannot sit at.
#include <cstring>

#include "client/Vesk_Plugin_Endpoint.h"

namespace {

// MEASURE and WRITE are the two passes of sending and must visit the same parts in the same order,
// as the output is allocated from the measured length. READ fills in the pointers and any counts
// held in the variable parts; FREE gives back the lists READ built for a request.
enum class Walk_Mode { MEASURE, WRITE, READ, FREE };

// Where READ puts the lists it builds.
enum class List_Storage { ALLOCATOR, SCRATCH };

// A cursor over one message body. `at` is moved only by the part methods below, so the walk
// functions never handle offsets. A part method returns false once something is wrong, and the
// `&&` chains and loops of the walk functions then stop, leaving the parts behind it unvisited.
struct Body_Walker {
    Walk_Mode mode;
    Vesk_Plugin *plugin = nullptr;
    uint8_t *bytes = nullptr;  // WRITE: the output; READ: the body
    int64_t count = 0;
    int64_t at = 0;  // MEASURE: the length so far
    // READ: where lists go, and whether lists of records are always copied (a request owns its
    // file list) or only when they would lie misaligned.
    List_Storage storage = List_Storage::SCRATCH;
    // FREE consults this too: it must have the value READ had, or a list inside the body would be
    // freed as if it were a block of its own.
    bool always_copy_records = false;
    const char *problem = nullptr;
    // READ into the allocator: what to give back if the body turns out malformed.
    void *allocated[4] = {};
    // Four slots are enough because only requests are read into the allocator, and a request kind
    // has at most one list.
    int allocated_count = 0;

    // Keeps the first reason, which is the one logged, and returns false so that a check can end
    // with `return fail(...)`.
    bool fail(const char *why) {
        if (!problem) problem = why;
        return false;
    }

    int64_t left() const { return count - at; }

    // READ: zeroed memory for a list of `size` bytes.
    void *allocate_list(int64_t size) {
        // Null is the right answer for an empty list, so callers treat null as a failure only when
        // the count is above zero.
        if (size == 0) return nullptr;
        if (storage == List_Storage::SCRATCH) return vesk_plugin_talloc(plugin, size);
        // With the slots used up, the list is refused rather than allocated unrecorded, since
        // release_allocated could not give it back. The caller reports it as a lack of memory.
        if (allocated_count == (int)(sizeof(allocated) / sizeof(allocated[0]))) return nullptr;
        void *list = vesk_plugin_alloc(plugin, size);
        if (list) {
            memset(list, 0, (size_t)size);
            allocated[allocated_count++] = list;
        }
        return list;
    }

    // Used when a body is refused halfway. The lists already built are then reachable only from a
    // record that is not handed out.
    void release_allocated() {
        for (int i = 0; i < allocated_count; i++) vesk_plugin_free(plugin, allocated[i]);
        allocated_count = 0;
    }

    // A count that stands among the variable parts, such as a history's number of revisions.
    // Counts inside the fixed record or a raw record do not pass through here: they are already in
    // place when their part is walked. READ stores into `n`, so the caller can use it right after.
    bool count_of(int64_t &n) {
        switch (mode) {
        case Walk_Mode::MEASURE:
            if (n < 0) return fail("a negative count");
            at += 8;
            return true;
        case Walk_Mode::WRITE:
            // Copied with memcpy because `at` can be any offset after a text, so the address may
            // not suit an int64_t.
            memcpy(bytes + at, &n, 8);
            at += 8;
            return true;
        case Walk_Mode::READ:
            if (left() < 8) return fail("a count runs past the end of the body");
            memcpy(&n, bytes + at, 8);
            at += 8;
            if (n < 0) return fail("a negative count");
            return true;
        case Walk_Mode::FREE:
            return true;
        }
        return false;
    }

    // Handles the bytes only: `s.count` must be set before, by the record that holds the string or
    // by count_of. No terminator is written, so the text after reading is valid only together with
    // its count.
    bool string(Vesk_Plugin_String &s) {
        switch (mode) {
        case Walk_Mode::MEASURE:
            if (s.count < 0 || s.count > VESK_PLUGIN_MAX_MESSAGE_BYTES) return fail("a text of invalid length");
            if (s.count > 0 && !s.data) return fail("a text without its bytes");
            at += s.count;
            return true;
        case Walk_Mode::WRITE:
            // An empty string may have a null `data`, which must not reach memcpy even for zero
            // bytes.
            if (s.count > 0) memcpy(bytes + at, s.data, (size_t)s.count);
            at += s.count;
            return true;
        case Walk_Mode::READ:
            if (s.count < 0 || s.count > left()) return fail("a text runs past the end of the body");
            // The text is not copied. It points into the body and lives only as long as that
            // buffer, whatever storage the lists use.
            s.data = reinterpret_cast<const char *>(bytes + at);
            at += s.count;
            return true;
        case Walk_Mode::FREE:
            return true;
        }
        return false;
    }

    // The number of items is in the record; the body holds each item's length followed by its
    // bytes. The items "ab" and "c" take 8 + 2 + 8 + 1 = 19 bytes.
    bool strings(Vesk_Plugin_Array_String &list) {
        switch (mode) {
        case Walk_Mode::MEASURE:
            if (list.count < 0 || list.count > VESK_PLUGIN_MAX_MESSAGE_BYTES / 8) return fail("a list of invalid length");
            if (list.count > 0 && !list.data) return fail("a list without its items");
            for (int64_t i = 0; i < list.count; i++) {
                at += 8;
                if (!string(list.data[i])) return false;
            }
            return true;
        case Walk_Mode::WRITE:
            for (int64_t i = 0; i < list.count; i++) {
                memcpy(bytes + at, &list.data[i].count, 8);
                at += 8;
                string(list.data[i]);
            }
            return true;
        case Walk_Mode::READ: {
            // An item takes at least the 8 bytes of its length, so with 20 bytes left a count
            // above 20 / 8 = 2 is refused before anything is allocated. Dividing also avoids the
            // overflow that `count * 8` could have.
            if (list.count < 0 || list.count > left() / 8) return fail("a list runs past the end of the body");
            list.data = static_cast<Vesk_Plugin_String *>(allocate_list(list.count * (int64_t)sizeof(Vesk_Plugin_String)));
            if (list.count > 0 && !list.data) return fail("no memory for a list");
            for (int64_t i = 0; i < list.count; i++) {
                // The length has to be read first, because string() checks it against what is left
                // and then moves past that many bytes.
                if (!count_of(list.data[i].count) || !string(list.data[i])) return false;
            }
            return true;
        }
        case Walk_Mode::FREE:
            // Only the array of items was allocated; the texts lie in the body and go with it. An
            // empty list passes null here.
            vesk_plugin_free(plugin, list.data);
            list.data = nullptr;
            return true;
        }
        return false;
    }

    // A list of raw records (or scalars) that lies in the body; `items` is what the walk goes on
    // with: the caller's records when measuring or writing, the decoded ones when reading.
    template <typename T>
    bool records(T *&field, int64_t n, T *&items) {
        // Records are copied as raw bytes, including any pointers in them. Those pointers mean
        // nothing to the reader, so the caller must go on to walk each string or list inside the
        // records, which replaces them on READ.
        constexpr int64_t size = (int64_t)sizeof(T);
        items = field;
        switch (mode) {
        case Walk_Mode::MEASURE:
            if (n < 0 || n > VESK_PLUGIN_MAX_MESSAGE_BYTES / size) return fail("a list of invalid length");
            if (n > 0 && !field) return fail("a list without its items");
            at += n * size;
            return true;
        case Walk_Mode::WRITE:
            if (n > 0) memcpy(bytes + at, field, (size_t)(n * size));
            at += n * size;
            return true;
        case Walk_Mode::READ: {
            if (n < 0 || n > left() / size) return fail("a list runs past the end of the body");
            uint8_t *in_body = bytes + at;
            // What counts is the address, not the offset. A list of uint32_t that follows a 6-byte
            // text in a body starting at a multiple of 4 is off by 2 and gets copied; after an
            // 8-byte text it can be used in place.
            bool aligned = reinterpret_cast<uintptr_t>(in_body) % alignof(T) == 0;
            if (n == 0) {
                items = nullptr;
            } else if (always_copy_records || !aligned) {
                items = static_cast<T *>(allocate_list(n * size));
                if (!items) return fail("no memory for a list");
                memcpy(static_cast<void *>(items), in_body, (size_t)(n * size));
            } else {
                // Used in place, so later steps that set the pointers inside these records write
                // into the body itself.
                items = reinterpret_cast<T *>(in_body);
            }
            // The record must point at the same list the walk goes on with, or the strings set
            // through `items` would be missing from what the receiver sees.
            field = items;
            at += n * size;
            return true;
        }
        case Walk_Mode::FREE:
            // Without always_copy_records the list may lie inside the body and is not a block that
            // can be freed by itself.
            if (always_copy_records) vesk_plugin_free(plugin, field);
            field = nullptr;
            return true;
        }
        return false;
    }

    // A list that is not in the body as such (the histories of a FILE_HISTORY answer): reading
    // builds it, each item taking at least `min_bytes_each` of the body.
    template <typename T>
    bool built_list(T *&field, int64_t n, int64_t min_bytes_each, T *&items) {
        // Does not move `at`: the caller walks each item's parts, and those account for the bytes.
        // The number of items comes from the fixed record.
        items = field;
        if (n < 0 || n > VESK_PLUGIN_MAX_MESSAGE_BYTES / min_bytes_each) return fail("a list of invalid length");
        if (mode == Walk_Mode::READ) {
            // Bounds the allocation by what the body could really hold. With 40 bytes left and 8
            // per item, at most 5 items are accepted, even if they are all empty.
            if (n > left() / min_bytes_each) return fail("a list runs past the end of the body");
            items = static_cast<T *>(allocate_list(n * (int64_t)sizeof(T)));
            if (n > 0 && !items) return fail("no memory for a list");
            field = items;
        } else if (mode == Walk_Mode::MEASURE && n > 0 && !field) {
            return fail("a list without its items");
        }
        return true;
    }
};

// =================================================================================================
// The order of each kind's parts
// =================================================================================================

bool walk_ws_cl(Body_Walker &w, Vesk_Plugin_Ws_Cl &ws_cl) { return w.string(ws_cl.comment) && w.strings(ws_cl.relative_paths); }

// The order of the calls in a case is the layout of the body, so swapping two of them changes the
// format for both sides. Freeing a request runs through here as well, so a list added to a kind is
// also released by its line here.
bool walk_request(Body_Walker &w, Vesk_Plugin_Request &r) {
    auto &c = r.content;
    switch (r.type) {
    case VESK_PLUGIN_REQUEST_PING:
    case VESK_PLUGIN_REQUEST_WS_CL_LIST:
    case VESK_PLUGIN_REQUEST_WS_CL_DELETE:
    case VESK_PLUGIN_REQUEST_CL_GET:
        return true;
    case VESK_PLUGIN_REQUEST_WS_CL_CREATE:
        return w.string(c.ws_cl_create.comment) && w.strings(c.ws_cl_create.relative_paths);
    case VESK_PLUGIN_REQUEST_WS_CL_EDIT:
        return w.string(c.ws_cl_edit.comment);
    case VESK_PLUGIN_REQUEST_WS_CL_MOVE_FILES:
        return w.strings(c.ws_cl_move_files.relative_paths);
    case VESK_PLUGIN_REQUEST_WS_CL_COMMIT:
        return w.string(c.ws_cl_commit.comment);
    // Six members of one layout: the list is read through the first (a common initial sequence).
    case VESK_PLUGIN_REQUEST_FILE_STATE:
    case VESK_PLUGIN_REQUEST_FILE_LOCK:
    case VESK_PLUGIN_REQUEST_FILE_UNLOCK:
    case VESK_PLUGIN_REQUEST_FILE_REVERT:
    case VESK_PLUGIN_REQUEST_FILE_RESOLVE:
    case VESK_PLUGIN_REQUEST_FILE_HISTORY:
        return w.strings(c.file_state.relative_paths);
    case VESK_PLUGIN_REQUEST_FILE_COMMIT:
        return w.string(c.file_commit.comment) && w.strings(c.file_commit.relative_paths);
    case VESK_PLUGIN_REQUEST_FILE_GET: {
        Vesk_PLugin_File_Get *files;
        // The files have no parts of their own, so the decoded list is not needed further; the
        // path follows directly after the raw records.
        return w.records(c.file_get.files.data, c.file_get.files.count, files) && w.string(c.file_get.temp_path_override);
    }
    case VESK_PLUGIN_REQUEST_LOCK_GIVE:
        return w.string(c.lock_give.relative_path) && w.string(c.lock_give.user);
    case VESK_PLUGIN_REQUEST_LOCK_ASK:
        return w.string(c.lock_ask.relative_path);
    default:
        return w.fail("an unknown request type");
    }
}

// The type selects the member of `content` that is walked, and it is the type of the request being
// answered. Kinds that return true at once have a body of exactly the fixed record.
bool walk_response(Body_Walker &w, Vesk_Plugin_Response &r) {
    auto &c = r.content;
    switch (r.type) {
    case VESK_PLUGIN_REQUEST_PING:
    case VESK_PLUGIN_REQUEST_WS_CL_DELETE:
    case VESK_PLUGIN_REQUEST_WS_CL_EDIT:
    case VESK_PLUGIN_REQUEST_WS_CL_MOVE_FILES:
    case VESK_PLUGIN_REQUEST_WS_CL_COMMIT:
    case VESK_PLUGIN_REQUEST_FILE_RESOLVE:
    case VESK_PLUGIN_REQUEST_FILE_COMMIT:
    case VESK_PLUGIN_REQUEST_LOCK_GIVE:
    case VESK_PLUGIN_REQUEST_LOCK_ASK:
    case VESK_PLUGIN_REQUEST_CL_GET:
        return true;
    case VESK_PLUGIN_REQUEST_WS_CL_LIST: {
        Vesk_Plugin_Ws_Cl *ws_cls;
        if (!w.records(c.ws_cl_list.data, c.ws_cl_list.count, ws_cls)) return false;
        // All raw records come first, then the comment and paths of each in turn. The count is
        // usable as a bound here because records() has just checked it.
        for (int64_t i = 0; i < c.ws_cl_list.count; i++) {
            if (!walk_ws_cl(w, ws_cls[i])) return false;
        }
        return true;
    }
    case VESK_PLUGIN_REQUEST_WS_CL_CREATE:
        return walk_ws_cl(w, c.ws_cl_create);
    // Four members of one layout, as for the requests.
    case VESK_PLUGIN_REQUEST_FILE_STATE:
    case VESK_PLUGIN_REQUEST_FILE_LOCK:
    case VESK_PLUGIN_REQUEST_FILE_UNLOCK:
    case VESK_PLUGIN_REQUEST_FILE_REVERT: {
        Vesk_Plugin_File *files;
        auto &list = c.file_state;
        if (!w.records(list.data, list.count, files)) return false;
        for (int64_t i = 0; i < list.count; i++) {
            if (!w.string(files[i].lock_owner)) return false;
        }
        return true;
    }
    case VESK_PLUGIN_REQUEST_FILE_HISTORY: {
        Vesk_Plugin_File_History *histories;
        // Eight bytes is the least a history can take: its revision count, with no revisions
        // behind it.
        if (!w.built_list(c.file_history.data, c.file_history.count, 8, histories)) return false;
        for (int64_t i = 0; i < c.file_history.count; i++) {
            auto &revisions = histories[i].revisions;
            Vesk_Plugin_File_Revision *items;
            // The count comes from the body into the history just built, and records() then checks
            // it against the bytes left. The three texts of each revision follow after all raw
            // revisions of that history.
            if (!w.count_of(revisions.count) || !w.records(revisions.data, revisions.count, items)) return false;
            for (int64_t j = 0; j < revisions.count; j++) {
                if (!w.string(items[j].user) || !w.string(items[j].cl_comment) || !w.string(items[j].branch)) return false;
            }
        }
        return true;
    }
    case VESK_PLUGIN_REQUEST_FILE_GET: {
        uint8_t *success;
        return w.records(c.file_get.data, c.file_get.count, success);
    }
    default:
        // An `error` answer carries no content, whatever its type: so one to a request of a type
        // the host does not know is still read.
        if (!r.error) return w.fail("an unknown request type");
        // Only the fixed record is known for such a type, so pointers and counts in `content` were
        // not replaced or checked. Zeroing them leaves nothing for the receiver to follow. The
        // body must still end with the record, as no part was walked.
        if (w.mode == Walk_Mode::READ) memset(static_cast<void *>(&r.content), 0, sizeof(r.content));
        return true;
    }
}

// Same rules as for requests and responses: raw records first, then the texts each of them refers
// to, in the order of the calls.
bool walk_notification(Body_Walker &w, Vesk_Plugin_Notification &n) {
    auto &c = n.content;
    switch (n.type) {
    case VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO: {
        uint32_t *ids;
        auto &info = c.workspace_info;
        return w.records(info.committed_cl_ids.data, info.committed_cl_ids.count, ids) && w.string(info.branch_str);
    }
    case VESK_PLUGIN_NOTIFICATION_FILES_CHANGED: {
        Vesk_Plugin_File_Changed *changes;
        if (!w.records(c.files_changed.data, c.files_changed.count, changes)) return false;
        for (int64_t i = 0; i < c.files_changed.count; i++) {
            if (!w.string(changes[i].relative_path) || !w.string(changes[i].file.lock_owner)) return false;
        }
        return true;
    }
    case VESK_PLUGIN_NOTIFICATION_LOCK_REQUEST:
        return w.string(c.lock_request.relative_path) && w.string(c.lock_request.requester);
    case VESK_PLUGIN_NOTIFICATION_LOCK_RESPONSE:
        return w.string(c.lock_response.relative_path) && w.string(c.lock_response.responder);
    case VESK_PLUGIN_NOTIFICATION_DISMISS:
        return true;
    default:
        return w.fail("an unknown notification type");
    }
}

// =================================================================================================
// Encoding and decoding, the same for the three kinds
// =================================================================================================

const char *data_type_name(Vesk_Plugin_Data_Type type) {
    switch (type) {
    case VESK_PLUGIN_DATA_REQUEST: return "request";
    case VESK_PLUGIN_DATA_RESPONSE: return "response";
    case VESK_PLUGIN_DATA_NOTIFICATION: return "notification";
    }
    return "message";
}

// Measures, allocates once, then writes. On success `out.bytes` is a block from vesk_plugin_alloc
// that passes to the caller; on failure `out` stays empty and the reason is logged.
template <typename Record>
bool serialize(Vesk_Plugin *plugin, const Record &record, Vesk_Plugin_Data_Type type, uint64_t id, uint8_t kind,
               bool (*walk)(Body_Walker &, Record &), Vesk_Plugin_Data &out) {
    out = {};
    // The walk goes over a shallow copy: it reads the caller's parts and changes nothing of them.
    Record copy = record;
    Body_Walker measure{Walk_Mode::MEASURE};
    measure.plugin = plugin;
    measure.at = (int64_t)sizeof(Record);
    // The limits on single parts do not bound their sum, so the total is checked here. In that
    // case no part has failed and `problem` is null, hence the other text in the log line.
    if (!walk(measure, copy) || measure.at > VESK_PLUGIN_MAX_MESSAGE_BYTES) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Cannot send plug-in %s of type %u, id %llu: %s", data_type_name(type),
                        kind, (unsigned long long)id, measure.problem ? measure.problem : "its body would pass 16 MiB");
        return false;
    }
    uint8_t *bytes = static_cast<uint8_t *>(vesk_plugin_alloc(plugin, measure.at));
    if (!bytes) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "No memory for a plug-in %s of %lld bytes", data_type_name(type),
                        (long long)measure.at);
        return false;
    }
    Body_Walker write{Walk_Mode::WRITE};
    write.plugin = plugin;
    write.bytes = bytes;
    write.count = measure.at;
    // The fixed record goes in with the sender's pointer values. They only hold the place: READ
    // puts its own there for the parts it walks.
    memcpy(bytes, &copy, sizeof(Record));
    write.at = (int64_t)sizeof(Record);
    // The result is not tested because the same steps have passed under MEASURE. This relies on
    // the caller's strings and lists staying unchanged between the two passes, as WRITE does not
    // check against the size of the block.
    walk(write, copy);
    out.count = measure.at;
    out.bytes = bytes;
    out.type = type;
    return true;
}

// Decodes in place: the returned record is `bytes` itself, with its pointers set, so the buffer
// must outlive it and be aligned for Record. On null the buffer is not freed here and stays with
// the caller, though its pointers may be partly rewritten.
template <typename Record>
Record *deserialize(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count, Vesk_Plugin_Data_Type type, List_Storage storage,
                    bool always_copy_records, bool (*walk)(Body_Walker &, Record &)) {
    if (!bytes || count < (int64_t)sizeof(Record)) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Dropped a plug-in %s of %lld bytes: shorter than its record",
                        data_type_name(type), (long long)count);
        return nullptr;
    }
    Record *record = reinterpret_cast<Record *>(bytes);
    Body_Walker read{Walk_Mode::READ};
    read.plugin = plugin;
    read.bytes = bytes;
    read.count = count;
    read.at = (int64_t)sizeof(Record);
    read.storage = storage;
    read.always_copy_records = always_copy_records;
    bool ok = walk(read, *record);
    // A body that is too long is refused as well. If 7 bytes follow the record and its only part
    // is a text of 5, the 2 left over make it malformed.
    if (ok && read.at != count) ok = read.fail("bytes are left after its last part");
    if (!ok) {
        read.release_allocated();
        uint64_t id;
        // Taken from the raw bytes because the three records name these fields differently: a
        // notification starts with its type and has the id at 8, the others the reverse. The walk
        // does not touch either field, so they still read as received.
        memcpy(&id, bytes + (type == VESK_PLUGIN_DATA_NOTIFICATION ? 8 : 0), sizeof(id));
        uint8_t kind = bytes[type == VESK_PLUGIN_DATA_NOTIFICATION ? 0 : 8];
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Dropped a malformed plug-in %s of type %u, id %llu, %lld bytes: %s",
                        data_type_name(type), kind, (unsigned long long)id, (long long)count, read.problem);
        return nullptr;
    }
    return record;
}

}  // namespace

bool vesk_plugin_serialize(Vesk_Plugin *plugin, const Vesk_Plugin_Request &request, Vesk_Plugin_Data &out) {
    return serialize(plugin, request, VESK_PLUGIN_DATA_REQUEST, request.id, request.type, walk_request, out);
}

bool vesk_plugin_serialize(Vesk_Plugin *plugin, const Vesk_Plugin_Response &response, Vesk_Plugin_Data &out) {
    return serialize(plugin, response, VESK_PLUGIN_DATA_RESPONSE, response.request_id, response.type, walk_response, out);
}

bool vesk_plugin_serialize(Vesk_Plugin *plugin, const Vesk_Plugin_Notification &notification, Vesk_Plugin_Data &out) {
    return serialize(plugin, notification, VESK_PLUGIN_DATA_NOTIFICATION, notification.id, notification.type,
                     walk_notification, out);
}

// The lists are separate allocations and the texts stay in `bytes`, so the request can be kept
// beyond the scratch storage. It is given back with vesk_plugin_request_free, which also frees
// `bytes`; the buffer must therefore come from the plug-in's allocator.
Vesk_Plugin_Request *vesk_plugin_deserialize_request(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count) {
    return deserialize(plugin, bytes, count, VESK_PLUGIN_DATA_REQUEST, List_Storage::ALLOCATOR, true, walk_request);
}

// Texts and aligned lists lie in `bytes`, the other lists in scratch memory. The response is
// usable only while both exist, and it must not go through a freeing walk.
Vesk_Plugin_Response *vesk_plugin_deserialize_response_scratch(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count) {
    return deserialize(plugin, bytes, count, VESK_PLUGIN_DATA_RESPONSE, List_Storage::SCRATCH, false, walk_response);
}

// Has the same lifetime as a response read into scratch: it depends on the buffer and on the
// scratch memory together.
Vesk_Plugin_Notification *vesk_plugin_deserialize_notification_scratch(Vesk_Plugin *plugin, uint8_t *bytes, int64_t count) {
    return deserialize(plugin, bytes, count, VESK_PLUGIN_DATA_NOTIFICATION, List_Storage::SCRATCH, false, walk_notification);
}

void vesk_plugin_request_free(Vesk_Plugin *plugin, Vesk_Plugin_Request *request) {
    if (!request) return;
    Body_Walker release{Walk_Mode::FREE};
    release.plugin = plugin;
    // Matches what vesk_plugin_deserialize_request passes, so the file list of a FILE_GET request
    // is freed as the copy it is.
    release.always_copy_records = true;
    walk_request(release, *request);
    // The request is the start of its body, so this frees the record and all its texts at once. It
    // has to come last, since the walk reads the type and the list pointers from that memory.
    vesk_plugin_free(plugin, request);
}
