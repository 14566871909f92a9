// The plug-in endpoint: its context (allocator, logger, scratch storage), the ring names, and the
// pass that reads one chunk, dispatches complete messages and sends one chunk of each queued
// message. See Vesk_Plugin_Endpoint.h for the states and the rules on what is read.
#include "client/Vesk_Plugin_Endpoint.h"

#include <unistd.h>
#include <xxhash.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// =================================================================================================
// Context
// =================================================================================================

namespace {

constexpr int64_t SCRATCH_FIRST_BLOCK_BYTES = 16384;

void *default_alloc(int64_t size) { return malloc((size_t)size); }
void default_free(void *pointer) { free(pointer); }
void *default_realloc(void *pointer, int64_t new_size, int64_t) { return realloc(pointer, (size_t)new_size); }

void default_logger(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    static const char *const tags[] = {"[DEBUG]", "[INFO ]", "[WARN ]", "[ERROR]"};
    fprintf(stderr, "%s %.*s\n", tags[level <= VESK_PLUGIN_LOG_ERROR ? (int)level : (int)VESK_PLUGIN_LOG_ERROR], (int)message.count,
            message.data);
}

Vesk_Plugin_Scratch_Block *scratch_block_new(Vesk_Plugin *plugin, int64_t size) {
    auto *block = static_cast<Vesk_Plugin_Scratch_Block *>(vesk_plugin_alloc(plugin, (int64_t)sizeof(Vesk_Plugin_Scratch_Block) + size));
    if (!block) return nullptr;
    block->next = nullptr;
    block->size = size;
    block->used = 0;
    return block;
}

// The ring logs through the endpoint's logger.
void ring_log(void *data, int level, const char *text, int64_t length) {
    auto *plugin = static_cast<Vesk_Plugin *>(data);
    // The ring's texts may end in a line feed of their own.
    while (length > 0 && text[length - 1] == '\n') length--;
    plugin->plugin_context.logger_proc(Vesk_Plugin_String{length, text}, (Vesk_Plugin_Log_Level)level);
}

Shm_Logger ring_logger(Vesk_Plugin *plugin) { return Shm_Logger{ring_log, plugin}; }

}  // namespace

void vesk_plugin_context_set_default(Vesk_Plugin_Context &context) {
    context.alloc_proc = default_alloc;
    context.free_proc = default_free;
    context.realloc_proc = default_realloc;
    context.logger_proc = default_logger;
}

void *vesk_plugin_alloc(Vesk_Plugin *plugin, int64_t size) {
    if (size <= 0) return nullptr;
    return plugin->plugin_context.alloc_proc(size);
}

void vesk_plugin_free(Vesk_Plugin *plugin, void *pointer) {
    if (pointer) plugin->plugin_context.free_proc(pointer);
}

void *vesk_plugin_talloc(Vesk_Plugin *plugin, int64_t size) {
    if (size <= 0 || size > (int64_t)1 << 40) return nullptr;
    size = (size + 7) & ~(int64_t)7;
    Vesk_Plugin_Context &context = plugin->plugin_context;
    Vesk_Plugin_Scratch_Block *block = context.scratch;
    if (!block || block->size - block->used < size) {
        Vesk_Plugin_Scratch_Block *fresh = scratch_block_new(plugin, size > SCRATCH_FIRST_BLOCK_BYTES ? size : SCRATCH_FIRST_BLOCK_BYTES);
        if (!fresh) return nullptr;
        fresh->next = block;
        context.scratch = fresh;
        block = fresh;
    }
    uint8_t *memory = reinterpret_cast<uint8_t *>(block + 1) + block->used;
    block->used += size;
    memset(memory, 0, (size_t)size);
    return memory;
}

void vesk_plugin_scratch_reset(Vesk_Plugin *plugin) {
    Vesk_Plugin_Context &context = plugin->plugin_context;
    // The oldest block (the first one made) stays; the others go.
    while (context.scratch && context.scratch->next) {
        Vesk_Plugin_Scratch_Block *next = context.scratch->next;
        vesk_plugin_free(plugin, context.scratch);
        context.scratch = next;
    }
    if (context.scratch) context.scratch->used = 0;
}

void vesk_plugin_scratch_release(Vesk_Plugin *plugin) {
    vesk_plugin_scratch_reset(plugin);
    vesk_plugin_free(plugin, plugin->plugin_context.scratch);
    plugin->plugin_context.scratch = nullptr;
}

void vesk_plugin_log(Vesk_Plugin *plugin, Vesk_Plugin_Log_Level level, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) return;
    if (length >= (int)sizeof(text)) length = (int)sizeof(text) - 1;
    plugin->plugin_context.logger_proc(Vesk_Plugin_String{length, text}, level);
}

// =================================================================================================
// Names
// =================================================================================================

