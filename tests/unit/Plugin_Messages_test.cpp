// Plug-in message bodies: the encoded sizes of the examples, round trips that restore every count
// and text, records that would lie misaligned, and bodies whose counts or lengths lie about what
// they carry, each refused with an ERROR without a byte read outside the body (the bodies sit in
// buffers of their exact size, so the address sanitizer sees any overrun).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/Vesk_Plugin_Endpoint.h"

namespace {

// Global because the logger callback receives only a message and a level, with nothing that leads
// back to the test's own objects. Two Codecs alive at once would therefore mix their errors.
std::vector<std::string> g_log;

// Keeps ERROR messages only, so a check that the log is empty says nothing about lower levels. The
// text is copied by its count into a string of its own, which the tests can read after the call
// has returned.
void collect_log(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    if (level == VESK_PLUGIN_LOG_ERROR) g_log.emplace_back(message.data, (size_t)message.count);
}

// An endpoint record used only for its allocator, logger and scratch storage.
struct Codec {
    // Never passed to vesk_plugin_init, so the destructor has only scratch storage to give back.
    Vesk_Plugin plugin;
    // The collector goes in after the defaults, so that setting the defaults cannot replace it.
    // Clearing the shared log here lets each test count errors from zero, whichever test ran
    // before it.
    Codec() {
        vesk_plugin_context_set_default(plugin.plugin_context);
        plugin.plugin_context.logger_proc = collect_log;
        g_log.clear();
    }
    // Records from the scratch decoders must not be used once the Codec is gone.
    ~Codec() { vesk_plugin_scratch_release(&plugin); }

    // Returns the encoded body as a vector and hands the serializer's buffer back to the plug-in's
    // allocator, so callers have nothing to free. The check is EXPECT because the ASSERT macros
    // need a function returning void. Use it only for records that should encode; refusals call
    // the serializer directly.
    template <typename Record>
    std::vector<uint8_t> encode(const Record &record) {
        Vesk_Plugin_Data data;
        EXPECT_TRUE(vesk_plugin_serialize(&plugin, record, data));
        std::vector<uint8_t> bytes(data.bytes, data.bytes + data.count);
        vesk_plugin_free(&plugin, data.bytes);
        return bytes;
    }
};

// Borrows the text without copying it, so the argument must outlive the record; the literals used
// here do. The count leaves out the terminating zero, so str("bc") has count 2.
Vesk_Plugin_String str(const char *text) { return Vesk_Plugin_String{(int64_t)strlen(text), text}; }

// A null pointer is replaced by an empty literal, which is right only with a count of 0. Otherwise
// the view covers count bytes and needs no terminator, as the decoded texts have none between
// them.
std::string_view view(Vesk_Plugin_String s) { return std::string_view(s.data ? s.data : "", (size_t)s.count); }

// Clears the whole record, so anything a test leaves unset is encoded as a zero count, a null
// pointer or a zero number. Suitable only for plain records that memset may overwrite.
template <typename T>
T zeroed() {
    T record;
    memset(&record, 0, sizeof(record));
    return record;
}

// Overwrites eight bytes in the machine's own byte order. Nothing checks the range: offset + 8
// must not exceed the size of the body.
void put_s64(std::vector<uint8_t> &bytes, size_t offset, int64_t value) { memcpy(bytes.data() + offset, &value, 8); }

// The examples' records, built once for the size table and the decoders.
struct Examples {
    // The records built below point into these members instead of copying them, so an Examples
    // object must stay alive until its records have been encoded.
    Vesk_Plugin_String paths_1_2[2] = {str("a"), str("bc")};
    Vesk_Plugin_File_Revision revision = zeroed<Vesk_Plugin_File_Revision>();
    Vesk_Plugin_File_History histories[2] = {};
    uint32_t committed[2] = {5, 7};

