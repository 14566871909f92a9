/* The plug-in library as a C program sees it: only Vesk_Plugin.h and libvesk_plugin.so (and the
 * tests' header-only time factor, Test_Time.h, for its waits). The process opens the plug-in's end
 * of a workspace's channel and forks a child that opens the client's end. The plug-in sends a PING,
 * a 200,000-byte request and two requests queued together; the child checks the chunks they came
 * in and answers each, then sends a WORKSPACE_INFO. The plug-in checks the answers' ids, the
 * workspace information and the temporary paths built from it, and the conversion helpers. Every
 * allocation goes through counting callbacks: after deinit none is left. Exit status 0 when every
 * check holds. */
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Test_Time.h"
#include "Vesk_Plugin.h"

static int failures = 0;

#define CHECK(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            failures++;                                                           \
        }                                                                         \
    } while (0)

static long live_allocations = 0;

static void *count_alloc(int64_t size) {
    live_allocations++;
    return malloc((size_t)size);
}

static void count_free(void *pointer) {
    if (pointer) live_allocations--;
    free(pointer);
}

static void *count_realloc(void *pointer, int64_t new_size, int64_t old_size) {
    (void)old_size;
    if (!pointer) live_allocations++;
    return realloc(pointer, (size_t)new_size);
}

/* Chunk sizes the receiving end logged, in order. */
static long long chunk_sizes[64];
static int chunk_count = 0;