bool vesk_plugin_ring_names(const char *workspace_path, int64_t length, char (&host_reads)[64], char (&plugin_reads)[64]) {
    if (!workspace_path || length <= 0) return false;
    // The normalized path: runs of '/' taken as one and a final '/', so "/w", "/w/" and "//w//"
    // name one workspace on both ends.
    XXH64_state_t *state = XXH64_createState();
    if (!state) return false;
    XXH64_reset(state, 0);
    char previous = 0;
    for (int64_t i = 0; i < length; i++) {
        char c = workspace_path[i];
        if (c == '/' && previous == '/') continue;
        XXH64_update(state, &c, 1);
        previous = c;
    }
    if (previous != '/') XXH64_update(state, "/", 1);
    unsigned long long hash = XXH64_digest(state);
    XXH64_freeState(state);
    unsigned uid = (unsigned)geteuid();
    snprintf(host_reads, sizeof(host_reads), "/vesk_plugin_%u_%016llx", uid, hash);
    snprintf(plugin_reads, sizeof(plugin_reads), "/vesk_plugin_c_%u_%016llx", uid, hash);
    return true;
}

// =================================================================================================
// Lists
// =================================================================================================

namespace {

bool data_list_append(Vesk_Plugin *plugin, Vesk_Plugin_Data_List &list, const Vesk_Plugin_Data &data) {
    if (list.count == list.capacity) {
        int64_t capacity = list.capacity ? list.capacity * 2 : 8;
        auto *items = static_cast<Vesk_Plugin_Data *>(vesk_plugin_alloc(plugin, capacity * (int64_t)sizeof(Vesk_Plugin_Data)));
        if (!items) return false;
        if (list.count) memcpy(static_cast<void *>(items), list.items, (size_t)list.count * sizeof(Vesk_Plugin_Data));
        vesk_plugin_free(plugin, list.items);
        list.items = items;
        list.capacity = capacity;
    }
    list.items[list.count++] = data;
    return true;
}

// Takes item `index` out, the others keeping their order.
Vesk_Plugin_Data data_list_take(Vesk_Plugin_Data_List &list, int64_t index) {
    Vesk_Plugin_Data data = list.items[index];
    memmove(static_cast<void *>(list.items + index), list.items + index + 1, (size_t)(list.count - index - 1) * sizeof(Vesk_Plugin_Data));
    list.count--;
    return data;
}

void data_list_release(Vesk_Plugin *plugin, Vesk_Plugin_Data_List &list) {
    for (int64_t i = 0; i < list.count; i++) vesk_plugin_free(plugin, list.items[i].bytes);
    vesk_plugin_free(plugin, list.items);
    list = {};
}

void outgoing_release(Vesk_Plugin *plugin) {
    data_list_release(plugin, plugin->outgoing);
    plugin->outgoing_bytes = 0;
}

// Host: a plug-in that reads nothing must not make the client hold its answers without end. Past
// the bounds the oldest message that has no chunk in the ring yet gives way (one under way would
// leave the plug-in half a message); they are counted, and said once (say_given_up).
void give_up_oldest_outgoing(Vesk_Plugin *plugin) {
    while (plugin->outgoing.count > VESK_PLUGIN_MAX_OUTGOING_COUNT || plugin->outgoing_bytes > VESK_PLUGIN_MAX_OUTGOING_BYTES) {
        int64_t index = 0;
        while (index < plugin->outgoing.count && plugin->outgoing.items[index].cursor > 0) index++;
        if (index == plugin->outgoing.count) return;
        Vesk_Plugin_Data data = data_list_take(plugin->outgoing, index);
        plugin->outgoing_bytes -= data.count;
        plugin->outgoing_given_up++;
        vesk_plugin_free(plugin, data.bytes);
    }
}

// One WARN for every message given up since the last one: when the plug-in has read everything
// again, when its session ends, when the endpoint closes.
void say_given_up(Vesk_Plugin *plugin) {
    if (plugin->outgoing_given_up == 0) return;
    vesk_plugin_log(plugin, VESK_PLUGIN_LOG_WARN,
                    "Gave up %lld plug-in messages waiting to be sent on channel %s, the oldest first: the plug-in read too little of "
                    "them (at most %lld messages of %lld bytes in all wait)",
                    (long long)plugin->outgoing_given_up, plugin->write_name, (long long)VESK_PLUGIN_MAX_OUTGOING_COUNT,
                    (long long)VESK_PLUGIN_MAX_OUTGOING_BYTES);
    plugin->outgoing_given_up = 0;
}

}  // namespace

bool vesk_plugin_queue(Vesk_Plugin *plugin, Vesk_Plugin_Data data) {
    data.id = 0;
    data.cursor = 0;
    if (!data_list_append(plugin, plugin->outgoing, data)) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "No memory to queue a plug-in message of %lld bytes", (long long)data.count);
        vesk_plugin_free(plugin, data.bytes);
        return false;
    }
    plugin->outgoing_bytes += data.count;
    // The plug-in's own requests wait for the next client whole, as many as its owner makes.
    if (!plugin->is_c_interface) give_up_oldest_outgoing(plugin);
    return true;
}

// =================================================================================================
// Opening and closing
// =================================================================================================