    Vesk_Plugin_Request file_state() {
        auto r = zeroed<Vesk_Plugin_Request>();
        r.id = 9;
        r.type = VESK_PLUGIN_REQUEST_FILE_STATE;
        r.content.file_state.relative_paths = {2, paths_1_2};
        return r;
    }
    // Fills the shared members again on each call, with the same values, so repeated calls
    // describe the same message. The first history is left empty on purpose: the decoder has to
    // step over a zero count before it reaches the history that holds a revision.
    Vesk_Plugin_Response file_history() {
        revision.cl_id = 15;
        revision.cl_revision = 2;
        revision.size = 1234;
        revision.time = {77, 1};
        revision.user = str("u");
        revision.cl_comment = str("c");
        revision.branch = str("dev");
        revision.status = VESK_PLUGIN_FILE_STATUS_MOD;
        histories[0].revisions = {0, nullptr};
        histories[1].revisions = {1, &revision};
        auto r = zeroed<Vesk_Plugin_Response>();
        r.request_id = 4;
        r.type = VESK_PLUGIN_REQUEST_FILE_HISTORY;
        r.content.file_history = {2, histories};
        return r;
    }
    Vesk_Plugin_Notification workspace_info() {
        auto n = zeroed<Vesk_Plugin_Notification>();
        n.type = VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO;
        n.content.workspace_info.project_id = 2;
        n.content.workspace_info.branch_id = 3;
        n.content.workspace_info.committed_cl_ids = {2, committed};
        n.content.workspace_info.branch_str = str("dev");
        return n;
    }
};

}  // namespace

TEST(Plugin_Messages, encoded_sizes_of_the_examples) {
    Codec codec;
    Examples ex;
    auto ping = zeroed<Vesk_Plugin_Request>();
    ping.type = VESK_PLUGIN_REQUEST_PING;
    auto dismiss = zeroed<Vesk_Plugin_Notification>();
    dismiss.type = VESK_PLUGIN_NOTIFICATION_DISMISS;
    dismiss.content.dismiss.notification_id = 3;
    auto deleted = zeroed<Vesk_Plugin_Response>();
    deleted.type = VESK_PLUGIN_REQUEST_WS_CL_DELETE;
    auto deleted_error = deleted;
    deleted_error.error = 1;
    auto created = zeroed<Vesk_Plugin_Response>();
    created.type = VESK_PLUGIN_REQUEST_WS_CL_CREATE;

    struct Row {
        const char *what;
        size_t encoded;
        size_t expected;
    };
    // The fixed records take 56 bytes for a request, 64 for a notification and 72 for a response;
    // variable parts follow. FILE_STATE puts an 8-byte length before each path: 56 + 8 + 1 + 8 + 2
    // = 75. WORKSPACE_INFO adds two 4-byte ids and "dev": 64 + 8 + 3 = 75. FILE_HISTORY adds two
    // 8-byte counts, which leaves 93 of its 181 bytes for one revision and its five bytes of text.
    const Row rows[] = {
        {"PING request", codec.encode(ping).size(), 56},
        {"DISMISS notification", codec.encode(dismiss).size(), 64},
        {"WS_CL_DELETE response", codec.encode(deleted).size(), 72},
        {"WS_CL_DELETE response with error", codec.encode(deleted_error).size(), 72},
        {"WS_CL_CREATE response, empty", codec.encode(created).size(), 72},
        {"FILE_STATE request, paths of 1 and 2 bytes", codec.encode(ex.file_state()).size(), 75},
        {"FILE_HISTORY response example", codec.encode(ex.file_history()).size(), 181},
        {"WORKSPACE_INFO, 2 ids and 3 bytes", codec.encode(ex.workspace_info()).size(), 75},
    };
    for (const Row &row : rows) EXPECT_EQ(row.encoded, row.expected) << row.what;
    EXPECT_TRUE(g_log.empty());
}