static void logger(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    char line[1100];
    int n = message.count < 1000 ? (int)message.count : 1000;
    memcpy(line, message.data, (size_t)n);
    line[n] = 0;
    long long size, id, at, total;
    if (level == VESK_PLUGIN_LOG_DEBUG &&
        sscanf(line, "Received a chunk of %lld bytes of plug-in message %lld (%lld of %lld bytes)", &size, &id, &at, &total) == 4) {
        if (chunk_count < 64) chunk_sizes[chunk_count++] = size;
        return;
    }
    if (level >= VESK_PLUGIN_LOG_WARN) fprintf(stderr, "[%d] %s\n", (int)getpid(), line);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static Vesk_Plugin_String text(const char *s) {
    Vesk_Plugin_String r;
    r.count = (int64_t)strlen(s);
    r.data = s;
    return r;
}

static int same(Vesk_Plugin_String s, const char *expected) {
    return s.count == (int64_t)strlen(expected) && memcmp(s.data, expected, (size_t)s.count) == 0;
}

/* ================================================================================================
 * The client's end, in the child
 * ================================================================================================ */

static Vesk_Plugin *host;
static int requests_seen = 0;
static volatile sig_atomic_t stop_host = 0;

static void on_term(int signal_number) {
    (void)signal_number;
    stop_host = 1;
}

static void host_request(Vesk_Plugin_Request *request) {
    requests_seen++;
    Vesk_Plugin_Response response;
    memset(&response, 0, sizeof(response));
    response.request_id = request->id;
    response.type = request->type;
    if (request->type == VESK_PLUGIN_REQUEST_PING) {
        response.content.ping.process_id = getpid();
        chunk_count = 0;
    } else if (request->type == VESK_PLUGIN_REQUEST_FILE_STATE) {
        /* The 200,000-byte request: its chunks are the ones logged so far. */
        CHECK(request->content.file_state.relative_paths.count == 1);
        CHECK(request->content.file_state.relative_paths.data[0].count == 200000 - 56 - 8);
        CHECK(chunk_count == 4 && chunk_sizes[0] == 65231 && chunk_sizes[1] == 65231 && chunk_sizes[2] == 65231 &&
              chunk_sizes[3] == 4307);
        chunk_count = 0;
    } else if (request->type == VESK_PLUGIN_REQUEST_FILE_HISTORY || request->type == VESK_PLUGIN_REQUEST_WS_CL_CREATE) {
        /* The two queued together came interleaved, one chunk of each in turn: 100,000 bytes as
         * 65,231 + 34,769, 150,000 as 65,231 + 65,231 + 19,538. */
        if (requests_seen == 4) {
            CHECK(chunk_count == 5 && chunk_sizes[0] == 65231 && chunk_sizes[1] == 65231 && chunk_sizes[2] == 34769 &&
                  chunk_sizes[3] == 65231 && chunk_sizes[4] == 19538);
        }
    }
    vesk_plugin_c_send_response(host, &response);
    if (requests_seen == 4) {
        static uint32_t committed[2] = {5, 7};
        Vesk_Plugin_Notification info;
        memset(&info, 0, sizeof(info));
        info.type = VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO;
        info.content.workspace_info.project_id = 2;
        info.content.workspace_info.branch_id = 3;
        info.content.workspace_info.committed_cl_ids.count = 2;
        info.content.workspace_info.committed_cl_ids.data = committed;
        info.content.workspace_info.branch_str = text("dev");
        CHECK(vesk_plugin_c_send_notification(host, &info));
    }
}

static int run_host(const char *workspace) {
    /* What the parent had allocated before the fork is the parent's to free. */
    live_allocations = 0;
    signal(SIGTERM, on_term);
    host = vesk_plugin_c_init_host(workspace, count_alloc, count_free, count_realloc, logger, host_request, NULL);
    CHECK(host != NULL);
    double deadline = now() + vesk_test_seconds(60);
    while (!stop_host && now() < deadline) {
        vesk_plugin_c_update(host);
        sched_yield();
    }
    CHECK(requests_seen == 4);
    vesk_plugin_c_deinit(host);
    CHECK(live_allocations == 0);
    return failures == 0 ? 0 : 1;
}

/* ================================================================================================
 * The plug-in's end
 * ================================================================================================ */

static uint64_t answered[8];
static int answered_count = 0;
static int64_t ping_process_id = 0;
static int workspace_infos = 0;

static void on_response(Vesk_Plugin_Response *response) {
    if (answered_count < 8) answered[answered_count++] = response->request_id;
    if (response->type == VESK_PLUGIN_REQUEST_PING) ping_process_id = response->content.ping.process_id;
    CHECK(!response->error);
}

static void on_notification(Vesk_Plugin_Notification *notification) {
    if (notification->type == VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO) workspace_infos++;
}

static char *filled(size_t length, char c) {
    char *s = malloc(length + 1);
    memset(s, c, length);
    s[length] = 0;
    return s;
}

static void check_conversions(Vesk_Plugin *plugin, const char *workspace) {
    Vesk_Plugin_String s = vesk_plugin_c_string_talloc(plugin, "a\r\nb\rc");
    CHECK(s.count == 5 && memcmp(s.data, "a\nb\rc", 5) == 0);
    CHECK(vesk_plugin_c_string_talloc(plugin, NULL).count == 0);

    Vesk_Plugin_Array_String array = vesk_plugin_c_array_string_talloc(plugin, 3);
    CHECK(array.count == 3);
    /* Entries never set are empty strings. */
    CHECK(vesk_plugin_c_array_string_get(&array, 2).count == 0 && vesk_plugin_c_array_string_get(&array, 2).data == NULL);
    vesk_plugin_c_array_string_set(&array, 1, text("x"));
    vesk_plugin_c_array_string_set(&array, -1, text("y"));
    vesk_plugin_c_array_string_set(&array, 3, text("y"));
    CHECK(same(vesk_plugin_c_array_string_get(&array, 1), "x"));
    CHECK(vesk_plugin_c_array_string_get(&array, -1).count == 0);
    CHECK(vesk_plugin_c_array_string_get(&array, 3).count == 0);
    Vesk_Plugin_Array_String none = vesk_plugin_c_array_string_talloc(plugin, -4);
    CHECK(none.count == -4 && none.data == NULL);

    /* 2000-01-01 00:00:00.000 UTC: Unix 946,684,800 s plus 14,182,941 s, in femtoseconds. */
    __int128 femto = (__int128)(946684800LL + 14182941LL) * 1000000000000000LL;
    Vesk_Plugin_Time time;
    time.low = (uint64_t)femto;
    time.high = (int64_t)(femto >> 64);
    Vesk_Plugin_Calendar c = vesk_plugin_c_time_to_calendar(plugin, time);
    CHECK(c.year == 2000 && c.month == 1 && c.day == 1 && c.hour == 0 && c.minute == 0 && c.second == 0 && c.millisecond == 0);
    femto += (__int128)((13 * 3600 + 4 * 60 + 5) * 1000LL + 678) * 1000000000000LL;
    time.low = (uint64_t)femto;
    time.high = (int64_t)(femto >> 64);
    c = vesk_plugin_c_time_to_calendar(plugin, time);
    CHECK(c.hour == 13 && c.minute == 4 && c.second == 5 && c.millisecond == 678);

    /* Before any WORKSPACE_INFO: project 0, branch 0. */
    char expected[512];
    Vesk_Plugin_String temp = vesk_plugin_c_get_temp_file_absolute_path_talloc(plugin, text("docs/readme"), 15, 2, 40);
    snprintf(expected, sizeof(expected), "%s.vesk/0/0/temp/readme_[remote][15_2][40]", workspace);
    CHECK(same(temp, expected));
}

static void check_workspace_paths(Vesk_Plugin *plugin, const char *workspace) {
    Vesk_Plugin_Workspace_Info info = vesk_plugin_c_workspace_info(plugin);
    CHECK(info.project_id == 2 && info.branch_id == 3);
    CHECK(info.committed_cl_ids.count == 2 && info.committed_cl_ids.data[0] == 5 && info.committed_cl_ids.data[1] == 7);
    CHECK(same(info.branch_str, "dev"));
    char expected[512];
    snprintf(expected, sizeof(expected), "%s.vesk/2/3/temp/tree_[remote][15_2][40].png", workspace);
    CHECK(same(vesk_plugin_c_get_temp_file_absolute_path_talloc(plugin, text("art/tree.png"), 15, 2, 40), expected));
    snprintf(expected, sizeof(expected), "%s.vesk/2/3/temp/.hidden_[remote][1_1][9]", workspace);
    CHECK(same(vesk_plugin_c_get_temp_file_absolute_path_talloc(plugin, text(".hidden"), 1, 1, 9), expected));
}

/* An answer with error set carries no content, whatever its type: the host's answer to a request
 * of a type it does not know (a newer plug-in's) is read as the bare record, its content zero. */
static void check_error_answer_of_unknown_type(Vesk_Plugin *plugin) {
    uint8_t body[72];
    memset(body, 0xEE, sizeof(body));
    uint64_t id = 8;
    memcpy(body, &id, 8);
    body[8] = 99;
    body[9] = 1;
    Vesk_Plugin_Response *answer = vesk_plugin_deserialize_response_talloc(plugin, body, (int64_t)sizeof(body));
    CHECK(answer != NULL);
    if (answer) {
        CHECK(answer->request_id == 8 && answer->type == 99 && answer->error == 1);
        CHECK(answer->content.file_state.count == 0 && answer->content.file_state.data == NULL);
    }
    body[9] = 0; /* without the error flag there is no telling what it carries */
    CHECK(vesk_plugin_deserialize_response_talloc(plugin, body, (int64_t)sizeof(body)) == NULL);
}

int main(void) {
    vesk_test_time_factor_read(); /* a nonsense factor ends the program before it makes anything */
    char workspace[128];
    snprintf(workspace, sizeof(workspace), "/tmp/vesk-plugin-c-test-%d/", (int)getpid());

    CHECK(!vesk_plugin_c_is_connected(NULL));
    CHECK(vesk_plugin_c_init(workspace, NULL, NULL, count_free, count_realloc, logger, NULL, NULL) == NULL);

    Vesk_Plugin *plugin = vesk_plugin_c_init(workspace, "", count_alloc, count_free, count_realloc, logger, on_response, on_notification);
    CHECK(plugin != NULL);
    if (!plugin) return 1;
    CHECK(!vesk_plugin_c_is_connected(plugin));
    check_conversions(plugin, workspace);
    check_error_answer_of_unknown_type(plugin);

    /* Requests made before the client exists wait, numbered from 1. */
    char *big_path = filled(200000 - 56 - 8, 'p');
    Vesk_Plugin_Array_String one = vesk_plugin_c_array_string_talloc(plugin, 1);
    vesk_plugin_c_array_string_set(&one, 0, text(big_path));
    CHECK(vesk_plugin_c_request_ping(plugin) == 1);
    CHECK(vesk_plugin_c_request_file_state(plugin, one) == 2);
    free(big_path);
    vesk_plugin_c_update(plugin); /* the client is not there yet: nothing leaves */

    pid_t child = fork();
    if (child == 0) _exit(run_host(workspace));

    /* The interleaved pair, queued together once the PING is answered. */
    int pair_queued = 0;
    double deadline = now() + vesk_test_seconds(60);
    while ((answered_count < 4 || workspace_infos < 1) && now() < deadline) {
        vesk_plugin_c_update(plugin);
        if (!pair_queued && answered_count >= 2) {
            char *a = filled(100000 - 56 - 8, 'a');
            char *b = filled(150000 - 56 - 3 - 8, 'b');
            Vesk_Plugin_Array_String first = vesk_plugin_c_array_string_talloc(plugin, 1);
            vesk_plugin_c_array_string_set(&first, 0, text(a));
            Vesk_Plugin_Array_String second = vesk_plugin_c_array_string_talloc(plugin, 1);
            vesk_plugin_c_array_string_set(&second, 0, text(b));
            /* The transfers of the first two took ids 3 and 4 from the same counter. */
            CHECK(vesk_plugin_c_request_file_history(plugin, first) == 5);
            CHECK(vesk_plugin_c_request_ws_cl_create(plugin, text("new"), second) == 6);
            free(a);
            free(b);
            pair_queued = 1;
        }
        sched_yield();
    }
    CHECK(vesk_plugin_c_is_connected(plugin));
    CHECK(answered_count == 4);
    CHECK(answered[0] == 1 && answered[1] == 2 && answered[2] == 5 && answered[3] == 6);
    CHECK(ping_process_id == child);
    CHECK(workspace_infos == 1);
    check_workspace_paths(plugin, workspace);

    kill(child, SIGTERM);
    int status = -1;
    waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    vesk_plugin_c_deinit(plugin);
    CHECK(live_allocations == 0);

    /* An override is the folder as given. */
    Vesk_Plugin *other = vesk_plugin_c_init("/w", "/o/", count_alloc, count_free, count_realloc, logger, NULL, NULL);
    CHECK(same(vesk_plugin_c_get_temp_file_absolute_path_talloc(other, text("art/tree.png"), 15, 2, 40), "/o/tree_[remote][15_2][40].png"));
    vesk_plugin_c_deinit(other);
    CHECK(live_allocations == 0);

    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