namespace {

double plugin_clock() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// What the ring would have logged, kept: the endpoint decides whether it is news. `text` is its
// last error, `note` its last warning.
struct Ring_Text {
    char text[768] = {};
    char note[768] = {};
};

void ring_capture(void *data, int level, const char *text, int64_t length) {
    auto *kept = static_cast<Ring_Text *>(data);
    char *into = level >= VESK_PLUGIN_LOG_ERROR ? kept->text : kept->note;
    while (length > 0 && text[length - 1] == '\n') length--;
    if (length > (int64_t)sizeof(kept->text) - 1) length = (int64_t)sizeof(kept->text) - 1;
    memcpy(into, text, (size_t)length);
    into[length] = 0;
}

Shm_Logger ring_capture_logger(Ring_Text &why) { return Shm_Logger{ring_capture, &why}; }

bool watch_peer(Vesk_Plugin *plugin);
void remake_read_ring(Vesk_Plugin *plugin, const char *why);

}  // namespace

bool vesk_plugin_keep_open(Vesk_Plugin *plugin) {
    if (plugin->shm_reader.header) {
        Ring_Text damage;
        if (shm_header_is_intact(plugin->shm_reader, ring_capture_logger(damage))) return true;
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "The plug-in channel %s was damaged, so it is made anew: %s", plugin->read_name,
                        damage.text);
        remake_read_ring(plugin, "the ring it came on was damaged and is made anew");
        return plugin->shm_reader.header != nullptr;
    }
    if (!plugin->read_name[0]) return false;
    double now = plugin_clock();
    if (now < plugin->next_ring_attempt) return false;
    plugin->next_ring_attempt = now + VESK_PLUGIN_RING_RETRY_SECONDS;
    Ring_Text why;
    bool made = reader_create_channel(plugin->read_name, VESK_PLUGIN_RING_DATA_SIZE, plugin->shm_reader, ring_capture_logger(why));
    // Another user's object removed to make way (only root can): said every time it happens.
    if (why.note[0])
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_WARN, "Opening the plug-in channel of workspace %.*s: %s", (int)plugin->workspace_path.count,
                        plugin->workspace_path.data, why.note);
    if (made) {
        if (plugin->read_problem != SHM_PROBLEM_NONE) vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "Opened the plug-in channel %s", plugin->read_name);
        plugin->read_problem = SHM_PROBLEM_NONE;
        return true;
    }
    Shm_Problem problem = plugin->shm_reader.problem;
    if (problem == plugin->read_problem) return false;
    plugin->read_problem = problem;
    const Vesk_Plugin_String &path = plugin->workspace_path;
    if (problem == SHM_PROBLEM_BUSY && plugin->is_c_interface) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR,
                        "Another plug-in is connected to the Vesk client of workspace %.*s: only one plug-in per workspace at a time (%s)",
                        (int)path.count, path.data, why.text);
    } else {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR,
                        "Could not open the plug-in channel %s of workspace %.*s: %s Plug-ins cannot reach it until then; trying again every %g seconds.",
                        plugin->read_name, (int)path.count, path.data, why.text, VESK_PLUGIN_RING_RETRY_SECONDS);
    }
    return false;
}

bool vesk_plugin_init(Vesk_Plugin *plugin, const char *workspace_path, int64_t length) {
    if (!workspace_path) length = 0;
    bool needs_slash = length == 0 || workspace_path[length - 1] != '/';
    int64_t stored = length + (needs_slash ? 1 : 0);
    char *path = static_cast<char *>(vesk_plugin_alloc(plugin, stored));
    if (!path) return false;
    if (length) memcpy(path, workspace_path, (size_t)length);
    if (needs_slash) path[stored - 1] = '/';
    plugin->workspace_path = Vesk_Plugin_String{stored, path};

    char host_reads[64], plugin_reads[64];
    vesk_plugin_ring_names(path, stored, host_reads, plugin_reads);
    memcpy(plugin->read_name, plugin->is_c_interface ? plugin_reads : host_reads, sizeof(plugin->read_name));
    memcpy(plugin->write_name, plugin->is_c_interface ? host_reads : plugin_reads, sizeof(plugin->write_name));
    plugin->next_ring_attempt = 0;
    plugin->last_pass_time = plugin_clock();
    if (vesk_plugin_keep_open(plugin)) watch_peer(plugin);
    return true;
}

void vesk_plugin_deinit(Vesk_Plugin *plugin) {
    writer_disconnect(plugin->shm_writer);
    reader_release_channel(plugin->shm_reader);
    vesk_plugin_free(plugin, const_cast<char *>(plugin->workspace_path.data));
    vesk_plugin_free(plugin, const_cast<char *>(plugin->temp_path_override.data));
    vesk_plugin_free(plugin, plugin->workspace_info.committed_cl_ids.data);
    vesk_plugin_free(plugin, const_cast<char *>(plugin->workspace_info.branch_str.data));
    vesk_plugin_free(plugin, plugin->awaited.items);
    plugin->workspace_path = {};
    plugin->temp_path_override = {};
    plugin->workspace_info = {};
    plugin->awaited = {};
    say_given_up(plugin);
    data_list_release(plugin, plugin->incoming);
    outgoing_release(plugin);
    plugin->incoming_bytes = 0;
}