// Encodes a record of each kind and decodes it again. The request decoder gives the caller a list
// to free, while the other two build their results in scratch storage that the Codec releases.
TEST(Plugin_Messages, decoding_restores_counts_and_texts_in_place) {
    Codec codec;
    Examples ex;

    std::vector<uint8_t> state = codec.encode(ex.file_state());
    Vesk_Plugin_Request *request = vesk_plugin_deserialize_request(&codec.plugin, state.data(), (int64_t)state.size());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->id, 9u);
    auto &paths = request->content.file_state.relative_paths;
    ASSERT_EQ(paths.count, 2);
    EXPECT_EQ(view(paths.data[0]), "a");
    EXPECT_EQ(view(paths.data[1]), "bc");
    // The texts are the buffer's own bytes.
    EXPECT_EQ((const uint8_t *)paths.data[0].data, state.data() + 64);
    // The first text is the single byte at 64 and the next length fills 65 to 72, so the second
    // text begins at 73.
    EXPECT_EQ((const uint8_t *)paths.data[1].data, state.data() + 73);
    // The request owns its list; the buffer is the test's here, so only the list goes.
    vesk_plugin_free(&codec.plugin, paths.data);

    std::vector<uint8_t> history = codec.encode(ex.file_history());
    Vesk_Plugin_Response *response = vesk_plugin_deserialize_response_scratch(&codec.plugin, history.data(), (int64_t)history.size());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->request_id, 4u);
    // A fatal check, because the lines below index the list and would read past it if the count
    // were wrong.
    ASSERT_EQ(response->content.file_history.count, 2);
    EXPECT_EQ(response->content.file_history.data[0].revisions.count, 0);
    ASSERT_EQ(response->content.file_history.data[1].revisions.count, 1);
    const Vesk_Plugin_File_Revision &revision = response->content.file_history.data[1].revisions.data[0];
    EXPECT_EQ(revision.cl_id, 15u);
    EXPECT_EQ(revision.size, 1234);
    EXPECT_EQ(revision.time.low, 77u);
    EXPECT_EQ(revision.time.high, 1);
    EXPECT_EQ(view(revision.user), "u");
    EXPECT_EQ(view(revision.cl_comment), "c");
    EXPECT_EQ(view(revision.branch), "dev");

    std::vector<uint8_t> info = codec.encode(ex.workspace_info());
    Vesk_Plugin_Notification *notification = vesk_plugin_deserialize_notification_scratch(&codec.plugin, info.data(), (int64_t)info.size());
    ASSERT_NE(notification, nullptr);
    ASSERT_EQ(notification->content.workspace_info.committed_cl_ids.count, 2);
    EXPECT_EQ(notification->content.workspace_info.committed_cl_ids.data[1], 7u);
    EXPECT_EQ(view(notification->content.workspace_info.branch_str), "dev");

    // Empty texts and lists add no bytes, so this body is the bare 72-byte record and must still
    // decode to zero counts.
    auto created = zeroed<Vesk_Plugin_Response>();
    created.type = VESK_PLUGIN_REQUEST_WS_CL_CREATE;
    std::vector<uint8_t> empty = codec.encode(created);
    response = vesk_plugin_deserialize_response_scratch(&codec.plugin, empty.data(), (int64_t)empty.size());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->content.ws_cl_create.comment.count, 0);
    EXPECT_EQ(response->content.ws_cl_create.relative_paths.count, 0);
    EXPECT_TRUE(g_log.empty());
}

// Revision records that follow texts of odd lengths lie at addresses an 8-byte record cannot sit
// at; the decoder hands them out from aligned memory (the undefined-behaviour sanitizer checks).
TEST(Plugin_Messages, misaligned_revisions_are_read_from_aligned_copies) {
    Codec codec;
    Vesk_Plugin_File_Revision revisions[2];
    memset(revisions, 0, sizeof(revisions));
    revisions[0].cl_id = 1;
    // This single byte of text lies between the two revisions in the body and pushes the second
    // history's count and revision to odd offsets. With an empty or 8-byte text the second record
    // would stay aligned and the test would prove nothing.
    revisions[0].user = str("x");
    revisions[1].cl_id = 2;
    revisions[1].size = 99;
    revisions[1].branch = str("main");
    Vesk_Plugin_File_History histories[2];
    histories[0].revisions = {1, &revisions[0]};
    histories[1].revisions = {1, &revisions[1]};
    auto r = zeroed<Vesk_Plugin_Response>();
    r.type = VESK_PLUGIN_REQUEST_FILE_HISTORY;
    r.content.file_history = {2, histories};
    std::vector<uint8_t> body = codec.encode(r);
    Vesk_Plugin_Response *decoded = vesk_plugin_deserialize_response_scratch(&codec.plugin, body.data(), (int64_t)body.size());
    ASSERT_NE(decoded, nullptr);
    const Vesk_Plugin_File_Revision &second = decoded->content.file_history.data[1].revisions.data[0];
    // Checks the address handed out, not the one in the body. The values below then show that the
    // aligned copy holds the right record.
    EXPECT_EQ((uintptr_t)&second % alignof(Vesk_Plugin_File_Revision), 0u);
    EXPECT_EQ(second.cl_id, 2u);
    EXPECT_EQ(second.size, 99);
    EXPECT_EQ(view(second.branch), "main");
}

