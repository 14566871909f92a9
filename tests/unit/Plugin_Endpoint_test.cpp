// The plug-in endpoint in one process, both ends: the names and modes of its shared-memory
// objects, messages that wait for the other end, the chunks a large body travels in, and the
// bound on answers the plug-in does not read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/Vesk_Plugin_Endpoint.h"
#include "Test_Time.h"

namespace {

std::vector<std::string> g_lines;

void collect_line(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    static const char *const tags[] = {"DEBUG ", "INFO ", "WARN ", "ERROR "};
    g_lines.push_back(std::string(tags[level & 3]) + std::string(message.data, (size_t)message.count));
}

std::vector<Vesk_Plugin_Request> g_requests;

void keep_request(Vesk_Plugin_Request *request, void *data) {
    g_requests.push_back(*request);
    vesk_plugin_request_free(static_cast<Vesk_Plugin *>(data), request);
}

std::vector<Vesk_Plugin_Response> g_responses;

void keep_response(Vesk_Plugin_Response *response) { g_responses.push_back(*response); }

struct Endpoint {
    Vesk_Plugin plugin;
    Endpoint(const std::string &workspace, bool is_c_interface) {
        vesk_plugin_context_set_default(plugin.plugin_context);
        plugin.plugin_context.logger_proc = collect_line;
        plugin.is_c_interface = is_c_interface;
        plugin.request_callback = {keep_request, &plugin};
        EXPECT_TRUE(vesk_plugin_init(&plugin, workspace.c_str(), (int64_t)workspace.size()));
    }
    ~Endpoint() {
        vesk_plugin_deinit(&plugin);
        vesk_plugin_scratch_release(&plugin);
    }
};

std::string test_workspace(const char *what) { return "/tmp/vesk-plugin-endpoint-" + std::to_string(getpid()) + "-" + what + "/"; }

int count_lines(const std::string &text) {
    int n = 0;
    for (const std::string &line : g_lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

bool has_line(const std::string &text) {
    for (const std::string &line : g_lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void queue_paths_request(Vesk_Plugin *plugin, uint64_t id, int64_t body_bytes, std::string &path) {
    path.assign((size_t)(body_bytes - 56 - 8), 'p');
    Vesk_Plugin_String one = {(int64_t)path.size(), path.c_str()};
    Vesk_Plugin_Request request;
    memset(&request, 0, sizeof(request));
    request.id = id;
    request.type = VESK_PLUGIN_REQUEST_FILE_STATE;
    request.content.file_state.relative_paths = {1, &one};
    Vesk_Plugin_Data data;
    ASSERT_TRUE(vesk_plugin_serialize(plugin, request, data));
    ASSERT_EQ(data.count, body_bytes);
    ASSERT_TRUE(vesk_plugin_queue(plugin, data));
}

// Body sizes of the chunks the host received, in order, as its DEBUG lines report them.
std::vector<long long> received_chunks() {
    std::vector<long long> sizes;
    for (const std::string &line : g_lines) {
        long long size, id, at, total;
        if (sscanf(line.c_str(), "DEBUG Received a chunk of %lld bytes of plug-in message %lld (%lld of %lld bytes)", &size, &id, &at,
                   &total) == 4) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

}  // namespace

TEST(Plugin_Endpoint, objects_are_private_and_named_by_user_and_workspace_hash) {
    g_lines.clear();
    std::string workspace = test_workspace("names");
    char host_reads[64], plugin_reads[64];
    ASSERT_TRUE(vesk_plugin_ring_names(workspace.c_str(), (int64_t)workspace.size(), host_reads, plugin_reads));
    // The same workspace however its path is spelled.
    std::string spelled = "/tmp//vesk-plugin-endpoint-" + std::to_string(getpid()) + "-names";
    char host_again[64], plugin_again[64];
    ASSERT_TRUE(vesk_plugin_ring_names(spelled.c_str(), (int64_t)spelled.size(), host_again, plugin_again));
    EXPECT_STREQ(host_reads, host_again);
    EXPECT_STREQ(plugin_reads, plugin_again);

    std::string uid = std::to_string(geteuid());
    EXPECT_EQ(std::string(host_reads).rfind("/vesk_plugin_" + uid + "_", 0), 0u);
    EXPECT_EQ(std::string(plugin_reads).rfind("/vesk_plugin_c_" + uid + "_", 0), 0u);
    EXPECT_EQ(strlen(host_reads), strlen("/vesk_plugin_") + uid.size() + 1 + 16);
    {
        Endpoint plugin(workspace, true);
        Endpoint host(workspace, false);
        for (const char *name : {host_reads, plugin_reads}) {
            struct stat info;
            ASSERT_EQ(stat((std::string("/dev/shm") + name).c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
            EXPECT_EQ(info.st_uid, geteuid());
            EXPECT_EQ(info.st_size, 256 + VESK_PLUGIN_RING_DATA_SIZE);
        }
    }
    // Each reader removed its object when it ended.
    EXPECT_NE(access((std::string("/dev/shm") + host_reads).c_str(), F_OK), 0);
    EXPECT_NE(access((std::string("/dev/shm") + plugin_reads).c_str(), F_OK), 0);
}

TEST(Plugin_Endpoint, a_message_waits_for_the_other_end_then_arrives_in_chunks) {
    g_lines.clear();
    g_requests.clear();
    std::string workspace = test_workspace("chunks");
    Endpoint plugin(workspace, true);
    std::string big;
    queue_paths_request(&plugin.plugin, 1, 200000, big);
    EXPECT_TRUE(vesk_plugin_update(&plugin.plugin));
    EXPECT_TRUE(vesk_plugin_update(&plugin.plugin));
    EXPECT_EQ(plugin.plugin.outgoing.count, 1);
    // The client not being there is said once, and is no error.
    EXPECT_EQ(count_lines("INFO The Vesk client has not opened this workspace (its channel /vesk_plugin_"), 1);
    EXPECT_EQ(count_lines("ERROR "), 0);

    Endpoint host(workspace, false);
    g_lines.clear();
    for (int pass = 0; pass < 20 && g_requests.empty(); pass++) {
        vesk_plugin_update(&plugin.plugin);
        vesk_plugin_update(&host.plugin);
    }
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].id, 1u);
    EXPECT_TRUE(has_line("INFO Connected to write channel /vesk_plugin_"));
    EXPECT_EQ(received_chunks(), (std::vector<long long>{65231, 65231, 65231, 4307}));

    // Two messages queued together leave one chunk each per pass and both arrive.
    g_lines.clear();
    g_requests.clear();
    std::string first, second;
    queue_paths_request(&plugin.plugin, 2, 100000, first);
    queue_paths_request(&plugin.plugin, 3, 70000, second);
    for (int pass = 0; pass < 20 && g_requests.size() < 2; pass++) {
        vesk_plugin_update(&plugin.plugin);
        vesk_plugin_update(&host.plugin);
        vesk_plugin_update(&host.plugin);
    }
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(g_requests[0].id + g_requests[1].id, 5u);
    EXPECT_EQ(received_chunks(), (std::vector<long long>{65231, 65231, 34769, 4769}));
    // Nothing left to do: the pass says so.
    EXPECT_FALSE(vesk_plugin_update(&host.plugin));
    EXPECT_FALSE(vesk_plugin_update(&plugin.plugin));
}

namespace {

// A chunk written by hand on the plug-in's ring to the client: a message of `total` bytes whose
// body starts with `body`.
void write_chunk(Vesk_Plugin &from, uint64_t id, int64_t total, const std::vector<uint8_t> &body) {
    Reserved_Message reserved;
    ASSERT_TRUE(writer_reserve_message(from.shm_writer, (int64_t)(sizeof(Vesk_Plugin_Msg_Header) + body.size()), reserved));
    Vesk_Plugin_Msg_Header header;
    memset(&header, 0, sizeof(header));
    header.id = id;
    header.total_bytes = total;
    header.num_bytes = (int64_t)body.size();
    header.type = VESK_PLUGIN_DATA_REQUEST;
    memcpy(reserved.user_write_pointer, &header, sizeof(header));
    memcpy(reserved.user_write_pointer + sizeof(header), body.data(), body.size());
    ASSERT_TRUE(writer_commit_message(from.shm_writer, reserved));
}

// The first `length` bytes of a FILE_STATE request with id `request_id` and one path of
// `path_bytes` bytes (56 + 8 + path_bytes in all).
std::vector<uint8_t> file_state_body(uint64_t request_id, int64_t path_bytes, size_t length) {
    std::vector<uint8_t> body((size_t)(56 + 8 + path_bytes), 'p');
    memset(body.data(), 0, 64);
    memcpy(body.data(), &request_id, 8);
    body[8] = VESK_PLUGIN_REQUEST_FILE_STATE;
    int64_t one = 1;
    memcpy(body.data() + 16, &one, 8);
    memcpy(body.data() + 56, &path_bytes, 8);
    body.resize(length);
    return body;
}

double clock_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Passes both ends until `done` holds or 10 s (of a quiet machine) have gone by.
bool pass_until(Endpoint &plugin, Endpoint &host, const std::function<bool()> &done) {
    double deadline = clock_seconds() + vesk_test::scaled_seconds(10);
    while (!done()) {
        if (clock_seconds() > deadline) return false;
        vesk_plugin_update(&plugin.plugin);
        vesk_plugin_update(&host.plugin);
    }
    return true;
}

}  // namespace

// A message whose chunks stop coming is dropped once it has waited long enough, with a WARN naming
// it, and its request is answered with `error`; time in which the client did not pass its end
// (it was busy) does not count.
TEST(Plugin_Endpoint, an_unfinished_message_gives_way_after_waiting_and_its_request_is_answered) {
    g_lines.clear();
    g_requests.clear();
    g_responses.clear();
    std::string workspace = test_workspace("age");
    Endpoint host(workspace, false);
    Endpoint plugin(workspace, true);
    plugin.plugin.c_response_callback = keep_response;
    host.plugin.incoming_max_age = 0.5;
    // Attached both ways: each end writes once the other has attached to its ring.
    ASSERT_TRUE(pass_until(plugin, host, [&] { return vesk_plugin_is_connected(&plugin.plugin) && vesk_plugin_is_connected(&host.plugin); }));

    // The client is busy for longer than the wait between two chunks: the message is kept.
    std::vector<uint8_t> whole = file_state_body(9, 2000, 2064);
    write_chunk(plugin.plugin, 50, 2064, std::vector<uint8_t>(whole.begin(), whole.begin() + 1000));
    vesk_plugin_update(&host.plugin);
    ASSERT_EQ(host.plugin.incoming.count, 1);
    timespec pause = {1, 200000000};
    nanosleep(&pause, nullptr);
    vesk_plugin_update(&host.plugin);
    EXPECT_EQ(host.plugin.incoming.count, 1);
    write_chunk(plugin.plugin, 50, 2064, std::vector<uint8_t>(whole.begin() + 1000, whole.end()));
    ASSERT_TRUE(pass_until(plugin, host, [&] { return g_requests.size() == 1; }));
    EXPECT_EQ(g_requests[0].id, 9u);

    // One whose plug-in stops sending while the client passes is dropped and answered.
    write_chunk(plugin.plugin, 51, 2064, file_state_body(12, 2000, 1000));
    ASSERT_TRUE(pass_until(plugin, host, [&] { return !g_responses.empty(); }));
    EXPECT_EQ(g_responses[0].request_id, 12u);
    EXPECT_EQ(g_responses[0].type, VESK_PLUGIN_REQUEST_FILE_STATE);
    EXPECT_EQ(g_responses[0].error, 1);
    EXPECT_EQ(count_lines("WARN Dropped unfinished plug-in message 51 (1000 of 2064 bytes received): no chunk of it came for 0.5 seconds"), 1);
    EXPECT_EQ(count_lines("WARN Dropped unfinished plug-in message 50"), 0);
    EXPECT_EQ(host.plugin.incoming.count, 0);
    // Its late chunk is known as the rest of a dropped message, not taken for a new one.
    write_chunk(plugin.plugin, 51, 2064, std::vector<uint8_t>(1064, 'p'));
    vesk_plugin_update(&host.plugin);
    EXPECT_EQ(host.plugin.incoming.count, 0);
    EXPECT_EQ(count_lines("ERROR "), 0);
}

namespace {

// Queues on `host` an answer to request `request_id`: a PING's, or with `files` zeroed file states.
void queue_answer(Vesk_Plugin *host, uint64_t request_id, int64_t files) {
    std::vector<Vesk_Plugin_File> states((size_t)files);
    if (files) memset(static_cast<void *>(states.data()), 0, states.size() * sizeof(Vesk_Plugin_File));
    Vesk_Plugin_Response response;
    memset(&response, 0, sizeof(response));
    response.request_id = request_id;
    response.type = files ? VESK_PLUGIN_REQUEST_FILE_STATE : VESK_PLUGIN_REQUEST_PING;
    if (files) response.content.file_state = {files, states.data()};
    Vesk_Plugin_Data data;
    ASSERT_TRUE(vesk_plugin_serialize(host, response, data));
    ASSERT_TRUE(vesk_plugin_queue(host, data));
}

uint64_t request_id_of(const Vesk_Plugin_Data &data) {
    uint64_t id = 0;
    memcpy(&id, data.bytes, sizeof(id));
    return id;
}

}  // namespace

// Answers a plug-in does not read wait on the host within a bound: past it the oldest that has no
// chunk in the ring yet gives way (one under way is kept whole), and once the plug-in has read
// everything one WARN says how many went.
TEST(Plugin_Endpoint, answers_the_plugin_does_not_read_give_way_oldest_first_and_are_counted_once) {
    g_lines.clear();
    g_responses.clear();
    std::string workspace = test_workspace("unread");
    Endpoint host(workspace, false);
    Endpoint plugin(workspace, true);
    plugin.plugin.c_response_callback = keep_response;
    ASSERT_TRUE(pass_until(plugin, host, [&] { return vesk_plugin_is_connected(&plugin.plugin) && vesk_plugin_is_connected(&host.plugin); }));

    // A large answer whose first chunk is in the ring, then more answers than the bound allows.
    queue_answer(&host.plugin, 5000, 4000);
    vesk_plugin_update(&host.plugin);
    ASSERT_EQ(host.plugin.outgoing.count, 1);
    ASSERT_GT(host.plugin.outgoing.items[0].cursor, 0);
    const int64_t pings = VESK_PLUGIN_MAX_OUTGOING_COUNT + 10;
    for (int64_t id = 1; id <= pings; id++) queue_answer(&host.plugin, (uint64_t)id, 0);
    ASSERT_EQ(host.plugin.outgoing.count, VESK_PLUGIN_MAX_OUTGOING_COUNT);
    EXPECT_EQ(request_id_of(host.plugin.outgoing.items[0]), 5000u);
    EXPECT_EQ(request_id_of(host.plugin.outgoing.items[1]), 12u);
    EXPECT_EQ(request_id_of(host.plugin.outgoing.items[VESK_PLUGIN_MAX_OUTGOING_COUNT - 1]), (uint64_t)pings);
    EXPECT_EQ(count_lines("WARN "), 0);

    ASSERT_TRUE(pass_until(plugin, host, [&] { return g_responses.size() == (size_t)VESK_PLUGIN_MAX_OUTGOING_COUNT; }));
    std::vector<uint64_t> got;
    for (const Vesk_Plugin_Response &response : g_responses) got.push_back(response.request_id);
    std::sort(got.begin(), got.end());
    std::vector<uint64_t> kept;
    for (uint64_t id = 12; id <= (uint64_t)pings; id++) kept.push_back(id);
    kept.push_back(5000);
    EXPECT_EQ(got, kept);
    EXPECT_EQ(count_lines("WARN Gave up 11 plug-in messages waiting to be sent on channel /vesk_plugin_c_"), 1);
    EXPECT_EQ(count_lines("WARN "), 1);
    EXPECT_FALSE(vesk_plugin_update(&host.plugin));
    EXPECT_EQ(count_lines("WARN "), 1);
    EXPECT_EQ(count_lines("ERROR "), 0);
}