bool vesk_plugin_watch_peer(Vesk_Plugin *plugin) { return plugin->shm_reader.header && watch_peer(plugin); }

bool vesk_plugin_is_connected(const Vesk_Plugin *plugin) {
    return plugin && plugin->shm_writer.header && !writer_is_orphaned(plugin->shm_writer) && writer_reader_is_alive(plugin->shm_writer) &&
           shm_header_is_intact(plugin->shm_writer, Shm_Logger{});
}

// =================================================================================================
// Answers the plug-in side gives itself
// =================================================================================================

namespace {

void awaited_add(Vesk_Plugin *plugin, uint64_t request_id, Vesk_Plugin_Request_Type type) {
    Vesk_Plugin_Awaited_List &list = plugin->awaited;
    if (list.count == list.capacity) {
        int64_t capacity = list.capacity ? list.capacity * 2 : 16;
        auto *items = static_cast<Vesk_Plugin_Awaited *>(vesk_plugin_alloc(plugin, capacity * (int64_t)sizeof(Vesk_Plugin_Awaited)));
        if (!items) return;
        if (list.count) memcpy(static_cast<void *>(items), list.items, (size_t)list.count * sizeof(Vesk_Plugin_Awaited));
        vesk_plugin_free(plugin, list.items);
        list.items = items;
        list.capacity = capacity;
    }
    list.items[list.count++] = Vesk_Plugin_Awaited{request_id, type};
}

// True when the request was awaited (and no longer is).
bool awaited_remove(Vesk_Plugin *plugin, uint64_t request_id) {
    Vesk_Plugin_Awaited_List &list = plugin->awaited;
    for (int64_t i = 0; i < list.count; i++) {
        if (list.items[i].request_id != request_id) continue;
        memmove(static_cast<void *>(list.items + i), list.items + i + 1, (size_t)(list.count - i - 1) * sizeof(Vesk_Plugin_Awaited));
        list.count--;
        return true;
    }
    return false;
}

// The answer a request gets when the client cannot give one: `error`, no content.
void deliver_error_answer(Vesk_Plugin *plugin, uint64_t request_id, Vesk_Plugin_Request_Type type) {
    if (!plugin->c_response_callback) return;
    Vesk_Plugin_Response response;
    memset(&response, 0, sizeof(response));
    response.request_id = request_id;
    response.type = type;
    response.error = 1;
    plugin->c_response_callback(&response);
}

// The client went with requests it had taken: nobody will answer them, so they are answered here.
void answer_awaited_with_errors(Vesk_Plugin *plugin) {
    if (plugin->awaited.count == 0) return;
    vesk_plugin_log(plugin, VESK_PLUGIN_LOG_WARN, "%lld requests sent to the Vesk client had no answer when it went: each is answered with an error",
                    (long long)plugin->awaited.count);
    while (plugin->awaited.count > 0) {
        Vesk_Plugin_Awaited awaited = plugin->awaited.items[0];
        awaited_remove(plugin, awaited.request_id);
        deliver_error_answer(plugin, awaited.request_id, awaited.type);
    }
}

// The bare `error` answer to a request whose body starts with its id and type, queued for the peer.
void queue_error_answer(Vesk_Plugin *plugin, const uint8_t *request_bytes) {
    Vesk_Plugin_Response answer;
    memset(&answer, 0, sizeof(answer));
    memcpy(&answer.request_id, request_bytes, sizeof(answer.request_id));
    answer.type = request_bytes[8];
    answer.error = 1;
    Vesk_Plugin_Data encoded;
    if (vesk_plugin_serialize(plugin, answer, encoded)) vesk_plugin_queue(plugin, encoded);
}

}  // namespace

// =================================================================================================
// Sessions
// =================================================================================================

namespace {

// Drops unfinished message `index`. Within the session a request among them is answered with
// `error` (its id and type came with its first chunk), so its plug-in does not wait for ever.
void drop_unfinished(Vesk_Plugin *plugin, int64_t index, const char *why, bool answer) {
    Vesk_Plugin_Data data = data_list_take(plugin->incoming, index);
    plugin->incoming_bytes -= data.count;
    vesk_plugin_log(plugin, VESK_PLUGIN_LOG_WARN, "Dropped unfinished plug-in message %llu (%lld of %lld bytes received): %s",
                    (unsigned long long)data.id, (long long)data.cursor, (long long)data.count, why);
    if (answer && data.type == VESK_PLUGIN_DATA_REQUEST && data.cursor >= 9) queue_error_answer(plugin, data.bytes);
    vesk_plugin_free(plugin, data.bytes);
}

void drop_all_unfinished(Vesk_Plugin *plugin, const char *why) {
    while (plugin->incoming.count > 0) drop_unfinished(plugin, 0, why, false);
}

// The peer lost what it had of our partly sent messages: each goes again, whole, under a new id.
void restart_outgoing(Vesk_Plugin *plugin) {
    for (int64_t i = 0; i < plugin->outgoing.count; i++) {
        plugin->outgoing.items[i].id = 0;
        plugin->outgoing.items[i].cursor = 0;
    }
}

// Host: nothing of the session that ends reaches the next one.
void end_host_session(Vesk_Plugin *plugin, const char *why) {
    drop_all_unfinished(plugin, why);
    say_given_up(plugin);
    if (plugin->outgoing.count > 0)
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "Dropped %lld plug-in messages that were waiting to be sent: %s",
                        (long long)plugin->outgoing.count, why);
    outgoing_release(plugin);
    plugin->highest_incoming_id = 0;
    plugin->session++;
}

