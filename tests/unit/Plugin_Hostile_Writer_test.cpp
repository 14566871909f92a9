// The client's end of the plug-in channel against a hostile plug-in process (tests/plugin/
// Plugin_Raw_Writer.cpp, which writes rings and chunks by hand): every malformed chunk or message
// is dropped with an ERROR, requests whose id is readable are answered with `error`, a bad ring
// envelope makes the endpoint re-create its ring, and a PING sent after all that is answered.
// Unfinished messages that block the rest give way, the oldest first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/Vesk_Plugin_Endpoint.h"
#include "Test_Time.h"

extern char **environ;

namespace {

std::vector<std::string> g_errors;

void collect_errors(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    if (level == VESK_PLUGIN_LOG_ERROR) g_errors.emplace_back(message.data, (size_t)message.count);
}

void answer_ping(Vesk_Plugin_Request *request, void *data) {
    auto *plugin = static_cast<Vesk_Plugin *>(data);
    if (request->type == VESK_PLUGIN_REQUEST_PING) {
        Vesk_Plugin_Response response;
        memset(&response, 0, sizeof(response));
        response.request_id = request->id;
        response.type = request->type;
        response.content.ping.process_id = getpid();
        Vesk_Plugin_Data encoded;
        if (vesk_plugin_serialize(plugin, response, encoded)) vesk_plugin_queue(plugin, encoded);
    }
    vesk_plugin_request_free(plugin, request);
}

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int count_errors_with(const std::string &text) {
    int n = 0;
    for (const std::string &e : g_errors) n += e.find(text) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace

TEST(Plugin_Hostile_Writer, malformed_input_is_dropped_and_a_later_ping_is_answered) {
    g_errors.clear();
    std::string workspace = "/tmp/vesk-plugin-hostile-" + std::to_string(getpid()) + "/";
    std::string output = "/tmp/vesk-plugin-hostile-" + std::to_string(getpid()) + ".out";

    Vesk_Plugin host;
    vesk_plugin_context_set_default(host.plugin_context);
    host.plugin_context.logger_proc = collect_errors;
    host.request_callback = {answer_ping, &host};
    ASSERT_TRUE(vesk_plugin_init(&host, workspace.c_str(), (int64_t)workspace.size()));
    ASSERT_NE(host.shm_reader.header, nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = VESK_PLUGIN_RAW_WRITER;
    char *argv[] = {program.data(), workspace.data(), nullptr};
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    int status = -1;
    double deadline = seconds_now() + vesk_test::scaled_seconds(60);
    while (seconds_now() < deadline) {
        vesk_plugin_update(&host);
        if (waitpid(child, &status, WNOHANG) == child) break;
        sched_yield();
    }
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the raw writer did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(output);
    std::stringstream answers;
    answers << in.rdbuf();
    unlink(output.c_str());
    // The four malformed requests with readable ids, answered as errors (the bare 72-byte record,
    // also for the type no one knows), then the PING.
    EXPECT_EQ(answers.str(), "answer 5 20 1 72\nanswer 6 20 1 72\nanswer 7 27 1 72\nanswer 8 99 1 72\nanswer 77 1 0 72\n");

    EXPECT_EQ(count_errors_with("Dropped a plug-in chunk of 31 bytes: shorter than its header"), 1);
    EXPECT_EQ(count_errors_with("Dropped a plug-in chunk of message 100: it announces 10 bytes and carries 20"), 1);
    EXPECT_EQ(count_errors_with("Dropped a plug-in chunk of message 101: it announces -5 bytes and carries 0"), 1);
    EXPECT_EQ(count_errors_with("Dropped a plug-in chunk of message 102: type 0, total of 1099511627776 bytes"), 1);
    EXPECT_EQ(count_errors_with("Dropped plug-in message 103: a chunk of 70 bytes does not fit it"), 1);
    EXPECT_EQ(count_errors_with("Dropped a malformed plug-in request of type 20, id 5"), 1);
    EXPECT_EQ(count_errors_with("Dropped a malformed plug-in request of type 20, id 6"), 1);
    EXPECT_EQ(count_errors_with("Dropped a malformed plug-in request of type 27, id 7"), 1);
    EXPECT_EQ(count_errors_with("Dropped a malformed plug-in request of type 99, id 8"), 1);
    EXPECT_EQ(count_errors_with("Dropped a plug-in chunk of message 108: type 7"), 1);
    EXPECT_EQ(count_errors_with("Invalid magic number 0x1122334455667788"), 1);
    EXPECT_EQ(count_errors_with("Fatal error reading from shared memory"), 1);
    EXPECT_EQ(g_errors.size(), 12u);
    vesk_plugin_deinit(&host);
    vesk_plugin_scratch_release(&host);
}