// Valid bodies with one count or length made to lie, or cut short, or grown: every one is dropped
// with an ERROR naming its type and id.
TEST(Plugin_Messages, lying_bodies_are_refused) {
    Codec codec;
    Examples ex;
    auto ws_cl = zeroed<Vesk_Plugin_Ws_Cl>();
    ws_cl.comment = str("c");
    auto list = zeroed<Vesk_Plugin_Response>();
    list.type = VESK_PLUGIN_REQUEST_WS_CL_LIST;
    list.content.ws_cl_list = {1, &ws_cl};
    auto file = zeroed<Vesk_Plugin_File>();
    file.lock_owner = str("bob");
    auto states = zeroed<Vesk_Plugin_Response>();
    states.type = VESK_PLUGIN_REQUEST_FILE_LOCK;
    states.content.file_lock = {1, &file};
    Vesk_PLugin_File_Get wanted = {1, 2, 3};
    auto get = zeroed<Vesk_Plugin_Request>();
    get.type = VESK_PLUGIN_REQUEST_FILE_GET;
    get.content.file_get.files = {1, &wanted};
    auto changed = zeroed<Vesk_Plugin_File_Changed>();
    changed.relative_path = str("p");
    auto files_changed = zeroed<Vesk_Plugin_Notification>();
    files_changed.type = VESK_PLUGIN_NOTIFICATION_FILES_CHANGED;
    files_changed.content.files_changed = {1, &changed};
    auto lock_request = zeroed<Vesk_Plugin_Notification>();
    lock_request.type = VESK_PLUGIN_NOTIFICATION_LOCK_REQUEST;
    lock_request.content.lock_request.relative_path = str("p");
    lock_request.content.lock_request.requester = str("r");
    // An error response encodes even when its type is unknown, as the bare 72-byte record. Its
    // case below adds eight bytes to that, which must be refused.
    auto unknown_error = zeroed<Vesk_Plugin_Response>();
    unknown_error.request_id = 8;
    unknown_error.type = 99;
    unknown_error.error = 1;

    // Selects the decoder, since the three kinds of body have different fixed records and entry
    // points.
    enum Kind { REQUEST, RESPONSE, NOTIFICATION };
    struct Case {
        const char *what;
        Kind kind;
        std::vector<uint8_t> body;
        int64_t offset;  // where the lie goes; -1 for none
        int64_t value;
        int64_t resize;  // the body's new length; -1 to keep it
    };
    // Offsets follow the encoded layout: 16 holds the first count of most bodies, 56 the first
    // path's length in a request, and 72 the start of a response's variable part, so 72 + 32 is a
    // field inside the first changelist. The huge counts aim at size arithmetic: 2^61 entries of 8
    // bytes come to 2^64, which wraps to 0 in 64 bits and would pass a naive bounds check. A new
    // row must make one change to a body that is otherwise valid.
    const Case cases[] = {
        {"path count past the end", REQUEST, codec.encode(ex.file_state()), 16, 1000, -1},
        {"negative path count", REQUEST, codec.encode(ex.file_state()), 16, -1, -1},
        {"path length past the end", REQUEST, codec.encode(ex.file_state()), 56, (int64_t)1 << 62, -1},
        {"negative path length", REQUEST, codec.encode(ex.file_state()), 56, -3, -1},
        {"file list of 2^61 entries", REQUEST, codec.encode(get), 16, (int64_t)1 << 61, -1},
        {"body shorter than its record", REQUEST, codec.encode(ex.file_state()), -1, 0, 40},
        {"bytes after the last part", REQUEST, codec.encode(ex.file_state()), -1, 0, 80},
        {"paths cut short", REQUEST, codec.encode(ex.file_state()), -1, 0, 70},
        {"unknown request type", REQUEST, codec.encode(ex.file_state()), 8, 99, -1},
        {"changelist count of 2^40", RESPONSE, codec.encode(list), 16, (int64_t)1 << 40, -1},
        {"changelist's path count past the end", RESPONSE, codec.encode(list), 72 + 32, 5, -1},
        {"history count of 2^59", RESPONSE, codec.encode(ex.file_history()), 16, (int64_t)1 << 59, -1},
        {"revision count past the end", RESPONSE, codec.encode(ex.file_history()), 80, 3, -1},
        {"negative revision count", RESPONSE, codec.encode(ex.file_history()), 72, -2, -1},
        {"lock owner past the end", RESPONSE, codec.encode(states), 72 + 8, 100, -1},
        {"unknown response type", RESPONSE, codec.encode(states), 8, 77, -1},
        {"error answer of an unknown type with bytes after its record", RESPONSE, codec.encode(unknown_error), -1, 0, 80},
        {"committed ids past the end", NOTIFICATION, codec.encode(ex.workspace_info()), 32, 1000, -1},
        {"changed files past the end", NOTIFICATION, codec.encode(files_changed), 16, 7, -1},
        {"negative requester length", NOTIFICATION, codec.encode(lock_request), 32, -1, -1},
        {"unknown notification type", NOTIFICATION, codec.encode(lock_request), 0, 55, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> lying = c.body;
        if (c.offset >= 0) {
            // Offsets 0 and 8 hold the message type in these cases. Only its first byte is
            // replaced, which is enough for 99, 77 and 55, and the bytes beside it stay as
            // encoded.
            if (c.offset == 0 || c.offset == 8) {
                lying[(size_t)c.offset] = (uint8_t)c.value;
            } else {
                put_s64(lying, (size_t)c.offset, c.value);
            }
        }
        // Cuts or grows the body, filling added bytes with zeros. The 75-byte FILE_STATE body cut
        // to 70 ends inside the second path's length, which spans 65 to 72; grown to 80 it has
        // five bytes that belong to no part.
        if (c.resize >= 0) lying.resize((size_t)c.resize, 0);
        // A heap block of exactly the body's length: one byte read past it is an overrun report.
        std::vector<uint8_t> exact(lying.begin(), lying.end());
        // A vector that has been cut keeps its old capacity, so an overrun in the edited copy
        // could land in spare memory and go unnoticed. That is why the bytes move to a new vector
        // first.
        exact.shrink_to_fit();
        // Cleared for each case, so that the count below belongs to this decode alone.
        g_log.clear();
        bool refused = false;
        switch (c.kind) {
        case REQUEST:
            refused = vesk_plugin_deserialize_request(&codec.plugin, exact.data(), (int64_t)exact.size()) == nullptr;
            break;
        case RESPONSE:
            refused = vesk_plugin_deserialize_response_scratch(&codec.plugin, exact.data(), (int64_t)exact.size()) == nullptr;
            break;
        case NOTIFICATION:
            refused = vesk_plugin_deserialize_notification_scratch(&codec.plugin, exact.data(), (int64_t)exact.size()) == nullptr;
            break;
        }
        EXPECT_TRUE(refused);
        // Exactly one error per refused body, neither silence nor a cascade. The check is fatal
        // because the next line reads the first entry.
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_NE(g_log[0].find("Dropped a"), std::string::npos) << g_log[0];
        // Gives up the scratch storage used by this case, so the cases do not build on one
        // another's leftovers.
        vesk_plugin_scratch_reset(&codec.plugin);
    }
}

// The counts here do not match the single string behind the pointer, so the serializer has to
// reject them before it walks the list: with 2^50 it would run far past that one element.
TEST(Plugin_Messages, unsendable_records_are_refused_before_allocating) {
    Codec codec;
    Vesk_Plugin_String one = str("x");
    auto r = zeroed<Vesk_Plugin_Request>();
    r.type = VESK_PLUGIN_REQUEST_FILE_STATE;
    r.content.file_state.relative_paths = {-1, &one};
    Vesk_Plugin_Data data;
    EXPECT_FALSE(vesk_plugin_serialize(&codec.plugin, r, data));
    r.content.file_state.relative_paths = {(int64_t)1 << 50, &one};
    EXPECT_FALSE(vesk_plugin_serialize(&codec.plugin, r, data));
    // The oversized count is still in place, so this call carries both an unknown type and a bad
    // list, and is expected to log one error all the same.
    r.type = 200;
    EXPECT_FALSE(vesk_plugin_serialize(&codec.plugin, r, data));
    EXPECT_EQ(g_log.size(), 3u);
    // A refusal leaves no buffer behind, so the caller has nothing to free after a false result.
    EXPECT_EQ(data.bytes, nullptr);
}