// Plug-in: the session with the client ends. Nobody will answer the requests it had taken, so
// they are answered here; our queued messages wait for the next client, whole.
void end_plugin_session(Vesk_Plugin *plugin, const char *why) {
    drop_all_unfinished(plugin, why);
    answer_awaited_with_errors(plugin);
    restart_outgoing(plugin);
    plugin->highest_incoming_id = 0;
    plugin->session++;
}

void receive_chunk(Vesk_Plugin *plugin, const Read_Message &message, double now);
void dispatch_complete(Vesk_Plugin *plugin);

// Plug-in: the client went. What it wrote before is read to the end (its answers are ours), then
// the session ends.
void client_gone(Vesk_Plugin *plugin) {
    for (int i = 0; i < 4096; i++) {
        bool got_message, error;
        Read_Message message;
        reader_poll_for_message(plugin->shm_reader, got_message, error, message, ring_logger(plugin));
        if (error || !got_message) break;
        receive_chunk(plugin, message, plugin_clock());
        reader_done_with_message(message);
        dispatch_complete(plugin);
    }
    end_plugin_session(plugin, "the Vesk client that sent it has gone");
    // The next client writes to us only once it sees us attached again.
    shm_attach_mark_store(plugin->shm_reader, 0);
}

// Our ring can no longer be read: a new one is made under its name (the old one unlinked, the new
// one created exclusively). The peer takes the old ring's going as the end of its session, and so
// does this end: what the peer had half sent went with the old ring.
void remake_read_ring(Vesk_Plugin *plugin, const char *why) {
    reader_release_channel(plugin->shm_reader);
    if (plugin->is_c_interface)
        end_plugin_session(plugin, why);
    else
        end_host_session(plugin, why);
    plugin->next_ring_attempt = 0;
    vesk_plugin_keep_open(plugin);
}

void report_peer_problem(Vesk_Plugin *plugin, Shm_Problem problem, const Ring_Text &why) {
    if ((int32_t)problem == plugin->peer_problem) return;
    plugin->peer_problem = problem;
    const char *name = plugin->write_name;
    bool is_plugin = plugin->is_c_interface;
    switch (problem) {
    case SHM_PROBLEM_NONE: return;
    case SHM_PROBLEM_MISSING:
        if (is_plugin)
            vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "The Vesk client has not opened this workspace (its channel %s is not there): requests wait for it",
                            name);
        else
            vesk_plugin_log(plugin, VESK_PLUGIN_LOG_DEBUG, "No plug-in on channel %s", name);
        return;
    case SHM_PROBLEM_STALE:
        if (is_plugin)
            vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "The Vesk client that made channel %s has ended: requests wait for the next one", name);
        else
            vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "Channel %s was left by a plug-in that has ended", name);
        return;
    default: {
        const char *reason = why.text[0]                        ? why.text
                             : problem == SHM_PROBLEM_FOREIGN ? "the object belongs to another user or is open to others"
                                                               : "the object cannot be opened";
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Cannot write to %s on channel %s: %s", is_plugin ? "the Vesk client" : "the plug-in",
                        name, reason);
        return;
    }
    }
}

// Follows the peer: notices that it went, and attaches to a new one (see the header). True when
// something changed.
bool watch_peer(Vesk_Plugin *plugin) {
    Write_Channel &writer = plugin->shm_writer;
    bool changed = false;
    Ring_Text why;
    if (writer.header) {
        bool removed = writer_is_orphaned(writer);
        bool alive = !removed && writer_reader_is_alive(writer);
        bool intact = !alive || shm_header_is_intact(writer, ring_capture_logger(why));
        if (alive && intact) {
            if (plugin->is_c_interface || shm_attach_mark_load(writer) == SHM_OS_SPECIFIC_MAGIC) return false;
            // The plug-in started over on a ring we made anew, without what it had half received.
            restart_outgoing(plugin);
            shm_attach_mark_store(writer, SHM_OS_SPECIFIC_MAGIC);
            return true;
        }
        writer_disconnect(writer);
        // A header written over: whatever we write may never be read, so the peer counts as gone
        // until its ring is whole again (its reader makes it anew).
        if (!intact) report_peer_problem(plugin, SHM_PROBLEM_INVALID, why);
        if (plugin->is_c_interface) {
            if (intact)
                vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "The Vesk client %s channel %s: requests wait until it is back",
                                removed ? "closed" : "has ended and left", plugin->write_name);
            client_gone(plugin);
        } else {
            if (intact)
                vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "The plug-in on channel %s %s", plugin->write_name,
                                removed ? "has gone" : "has ended");
            // What it wrote and we have not read yet goes with it: read later, its chunks would
            // make its unfinished messages again.
            reader_discard_unread(plugin->shm_reader);
            end_host_session(plugin, "the plug-in that sent it has gone");
        }
        plugin->peer_problem = removed ? SHM_PROBLEM_MISSING : intact ? SHM_PROBLEM_STALE : SHM_PROBLEM_INVALID;
        changed = true;
        why = {};
    }
    Shm_Problem problem = shm_probe_reader(plugin->write_name);
    if (problem == SHM_PROBLEM_NONE) {
        // Whatever is unread in our ring is the previous plug-in's: the new one writes only once we
        // have attached, which comes next.
        if (!plugin->is_c_interface) {
            reader_discard_unread(plugin->shm_reader);
            end_host_session(plugin, "the plug-in that sent it has gone");
        }
        if (writer_connect(plugin->write_name, writer, ring_capture_logger(why))) {
            plugin->peer_problem = SHM_PROBLEM_NONE;
            if (plugin->is_c_interface)
                vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "Connected to write channel %s", plugin->write_name);
            else
                vesk_plugin_log(plugin, VESK_PLUGIN_LOG_INFO, "Opened write channel to for communication with plugin on channel %s", plugin->write_name);
            if (plugin->connected_callback.proc) plugin->connected_callback.proc(plugin->connected_callback.data);
            return true;
        }
        problem = writer.problem;
    }
    report_peer_problem(plugin, problem, why);
    return changed;
}

