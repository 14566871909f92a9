// The plug-in endpoint in one process, both ends: the names and modes of its shared-memory
// objects, messages that wait for the other end, and the chunks a large body travels in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/Vesk_Plugin_Endpoint.h"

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
    EXPECT_TRUE(has_line("ERROR Failed to connect to write channel /vesk_plugin_"));
    EXPECT_EQ(plugin.plugin.outgoing.count, 1);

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
