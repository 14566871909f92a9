// End-to-end throughput of a real `vesk server` on loopback.
//
// Starts `vesk server` on a temporary folder and a free loopback port, logs in as the first user,
// shelves a mixed corpus (text-like and random files, mid-size and large) through SHELVE_BEGIN,
// SHELVE_RENAMES, SHELVE, UPLOAD_ASSET and SHELVE_END, commits it with COMMIT, then gets and
// downloads every stored stream with GET_BEGIN, GET_UPDATE and DOWNLOAD_ASSETS, checking that each
// transfer arrived with exactly its stored size. Prints:
//   commit MB/s      corpus bytes / (shelve + upload + commit wall time)
//   download MB/s    stored bytes / download wall time (and corpus bytes per second)
//   server CPU s     user + system time of the server process (/proc/<pid>/stat), per phase
//   liblz4 alone     the time liblz4 takes, in this process, to compress the same bytes in
//                    64 KiB blocks at the server's levels (a shelve's first stream at level 9,
//                    the others at level 1), and all at level 1 and all at level 9
//   idle RSS         the server's VmRSS before a connection and with one idle logged-in one
//
// Usage: vesk_bench_server [corpus MiB (default 256)]
#include <lz4hc.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network_Message.h"
#include "server/Vesk_Vault.h"

namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

[[noreturn]] void fail(const std::string &what) {
    fprintf(stderr, "server bench: %s\n", what.c_str());
    exit(1);
}

// ---- The server process -----------------------------------------------------------------------

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double cpu_seconds(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

int64_t rss_kib(pid_t pid) {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

std::string free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&addr, sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, (sockaddr *)&addr, &len);
    int port = ntohs(addr.sin_port);
    close(fd);
    return std::to_string(port);
}

