// Throughput of the editor plug-in channel against a plain memcpy of the same bytes.
//
// In one process and one thread, so the numbers are the channel's own cost without scheduling:
//   ring 64 B       64-byte payloads written, committed, polled, read and consumed on one ring
//   ring 65,231 B   the same with payloads of one full chunk
//   endpoint 64 B   64-byte message bodies from a plug-in endpoint to a client endpoint: encoded,
//                   chunked, read, decoded and handed to the request callback (one pass each)
//   endpoint 1 MiB  1 MiB bodies, 17 chunks each, the two ends passing in turn
// Each line reports messages per second and MB/s (10^6 bytes of payload or body per second, best
// of the repeats) beside memcpy of the same bytes, measured in the same run, and the ratio.
//
// Usage: vesk_bench_plugin_ring [total MiB per line (default 256)] [repeats (default 3)]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Bench_Helpers.h"
#include "client/Vesk_Plugin_Endpoint.h"

namespace {

struct Result {
    double seconds = 1e30;
    double memcpy_seconds = 1e30;
};

// memcpy of `count` messages of `bytes` each, from one buffer into another, as the channel copies
// each body once into the ring and once out of it.
double time_memcpy(int64_t count, int64_t bytes) {
    std::vector<uint8_t> from((size_t)bytes, 0x5A), middle((size_t)bytes), to((size_t)bytes);
    double start = vesk_bench::now_seconds();
    for (int64_t i = 0; i < count; i++) {
        from[0] = (uint8_t)i;
        memcpy(middle.data(), from.data(), (size_t)bytes);
        memcpy(to.data(), middle.data(), (size_t)bytes);
    }
    double seconds = vesk_bench::now_seconds() - start;
    if (to[0] != (uint8_t)(count - 1)) std::printf("memcpy check failed\n");
    return seconds;
}

double time_ring(int64_t count, int64_t bytes) {
    std::string name = "/vesk_bench_ring_" + std::to_string(getpid());
    Shm_Logger logger;
    Read_Channel reader;
    Write_Channel writer;
    if (!reader_create_channel(name.c_str(), VESK_PLUGIN_RING_DATA_SIZE, reader, logger) || !writer_connect(name.c_str(), writer, logger)) {
        std::printf("ring could not be opened\n");
        return 0;
    }
    std::vector<uint8_t> from((size_t)bytes, 0x5A), to((size_t)bytes);
    double start = vesk_bench::now_seconds();
    for (int64_t i = 0; i < count; i++) {
        Reserved_Message reserved;
        writer_reserve_message(writer, bytes, reserved);
        from[0] = (uint8_t)i;
        memcpy(reserved.user_write_pointer, from.data(), (size_t)bytes);
        writer_commit_message(writer, reserved);
        bool got, error;
        Read_Message read;
        reader_poll_for_message(reader, got, error, read, logger);
        memcpy(to.data(), read.user_read_pointer, (size_t)read.user_read_bytes);
        reader_done_with_message(read);
    }
    double seconds = vesk_bench::now_seconds() - start;
    if (to[0] != (uint8_t)(count - 1)) std::printf("ring check failed\n");
    writer_disconnect(writer);
    reader_release_channel(reader);
    return seconds;
}

int64_t g_received = 0;
int64_t g_received_bytes = 0;

void count_request(Vesk_Plugin_Request *request, void *data) {
    g_received++;
    g_received_bytes += 56 + 8 + request->content.file_state.relative_paths.data[0].count;
    vesk_plugin_request_free(static_cast<Vesk_Plugin *>(data), request);
}

void quiet(Vesk_Plugin_String, Vesk_Plugin_Log_Level) {}

struct Endpoint {
    Vesk_Plugin plugin;
    Endpoint(const std::string &workspace, bool is_c_interface) {
        vesk_plugin_context_set_default(plugin.plugin_context);
        plugin.plugin_context.logger_proc = quiet;
        plugin.is_c_interface = is_c_interface;
        plugin.request_callback = {count_request, &plugin};
        vesk_plugin_init(&plugin, workspace.c_str(), (int64_t)workspace.size());
    }
    ~Endpoint() {
        vesk_plugin_deinit(&plugin);
        vesk_plugin_scratch_release(&plugin);
    }
};

// Bodies of `bytes` (FILE_STATE requests with one path) from the plug-in to the client, at most
// eight in flight.
double time_endpoints(int64_t count, int64_t bytes) {
    std::string workspace = "/tmp/vesk-bench-plugin-" + std::to_string(getpid()) + "/";
    Endpoint plugin(workspace, true);
    Endpoint host(workspace, false);
    std::string path((size_t)(bytes - 56 - 8), 'p');
    Vesk_Plugin_String one = {(int64_t)path.size(), path.c_str()};
    Vesk_Plugin_Request request;
    memset(&request, 0, sizeof(request));
    request.type = VESK_PLUGIN_REQUEST_FILE_STATE;
    request.content.file_state.relative_paths = {1, &one};
    g_received = 0;
    g_received_bytes = 0;
    int64_t sent = 0;
    double start = vesk_bench::now_seconds();
    while (g_received < count) {
        while (sent < count && sent - g_received < 8) {
            request.id = (uint64_t)++sent;
            Vesk_Plugin_Data data;
            vesk_plugin_serialize(&plugin.plugin, request, data);
            vesk_plugin_queue(&plugin.plugin, data);
        }
        vesk_plugin_update(&plugin.plugin);
        // The client reads one ring message per pass: it passes as often as there are chunks.
        for (int i = 0; i < 8; i++) vesk_plugin_update(&host.plugin);
    }
    double seconds = vesk_bench::now_seconds() - start;
    if (g_received_bytes != count * bytes) std::printf("endpoint check failed\n");
    return seconds;
}

void report(const char *what, int64_t count, int64_t bytes, const Result &r) {
    double mb = (double)count * (double)bytes / 1e6;
    std::printf("%-16s %10.0f msg/s %9.1f MB/s   memcpy %9.1f MB/s   ratio %.3f\n", what, (double)count / r.seconds, mb / r.seconds,
                mb / r.memcpy_seconds, r.memcpy_seconds / r.seconds);
}

}  // namespace

int main(int argc, char **argv) {
    int64_t total = vesk_bench::bench_arg(argc, argv, 1, 256) * 1024 * 1024;
    int64_t repeats = vesk_bench::bench_arg(argc, argv, 2, 3);
    struct Line {
        const char *what;
        int64_t bytes;
        double (*run)(int64_t, int64_t);
    };
    const Line lines[] = {
        {"ring 64 B", 64, time_ring},
        {"ring 65,231 B", 65231, time_ring},
        {"endpoint 64 B", 64, time_endpoints},
        {"endpoint 1 MiB", 1024 * 1024, time_endpoints},
    };
    for (const Line &line : lines) {
        // Small messages are many: a sixteenth of the bytes keeps the run short.
        int64_t bytes_total = line.bytes < 1024 ? total / 16 : total;
        int64_t count = std::max<int64_t>(1, bytes_total / line.bytes);
        Result best;
        for (int64_t r = 0; r < repeats; r++) {
            best.seconds = std::min(best.seconds, line.run(count, line.bytes));
            best.memcpy_seconds = std::min(best.memcpy_seconds, time_memcpy(count, line.bytes));
        }
        report(line.what, count, line.bytes, best);
    }
    return 0;
}