// Time in which the endpoint was not passed does not age unfinished messages.
void hold_ages(Vesk_Plugin *plugin, double now) {
    double gap = now - plugin->last_pass_time;
    if (plugin->last_pass_time <= 0 || gap <= 1) return;
    for (int64_t i = 0; i < plugin->incoming.count; i++) plugin->incoming.items[i].last_chunk_time += gap;
}

void expire_unfinished(Vesk_Plugin *plugin, double now) {
    int64_t i = 0;
    while (i < plugin->incoming.count) {
        if (now - plugin->incoming.items[i].last_chunk_time <= plugin->incoming_max_age) {
            i++;
            continue;
        }
        char why[96];
        snprintf(why, sizeof(why), "no chunk of it came for %g seconds", plugin->incoming_max_age);
        drop_unfinished(plugin, i, why, true);
    }
}

}  // namespace

// =================================================================================================
// One pass
// =================================================================================================

namespace {

void drop_incoming(Vesk_Plugin *plugin, int64_t index) {
    Vesk_Plugin_Data data = data_list_take(plugin->incoming, index);
    plugin->incoming_bytes -= data.count;
    vesk_plugin_free(plugin, data.bytes);
}

// Room for a new unfinished message of `total` bytes: the oldest give way.
void make_room(Vesk_Plugin *plugin, int64_t total) {
    char why[128];
    while (plugin->incoming.count >= VESK_PLUGIN_MAX_INCOMING_COUNT) {
        snprintf(why, sizeof(why), "%lld unfinished messages are held, the most there may be", (long long)plugin->incoming.count);
        drop_unfinished(plugin, 0, why, true);
    }
    while (plugin->incoming.count > 0 && total > VESK_PLUGIN_MAX_INCOMING_BYTES - plugin->incoming_bytes) {
        snprintf(why, sizeof(why), "unfinished messages hold %lld bytes, and a new one needs %lld of the %lld there may be",
                 (long long)plugin->incoming_bytes, (long long)total, (long long)VESK_PLUGIN_MAX_INCOMING_BYTES);
        drop_unfinished(plugin, 0, why, true);
    }
}

// One ring message taken as a chunk: checked, then copied into its message's buffer.
void receive_chunk(Vesk_Plugin *plugin, const Read_Message &message, double now) {
    int64_t length = message.user_read_bytes;
    if (length < (int64_t)sizeof(Vesk_Plugin_Msg_Header)) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Dropped a plug-in chunk of %lld bytes: shorter than its header", (long long)length);
        return;
    }
    // Read once: the other process may change the ring under us.
    Vesk_Plugin_Msg_Header header;
    memcpy(&header, message.user_read_pointer, sizeof(header));
    if (header.num_bytes < 0 || header.num_bytes > VESK_PLUGIN_CHUNK_MAX_BODY_BYTES ||
        header.num_bytes != length - (int64_t)sizeof(header)) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Dropped a plug-in chunk of message %llu: it announces %lld bytes and carries %lld",
                        (unsigned long long)header.id, (long long)header.num_bytes, (long long)(length - (int64_t)sizeof(header)));
        return;
    }
    if (header.total_bytes <= 0 || header.total_bytes > VESK_PLUGIN_MAX_MESSAGE_BYTES || header.type > VESK_PLUGIN_DATA_NOTIFICATION) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Dropped a plug-in chunk of message %llu: type %u, total of %lld bytes",
                        (unsigned long long)header.id, header.type, (long long)header.total_bytes);
        return;
    }
    int64_t index = -1;
    for (int64_t i = 0; i < plugin->incoming.count; i++) {
        if (plugin->incoming.items[i].id == header.id) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        // Not a first chunk: the rest of a message dropped before.
        if (header.id <= plugin->highest_incoming_id) {
            vesk_plugin_log(plugin, VESK_PLUGIN_LOG_DEBUG, "Dropped a chunk of plug-in message %llu, which was dropped before",
                            (unsigned long long)header.id);
            return;
        }
        plugin->highest_incoming_id = header.id;
        make_room(plugin, header.total_bytes);
        Vesk_Plugin_Data data;
        data.id = header.id;
        data.count = header.total_bytes;
        data.type = header.type;
        data.last_chunk_time = now;
        data.bytes = static_cast<uint8_t *>(vesk_plugin_alloc(plugin, header.total_bytes));
        if (!data.bytes || !data_list_append(plugin, plugin->incoming, data)) {
            vesk_plugin_free(plugin, data.bytes);
            vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "No memory for plug-in message %llu of %lld bytes", (unsigned long long)header.id,
                            (long long)header.total_bytes);
            return;
        }
        plugin->incoming_bytes += data.count;
        index = plugin->incoming.count - 1;
    }
    Vesk_Plugin_Data &data = plugin->incoming.items[index];
    if (data.count != header.total_bytes || data.type != header.type || header.num_bytes > data.count - data.cursor) {
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR,
                        "Dropped plug-in message %llu: a chunk of %lld bytes does not fit it (%lld of %lld bytes received)",
                        (unsigned long long)header.id, (long long)header.num_bytes, (long long)data.cursor, (long long)data.count);
        drop_incoming(plugin, index);
        return;
    }
    memcpy(data.bytes + data.cursor, message.user_read_pointer + sizeof(header), (size_t)header.num_bytes);
    data.cursor += header.num_bytes;
    data.last_chunk_time = now;
    vesk_plugin_log(plugin, VESK_PLUGIN_LOG_DEBUG, "Received a chunk of %lld bytes of plug-in message %llu (%lld of %lld bytes)",
                    (long long)header.num_bytes, (unsigned long long)header.id, (long long)data.cursor, (long long)data.count);
}