int connect_loopback(const std::string &port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons((uint16_t)std::stoi(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (connect(fd, (sockaddr *)&remote, sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---- A client connection stepped by hand ------------------------------------------------------

struct Client {
    Vesk_Connection *connection = nullptr;
    uint64_t next_request_id = 1;
    Vesk_Auth_Token token;

    bool open(const std::string &port) {
        Vesk_Network &network = vesk_network_get_process_network();
        if (!vesk_network_init(network, "server bench", "", "")) return false;
        int fd = connect_loopback(port);
        if (fd < 0) return false;
        connection = vesk_connection_create();
        Vesk_Socket &socket = connection->socket;
        socket.handle.fd = fd;
        socket.type = Vesk_Socket_Type::SSL;
        socket.host = "127.0.0.1";
        socket.port = port;
        if (mbedtls_net_set_nonblock(&socket.handle) != 0) return false;
        vesk_network_allocate_buffers(socket);
        mbedtls_ssl_init(&socket.ssl);
        if (mbedtls_ssl_setup(&socket.ssl, &network.ssl_config) != 0) return false;
        mbedtls_ssl_set_hostname(&socket.ssl, "Vesk Client");
        mbedtls_ssl_set_bio(&socket.ssl, &socket.handle, vesk_network_bio_send, vesk_network_bio_recv, nullptr);
        connection->state = Vesk_Connection_State::CONNECTING;
        double deadline = now() + 30;
        while (connection->state == Vesk_Connection_State::CONNECTING && now() < deadline) {
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return connection->state == Vesk_Connection_State::AUTHENTICATING;
    }

    void step() {
        bool idle = false, ssl_error = false;
        vesk_connection_update(*connection, idle, ssl_error);
    }

    void send(Vesk_Command_Request &request) {
        request.id = next_request_id++;
        request.time_created = 1;
        if (request.type != Vesk_Command_Type::LOGIN_START && request.type != Vesk_Command_Type::LOGIN)
            request.auth_token = token;
        double deadline = now() + 60;
        while (!vesk_connection_can_push_request(*connection)) {
            step();
            if (now() > deadline) fail("cannot send a request");
        }
        if (!vesk_connection_push_request(*connection, request)) fail("request refused by the connection");
    }

    Vesk_Command_Response receive() {
        double deadline = now() + 120;
        while (now() < deadline) {
            step();
            Vesk_Network_Message message;
            if (vesk_network_message_deserialize(0, connection->socket.incoming_buffer,
                                                 connection->socket.continuous_buffer, message) !=
                Vesk_Message_Deserialize_Result::DESERIALIZED) {
                if (connection->state == Vesk_Connection_State::DISCONNECTED) fail("disconnected");
                continue;
            }
            if (message.type != Vesk_Network_Message_Type::RESPONSE) continue;
            if (connection->requests.count > 0) queue_pop(connection->requests);
            return std::move(message.response);
        }
        fail("no response in time");
    }

    Vesk_Command_Response call(Vesk_Command_Request request, const char *what) {
        send(request);
        Vesk_Command_Response response = receive();
        if (response.error != Vesk_Command_Error::NONE) fail(std::string(what) + " failed with error " +
                                                             std::to_string((int)response.error));
        return response;
    }

    void login() {
        const Vesk_Auth_Hash password = {0x1111, 0x2222, 0x3333, 0x4444};
        Vesk_Command_Request start;
        start.type = Vesk_Command_Type::LOGIN_START;
        start.data.login_start.email = "bench@example.com";
        start.data.login_start.machine_id = 42;
        start.data.login_start.app_version = {0, 12, 1, 0};
        call(std::move(start), "LOGIN_START");
        Vesk_Command_Request login;
        login.type = Vesk_Command_Type::LOGIN;
        login.data.login.machine_id = 42;
        login.data.login.hash = password;
        login.data.login.is_hash_password = true;
        login.data.login.full_cl_id = {1, 1, 0};
        Vesk_Command_Response response = call(std::move(login), "LOGIN");
        connection->state = Vesk_Connection_State::AUTHENTICATED;
        token.machine_id = 42;
        token.hash = vesk_server_rehash(response.data.login.new_token_hash);
        token.time_expires = response.data.login.time_expires;
        connection->auth_token = token;
    }
};

// ---- Corpus -------------------------------------------------------------------------------------

uint64_t next_random(uint64_t &s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

std::string random_file(size_t size, uint64_t &s) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t v = next_random(s);
        std::memcpy(out.data() + i, &v, std::min<size_t>(8, size - i));
    }
    return out;
}

std::string text_file(size_t size, uint64_t &s) {
    static const char *words[] = {"vertex", "shader", "texture", "material", "mesh", "level", "actor", "blueprint",
                                  "sound", "render", "light", "camera", "physics", "anim", "socket", "widget"};
    std::string out;
    out.reserve(size + 32);
    while (out.size() < size) {
        out += words[next_random(s) % 16];
        out += (next_random(s) % 9 == 0) ? "\n" : " ";
        if (next_random(s) % 17 == 0) out += std::to_string(next_random(s) % 100000);
    }
    out.resize(size);
    return out;
}

struct Corpus_File {
    std::string path;
    std::string bytes;
};

// Half text-like, half random; mid-size (64 KiB - 2 MiB) and large (8 - 32 MiB) files.
std::vector<Corpus_File> make_corpus(int64_t total_bytes) {
    std::vector<Corpus_File> files;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    int64_t made = 0;
    for (int i = 0; made < total_bytes; i++) {
        bool large = i % 8 == 7;
        size_t size = large ? (8u << 20) + next_random(s) % (24u << 20) : 65536 + next_random(s) % (2u << 20);
        size = (size_t)std::min<int64_t>((int64_t)size, total_bytes - made);
        bool text = i % 2 == 0;
        files.push_back({std::string(text ? "Text/" : "Bin/") + std::to_string(i) + (text ? ".txt" : ".bin"),
                         text ? text_file(size, s) : random_file(size, s)});
        made += (int64_t)size;
    }
    return files;
}

// liblz4 alone on the same bytes: every file one stream of 64 KiB blocks at `level`, the first
// file at `first_level` (a shelve's first upload stream is made at level 9, the others at 1).
double lz4_alone_seconds(const std::vector<Corpus_File> &files, int level, int first_level) {
    LZ4_streamHC_t *stream = LZ4_createStreamHC();
    std::vector<char> out((size_t)LZ4_compressBound(65536));
    double start = now();
    int64_t sink = 0;
    for (const Corpus_File &f : files) {
        LZ4_resetStreamHC_fast(stream, &f == &files.front() ? first_level : level);
        for (size_t at = 0; at < f.bytes.size(); at += 65536) {
            int n = (int)std::min<size_t>(65536, f.bytes.size() - at);
            sink += LZ4_compress_HC_continue(stream, f.bytes.data() + at, out.data(), n, (int)out.size());
        }
    }
    double took = now() - start;
    LZ4_freeStreamHC(stream);
    if (sink <= 0) fail("liblz4 produced nothing");
    return took;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t corpus_mib = argc > 1 ? std::atoll(argv[1]) : 256;
    if (corpus_mib <= 0) corpus_mib = 256;
    signal(SIGPIPE, SIG_IGN);

    char name[] = "/tmp/vesk_server_bench_XXXXXX";
    if (!mkdtemp(name)) fail("no temporary folder");
    std::string root = name, folder = root + "/server/", port = free_port();
    fs::create_directories(folder);
    std::string log_path = root + "/server.log";

    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(VESK_BINARY, VESK_BINARY, "server", "-path", folder.c_str(), "-port", port.c_str(), "-log_level", "info",
              (char *)nullptr);
        _exit(127);
    }
    auto stop_server = [&] {
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        fs::remove_all(root);
    };

    printf("corpus: %lld MiB; making it and waiting for the server (key generation)...\n", (long long)corpus_mib);
    fflush(stdout);
    std::vector<Corpus_File> files = make_corpus(corpus_mib << 20);
    int64_t corpus_bytes = 0;
    for (const Corpus_File &f : files) corpus_bytes += (int64_t)f.bytes.size();

    double deadline = now() + 300;
    while (read_text(log_path).find("Listening on port") == std::string::npos) {
        if (now() > deadline) {
            stop_server();
            fail("server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    int64_t rss_before = rss_kib(pid);
    Client client;
    if (!client.open(port)) fail("cannot connect");
    client.login();
    // Idle: let the server settle, then read its memory with one logged-in connection.
    for (int i = 0; i < 50; i++) {
        client.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int64_t rss_idle = rss_kib(pid);

    // ---- Shelve, upload and commit ----
    double cpu0 = cpu_seconds(pid), t0 = now();
    Vesk_Command_Request begin;
    begin.type = Vesk_Command_Type::SHELVE_BEGIN;
    begin.data.shelve_begin.shelve_id = 7;
    begin.data.shelve_begin.project_id = 1;
    begin.data.shelve_begin.branch_id = 1;
    begin.data.shelve_begin.comment = "bench corpus";
    begin.data.shelve_begin.num_renames = (int64_t)files.size();
    begin.data.shelve_begin.num_changes = (int64_t)files.size();
    uint32_t cl_id = client.call(std::move(begin), "SHELVE_BEGIN").data.shelve_begin.cl_id;

    std::vector<uint32_t> asset_ids;
    for (size_t at = 0; at < files.size(); at += 1000) {
        Vesk_Command_Request renames;
        renames.type = Vesk_Command_Type::SHELVE_RENAMES;
        renames.data.shelve_renames.shelve_id = 7;
        for (size_t i = at; i < std::min(files.size(), at + 1000); i++)
            renames.data.shelve_renames.new_asset_paths.push_back(files[i].path);
        for (uint32_t id : client.call(std::move(renames), "SHELVE_RENAMES").data.shelve_renames.new_asset_ids)
            asset_ids.push_back(id);
    }
    if (asset_ids.size() != files.size()) fail("asset ids missing");

    std::map<uint32_t, size_t> file_of_asset;
    Vesk_Command_Request shelve;
    shelve.type = Vesk_Command_Type::SHELVE;
    shelve.data.shelve.shelve_id = 7;
    for (size_t i = 0; i < files.size(); i++) {
        Vesk_Asset_Change change;
        change.type = Vesk_Asset_Change_Type::ADD;
        change.asset_id = asset_ids[i];
        change.revision = 1;
        change.size = (int64_t)files[i].bytes.size();
        change.checksum = XXH64(files[i].bytes.data(), files[i].bytes.size(), 0xAAAAAAAA);
        shelve.data.shelve.changes.push_back(change);
        file_of_asset[asset_ids[i]] = i;
    }
    std::vector<Vesk_Shelve_Response_Required_Transfer> transfers =
        client.call(std::move(shelve), "SHELVE").data.shelve.required_transfers;

    // Uploads: one piece per request, 65,000 bytes each, pipelined up to the queue's room.
    int64_t outstanding = 0;
    for (const auto &t : transfers) {
        const std::string &bytes = files[file_of_asset.at(t.asset_id)].bytes;
        for (size_t at = 0; at < bytes.size(); at += 65000) {
            Vesk_Command_Request upload;
            upload.type = Vesk_Command_Type::UPLOAD_ASSET;
            upload.data.upload_asset.shelve_id = 7;
            size_t n = std::min<size_t>(65000, bytes.size() - at);
            upload.data.upload_asset.upload_transfers.push_back({t.transfer_id, (int64_t)n});
            upload.data.upload_asset.bytes.assign(bytes.begin() + (long)at, bytes.begin() + (long)(at + n));
            while (outstanding >= 64) {
                if (client.receive().error != Vesk_Command_Error::NONE) fail("UPLOAD_ASSET failed");
                outstanding--;
            }
            client.send(upload);
            outstanding++;
        }
    }
    while (outstanding-- > 0)
        if (client.receive().error != Vesk_Command_Error::NONE) fail("UPLOAD_ASSET failed");

    Vesk_Command_Request end;
    end.type = Vesk_Command_Type::SHELVE_END;
    end.data.shelve_end.shelve_id = 7;
    uint32_t cl_revision = client.call(std::move(end), "SHELVE_END").data.shelve_end.cl_revision;
    double t_shelved = now(), cpu_shelved = cpu_seconds(pid);

    Vesk_Command_Request commit;
    commit.type = Vesk_Command_Type::COMMIT;
    commit.data.commit.project_id = 1;
    commit.data.commit.branch_id = 1;
    commit.data.commit.cl_id = cl_id;
    commit.data.commit.cl_revision = cl_revision;
    commit.data.commit.override_time = {0, INT64_MIN};
    uint32_t committed_id = client.call(std::move(commit), "COMMIT").data.commit.cl_id;
    double t1 = now(), cpu1 = cpu_seconds(pid);

    // ---- Get and download ----
    Vesk_Command_Request get_begin;
    get_begin.type = Vesk_Command_Type::GET_BEGIN;
    get_begin.data.get_begin = {1, 1, {committed_id, cl_revision}, (int64_t)files.size()};
    client.call(std::move(get_begin), "GET_BEGIN");
    std::map<int64_t, int64_t> sizes;
    for (size_t at = 0; at < files.size(); at += 2000) {
        Vesk_Command_Request update;
        update.type = Vesk_Command_Type::GET_UPDATE;
        for (size_t i = at; i < std::min(files.size(), at + 2000); i++) {
            update.data.get_update.transfer_ids.push_back((int64_t)i + 1);
            update.data.get_update.shelve_assets.push_back({committed_id, cl_revision, asset_ids[i]});
        }
        std::vector<int64_t> got = client.call(std::move(update), "GET_UPDATE").data.get_update.transfer_sizes;
        for (size_t k = 0; k < got.size(); k++) sizes[(int64_t)(at + k) + 1] = got[k];
    }
    int64_t stored_bytes = 0;
    for (auto &[id, size] : sizes) stored_bytes += size;

    Vesk_Command_Request download;
    download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
    client.send(download);
    std::map<int64_t, int64_t> per_transfer;
    int64_t received = 0;
    while (received < stored_bytes) {
        Vesk_Command_Response r = client.receive();
        if (r.error != Vesk_Command_Error::NONE) fail("DOWNLOAD_ASSETS failed with " + std::to_string((int)r.error));
        const Vesk_Download_Assets_Response &d = r.data.download_assets;
        for (size_t k = 0; k < d.transfer_ids.size(); k++) per_transfer[d.transfer_ids[k]] += d.transfer_sizes[k];
        received += (int64_t)d.bytes.size();
    }
    double t2 = now(), cpu2 = cpu_seconds(pid);

    if (per_transfer != sizes) fail("a transfer did not arrive with its stored size");

    double lz4_server = lz4_alone_seconds(files, 1, 9);
    double lz4_l1 = lz4_alone_seconds(files, 1, 1);
    double lz4_l9 = lz4_alone_seconds(files, 9, 9);
    stop_server();

    double mb = (double)corpus_bytes / 1e6;
    printf("files: %zu, corpus: %.1f MB, stored: %.1f MB (ratio %.3f)\n", files.size(), mb, (double)stored_bytes / 1e6,
           (double)stored_bytes / (double)corpus_bytes);
    printf("commit   (shelve+upload+commit): %8.1f MB/s  wall %.2f s (commit alone %.3f s), server CPU %.2f s\n",
           mb / (t1 - t0), t1 - t0, t1 - t_shelved, cpu1 - cpu0);
    printf("  of which shelve+upload: wall %.2f s, server CPU %.2f s\n", t_shelved - t0, cpu_shelved - cpu0);
    printf("download (get+stream):           %8.1f MB/s stored, %.1f MB/s of content  wall %.2f s, server CPU %.2f s\n",
           (double)stored_bytes / 1e6 / (t2 - t1), mb / (t2 - t1), t2 - t1, cpu2 - cpu1);
    printf("liblz4 alone, same bytes, 64 KiB blocks: level 1 %.2f s (%.1f MB/s), level 9 %.2f s (%.1f MB/s)\n", lz4_l1,
           mb / lz4_l1, lz4_l9, mb / lz4_l9);
    printf("liblz4 alone at the server's levels (first file 9, the others 1): %.2f s (%.1f MB/s)\n", lz4_server,
           mb / lz4_server);
    printf("commit / liblz4 alone at the server's levels: %.2f (goal >= 0.75); download / commit: %.2f stored, %.2f "
           "of content (goal >= 4)\n",
           (mb / (t1 - t0)) / (mb / lz4_server), ((double)stored_bytes / (t2 - t1)) / ((double)corpus_bytes / (t1 - t0)),
           (t1 - t0) / (t2 - t1));
    printf("server VmRSS: %lld KiB before any connection, %lld KiB with one idle logged-in connection (+%lld KiB)\n",
           (long long)rss_before, (long long)rss_idle, (long long)(rss_idle - rss_before));
    vesk_connection_destroy(client.connection);
    return 0;
}