void replace_workspace_info(Vesk_Plugin *plugin, const Vesk_Plugin_Workspace_Info &info) {
    Vesk_Plugin_Workspace_Info &stored = plugin->workspace_info;
    vesk_plugin_free(plugin, stored.committed_cl_ids.data);
    vesk_plugin_free(plugin, const_cast<char *>(stored.branch_str.data));
    stored = info;
    stored.committed_cl_ids = {};
    stored.branch_str = {};
    int64_t ids_bytes = info.committed_cl_ids.count * (int64_t)sizeof(uint32_t);
    auto *ids = static_cast<uint32_t *>(vesk_plugin_alloc(plugin, ids_bytes));
    auto *branch = static_cast<char *>(vesk_plugin_alloc(plugin, info.branch_str.count));
    if ((ids_bytes && !ids) || (info.branch_str.count && !branch)) {
        vesk_plugin_free(plugin, ids);
        vesk_plugin_free(plugin, branch);
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "No memory to keep the workspace information");
        return;
    }
    if (ids_bytes) memcpy(ids, info.committed_cl_ids.data, (size_t)ids_bytes);
    if (info.branch_str.count) memcpy(branch, info.branch_str.data, (size_t)info.branch_str.count);
    stored.committed_cl_ids = Vesk_Plugin_Array_U32{ids ? info.committed_cl_ids.count : 0, ids};
    stored.branch_str = Vesk_Plugin_String{branch ? info.branch_str.count : 0, branch};
}

void dispatch_request(Vesk_Plugin *plugin, Vesk_Plugin_Data &data) {
    Vesk_Plugin_Request *request = vesk_plugin_deserialize_request(plugin, data.bytes, data.count);
    if (!request) {
        // A request whose id can be read is still answered, so the plug-in does not wait for ever.
        if (data.count >= 9) queue_error_answer(plugin, data.bytes);
        vesk_plugin_free(plugin, data.bytes);
        return;
    }
    vesk_plugin_log(plugin, VESK_PLUGIN_LOG_DEBUG, "Plug-in request %llu of type %u", (unsigned long long)request->id, request->type);
    if (plugin->request_callback.proc) {
        plugin->request_callback.proc(request, plugin->request_callback.data);
        return;
    }
    if (plugin->c_request_callback) plugin->c_request_callback(request);
    vesk_plugin_request_free(plugin, request);
}

void dispatch_response(Vesk_Plugin *plugin, Vesk_Plugin_Data &data) {
    Vesk_Plugin_Response *response = vesk_plugin_deserialize_response_scratch(plugin, data.bytes, data.count);
    if (!response) {
        // An answer that cannot be read still ends the wait of the request it names.
        uint64_t request_id;
        if (data.count < 9) return;
        memcpy(&request_id, data.bytes, sizeof(request_id));
        if (awaited_remove(plugin, request_id)) deliver_error_answer(plugin, request_id, data.bytes[8]);
        return;
    }
    vesk_plugin_log(plugin, VESK_PLUGIN_LOG_DEBUG, "Plug-in response to request %llu of type %u", (unsigned long long)response->request_id,
                    response->type);
    awaited_remove(plugin, response->request_id);
    if (plugin->c_response_callback) plugin->c_response_callback(response);
}

void dispatch(Vesk_Plugin *plugin, Vesk_Plugin_Data data) {
    switch (data.type) {
    case VESK_PLUGIN_DATA_REQUEST:
        dispatch_request(plugin, data);
        return;
    case VESK_PLUGIN_DATA_RESPONSE: dispatch_response(plugin, data); break;
    case VESK_PLUGIN_DATA_NOTIFICATION: {
        Vesk_Plugin_Notification *notification = vesk_plugin_deserialize_notification_scratch(plugin, data.bytes, data.count);
        if (!notification) break;
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_DEBUG, "Plug-in notification %llu of type %u", (unsigned long long)notification->id,
                        notification->type);
        if (notification->type == VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO) {
            replace_workspace_info(plugin, notification->content.workspace_info);
        }
        if (plugin->notification_callback.proc) {
            plugin->notification_callback.proc(notification, plugin->notification_callback.data);
        } else if (plugin->c_notification_callback) {
            plugin->c_notification_callback(notification);
        }
        break;
    }
    default:
        break;
    }
    vesk_plugin_free(plugin, data.bytes);
}

void dispatch_complete(Vesk_Plugin *plugin) {
    int64_t i = 0;
    while (i < plugin->incoming.count) {
        if (plugin->incoming.items[i].cursor != plugin->incoming.items[i].count) {
            i++;
            continue;
        }
        Vesk_Plugin_Data data = data_list_take(plugin->incoming, i);
        plugin->incoming_bytes -= data.count;
        dispatch(plugin, data);
    }
}

// The peer has attached to our ring: it has dealt with what its previous peer left, and what we
// write now reaches it.
bool may_send(const Vesk_Plugin *plugin) {
    return plugin->shm_writer.header && shm_attach_mark_load(plugin->shm_reader) == SHM_OS_SPECIFIC_MAGIC;
}

void send_chunks(Vesk_Plugin *plugin) {
    int64_t i = 0;
    while (i < plugin->outgoing.count) {
        Vesk_Plugin_Data &data = plugin->outgoing.items[i];
        if (data.id == 0) data.id = ++plugin->last_id;
        int64_t n = data.count - data.cursor;
        if (n > VESK_PLUGIN_CHUNK_MAX_BODY_BYTES) n = VESK_PLUGIN_CHUNK_MAX_BODY_BYTES;
        Reserved_Message reserved;
        if (!writer_reserve_message(plugin->shm_writer, n + (int64_t)sizeof(Vesk_Plugin_Msg_Header), reserved)) {
            i++;
            continue;
        }
        Vesk_Plugin_Msg_Header header;
        memset(&header, 0, sizeof(header));
        header.id = data.id;
        header.total_bytes = data.count;
        header.num_bytes = n;
        header.type = data.type;
        memcpy(reserved.user_write_pointer, &header, sizeof(header));
        memcpy(reserved.user_write_pointer + sizeof(header), data.bytes + data.cursor, (size_t)n);
        writer_commit_message(plugin->shm_writer, reserved);
        data.cursor += n;
        if (data.cursor == data.count) {
            Vesk_Plugin_Data sent = data_list_take(plugin->outgoing, i);
            plugin->outgoing_bytes -= sent.count;
            if (sent.type == VESK_PLUGIN_DATA_REQUEST && sent.count >= 9) {
                uint64_t request_id;
                memcpy(&request_id, sent.bytes, sizeof(request_id));
                awaited_add(plugin, request_id, sent.bytes[8]);
            }
            vesk_plugin_free(plugin, sent.bytes);
        } else {
            i++;
        }
    }
    // The plug-in reads again: what was given up meanwhile is said now.
    if (plugin->outgoing.count == 0) say_given_up(plugin);
}

}  // namespace

bool vesk_plugin_update(Vesk_Plugin *plugin) {
    double now = plugin_clock();
    hold_ages(plugin, now);
    plugin->last_pass_time = now;
    if (!vesk_plugin_keep_open(plugin)) return false;
    bool worked = watch_peer(plugin);
    bool got_message, error;
    Read_Message message;
    reader_poll_for_message(plugin->shm_reader, got_message, error, message, ring_logger(plugin));
    if (error) {
        // The ring holds garbage where a message must be: start a fresh one.
        vesk_plugin_log(plugin, VESK_PLUGIN_LOG_ERROR, "Fatal error reading from shared memory");
        remake_read_ring(plugin, "the ring it came on was malformed and is made anew");
        return true;
    }
    if (got_message) {
        worked = true;
        receive_chunk(plugin, message, now);
        reader_done_with_message(message);
    }
    if (plugin->incoming.count > 0) {
        worked = true;
        dispatch_complete(plugin);
        expire_unfinished(plugin, now);
    }
    if (plugin->outgoing.count > 0) {
        worked = true;
        if (may_send(plugin)) send_chunks(plugin);
    }
    return worked;
}
