// A hostile plug-in, written without the plug-in library: it lays out rings and chunks by hand
// from their documented offsets. Given a workspace path (normalized: one '/' between names and a
// final '/'), it creates the ring the client writes answers into (locked as a running reader's),
// attaches to the client's ring (setting its attach mark) and waits until the client has attached
// to its own; then it writes into the client's ring. By default, one after another: a chunk shorter
// than its header, chunks whose sizes disagree, a total of 2^40 bytes, a chunk running past its
// message's total, requests whose counts run past their bodies, an unknown request type, an
// unknown data type, and an envelope with a bad magic (after which the client re-creates its ring
// and this program attaches again). Last it sends a PING (id 77).
// With "stuck" after the path it leaves five FILE_STATE requests unfinished instead (ids 300 to
// 304, messages 300 to 304): each announces 16 MiB and gets three chunks of 1,000 bytes; then a PING
// (id 78). The client holds 64 MiB of unfinished messages at most, so the first two give way.
// It prints one line per answer, "answer <request id> <type> <error> <body bytes>", and exits 0 once
// the PING is answered, 2 when no answer comes within 30 s (scaled by the tests' time factor, see
// Test_Time.h), 1 on a local failure.
// With "flood <count> <paths>" after the path it is a plug-in that reads nothing: it sends <count>
// FILE_STATE requests (ids 1 to <count>) of <paths> empty paths each, never reads its own ring,
// prints "flooded" and waits for SIGTERM, on which it exits 0. With "gone" after that, its own
// ring is removed as soon as the client has attached to it, and the requests are sent once the
// client has seen it gone (after two PINGs, ids 90 and 91).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Test_Time.h"

namespace {

constexpr int64_t DATA = 262144;
constexpr int64_t FULL = DATA + 256;
constexpr uint64_t ENVELOPE = 0x323230324D6D6853ull;
constexpr uint64_t WRAP = 0xCAFEBABEF00DFACEull;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

constexpr uint32_t ATTACHED = 0x506D6853;  // "ShmP" at 64: a writer has attached

int64_t load(uint8_t *base, int64_t offset) { return __atomic_load_n(reinterpret_cast<int64_t *>(base + offset), __ATOMIC_ACQUIRE); }
void store(uint8_t *base, int64_t offset, int64_t v) { __atomic_store_n(reinterpret_cast<int64_t *>(base + offset), v, __ATOMIC_RELEASE); }
uint32_t load_mark(uint8_t *base) { return __atomic_load_n(reinterpret_cast<uint32_t *>(base + 64), __ATOMIC_ACQUIRE); }
void store_mark(uint8_t *base) { __atomic_store_n(reinterpret_cast<uint32_t *>(base + 64), ATTACHED, __ATOMIC_RELEASE); }

struct Target {
    int fd = -1;
    uint8_t *base = nullptr;
};

bool attach(const std::string &name, Target &t, double deadline) {
    while (now() < deadline) {
        int fd = shm_open(name.c_str(), O_RDWR, 0);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size == FULL) {
            void *m = mmap(nullptr, FULL, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // The reader sizes and fills in its header after creating the object: wait for it.
            if (m != MAP_FAILED && *static_cast<volatile uint32_t *>(m) != 0x436D6853) {
                munmap(m, FULL);
            } else if (m != MAP_FAILED) {
                t.fd = fd;
                t.base = static_cast<uint8_t *>(m);
                store_mark(t.base);
                return true;
            }
        }
        if (fd >= 0) close(fd);
        sched_yield();
    }
    return false;
}

// Writes one ring message once the reader has read everything before it; one that does not fit
// before the end of the area goes to its start, after a wrap sentinel.
bool write_message(Target &t, const std::vector<uint8_t> &payload, uint64_t magic, double deadline) {
    while (load(t.base, 128) != load(t.base, 192)) {
        if (now() > deadline) return false;
        sched_yield();
    }
    int64_t w = load(t.base, 192);
    int64_t total = 16 + (int64_t)payload.size();
    const int64_t end = 256 + DATA;
    if (end - w < total) {
        if (w - 256 - 1 < total) return false;
        memcpy(t.base + w, &WRAP, 8);
        w = 256;
    }
    memcpy(t.base + w, &magic, 8);
    memcpy(t.base + w + 8, &total, 8);
    memcpy(t.base + w + 16, payload.data(), payload.size());
    int64_t next = w + total;
    store(t.base, 192, end - next < 16 ? 256 : next);
    return true;
}

std::vector<uint8_t> chunk(uint64_t id, int64_t total, int64_t num, uint8_t type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> c(32 + body.size(), 0);
    memcpy(c.data(), &id, 8);
    memcpy(c.data() + 8, &total, 8);
    memcpy(c.data() + 16, &num, 8);
    c[24] = type;
    if (!body.empty()) memcpy(c.data() + 32, body.data(), body.size());
    return c;
}

std::vector<uint8_t> request_body(uint64_t id, uint8_t type, size_t length) {
    std::vector<uint8_t> b(length, 0);
    memcpy(b.data(), &id, 8);
    b[8] = type;
    return b;
}

void put(std::vector<uint8_t> &b, size_t offset, int64_t v) { memcpy(b.data() + offset, &v, 8); }

// Malformed chunks and messages of every kind, a bad envelope, then a PING on the new ring.
bool write_hostile(Target &client, const std::string &client_reads, double deadline) {
    std::vector<std::vector<uint8_t>> hostile;
    hostile.push_back(std::vector<uint8_t>(31, 0xAB));                                    // shorter than a chunk header
    hostile.push_back(chunk(100, 56, 10, 0, std::vector<uint8_t>(20, 0)));                // carries 20, announces 10
    hostile.push_back(chunk(101, 56, -5, 0, {}));                                         // negative size
    hostile.push_back(chunk(102, (int64_t)1 << 40, 8, 0, std::vector<uint8_t>(8, 0)));    // total of 2^40
    hostile.push_back(chunk(103, 60, 70, 0, std::vector<uint8_t>(70, 0)));                // past its total
    std::vector<uint8_t> paths = request_body(5, 20, 56 + 9);                             // 1000 paths, one present
    put(paths, 16, 1000);
    put(paths, 56, 1);
    hostile.push_back(chunk(104, (int64_t)paths.size(), (int64_t)paths.size(), 0, paths));
    std::vector<uint8_t> long_path = request_body(6, 20, 56 + 9);                         // a path of 2^62 bytes
    put(long_path, 16, 1);
    put(long_path, 56, (int64_t)1 << 62);
    hostile.push_back(chunk(105, (int64_t)long_path.size(), (int64_t)long_path.size(), 0, long_path));
    std::vector<uint8_t> files = request_body(7, 27, 56);                                 // 2^61 file entries
    put(files, 16, (int64_t)1 << 61);
    hostile.push_back(chunk(106, 56, 56, 0, files));
    std::vector<uint8_t> unknown = request_body(8, 99, 56);                               // no such request
    hostile.push_back(chunk(107, 56, 56, 0, unknown));
    hostile.push_back(chunk(108, 56, 56, 7, request_body(9, 1, 56)));                      // no such data type
    for (const auto &payload : hostile) {
        if (!write_message(client, payload, ENVELOPE, deadline)) return false;
    }
    // An envelope that is not one: the client must give up this ring and make a new one.
    if (!write_message(client, std::vector<uint8_t>(16, 0), 0x1122334455667788ull, deadline)) return false;
    for (;;) {
        struct stat info;
        if (fstat(client.fd, &info) == 0 && info.st_nlink == 0) break;
        if (now() > deadline) return false;
        sched_yield();
    }
    munmap(client.base, FULL);
    close(client.fd);
    if (!attach(client_reads, client, deadline)) return false;
    return write_message(client, chunk(200, 56, 56, 0, request_body(77, 1, 56)), ENVELOPE, deadline);
}

// Leaves five requests unfinished, then sends a PING (see above).
bool write_stuck(Target &client, double deadline) {
    const int64_t announced = 16 * 1024 * 1024;
    for (uint64_t k = 0; k < 5; k++) {
        std::vector<uint8_t> body = request_body(300 + k, 20, 1000);
        for (int piece = 0; piece < 3; piece++) {
            std::vector<uint8_t> payload = chunk(300 + k, announced, 1000, 0, piece == 0 ? body : std::vector<uint8_t>(1000, 0x11));
            if (!write_message(client, payload, ENVELOPE, deadline)) return false;
        }
    }
    return write_message(client, chunk(400, 56, 56, 0, request_body(78, 1, 56)), ENVELOPE, deadline);
}

// Sends `count` FILE_STATE requests of `paths` empty paths each, in chunks as the library cuts them;
// each chunk may wait `patience` seconds for the client to read the one before.
bool write_flood(Target &client, int64_t count, int64_t paths, double patience) {
    const int64_t chunk_body = 65231;
    for (int64_t k = 1; k <= count; k++) {
        std::vector<uint8_t> body = request_body((uint64_t)k, 20, (size_t)(56 + 8 * paths));
        put(body, 16, paths);
        int64_t total = (int64_t)body.size();
        for (int64_t at = 0; at < total; at += chunk_body) {
            int64_t n = total - at < chunk_body ? total - at : chunk_body;
            std::vector<uint8_t> part(body.begin() + at, body.begin() + at + n);
            if (!write_message(client, chunk(1000 + (uint64_t)k, total, n, 0, part), ENVELOPE, now() + patience)) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool flood = argc >= 5 && std::string(argv[2]) == "flood";
    bool gone = flood && argc == 6 && std::string(argv[5]) == "gone";
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "stuck") && !(flood && (argc == 5 || gone))) {
        fprintf(stderr, "usage: %s <workspace path> [stuck | flood <count> <paths> [gone]]\n", argv[0]);
        return 1;
    }
    bool stuck = argc == 3;
    // Held until the flood is out, then waited for.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    if (flood && sigprocmask(SIG_BLOCK, &terminate, nullptr) != 0) return 1;
    double started = now();
    std::string path = argv[1];
    char hash[17];
    snprintf(hash, sizeof(hash), "%016llx", (unsigned long long)XXH64(path.data(), path.size(), 0));
    std::string uid = std::to_string(geteuid());
    std::string client_reads = "/vesk_plugin_" + uid + "_" + hash;
    std::string we_read = "/vesk_plugin_c_" + uid + "_" + hash;
    double deadline = now() + vesk_test::scaled_seconds(30);

    // Our own ring, laid out by hand, for the answers.
    shm_unlink(we_read.c_str());
    int own_fd = shm_open(we_read.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (own_fd < 0 || ftruncate(own_fd, FULL) != 0) return 1;
    auto *own = static_cast<uint8_t *>(mmap(nullptr, FULL, PROT_READ | PROT_WRITE, MAP_SHARED, own_fd, 0));
    if (own == MAP_FAILED) return 1;
    uint32_t words[8] = {0x436D6853, 1, 2, 0, 64, 128, 256, 0};
    memcpy(own, words, sizeof(words));
    int64_t sizes[2] = {FULL, DATA};
    memcpy(own + 32, sizes, sizeof(sizes));
    store(own, 128, 256);
    store(own, 192, 256);
    // Whole: now locked as a running reader's ring.
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(own_fd, F_OFD_SETLK, &lock) != 0) return 1;

    Target client;
    if (!attach(client_reads, client, deadline)) return 2;
    // The client writes to us, and reads what we write, once it has attached to our ring.
    while (load_mark(own) != ATTACHED) {
        if (now() > deadline) return 2;
        sched_yield();
    }
    if (flood) {
        if (gone) {
            // From now on a plug-in whose ring is gone. Two PINGs read one after the other: the
            // client's pass that takes the second began after the first was taken, so it has seen
            // the ring gone (and ended our session) before any request comes.
            shm_unlink(we_read.c_str());
            for (uint64_t k = 0; k < 2; k++) {
                if (!write_message(client, chunk(500 + k, 56, 56, 0, request_body(90 + k, 1, 56)), ENVELOPE, deadline)) return 2;
            }
            while (load(client.base, 128) != load(client.base, 192)) {
                if (now() > deadline) return 2;
                sched_yield();
            }
        }
        if (!write_flood(client, atoll(argv[3]), atoll(argv[4]), deadline - started)) return 2;
        printf("flooded\n");
        fflush(stdout);
        int signal_number = 0;
        if (sigwait(&terminate, &signal_number) != 0) return 1;
        // The name may be another plug-in's by now.
        struct stat info;
        if (fstat(own_fd, &info) == 0 && info.st_nlink > 0) shm_unlink(we_read.c_str());
        return 0;
    }
    uint64_t last_request = stuck ? 78 : 77;
    if (stuck ? !write_stuck(client, deadline) : !write_hostile(client, client_reads, deadline)) return 2;

    // Answers: chunks of responses, each whole in one chunk here.
    int64_t r = 256;
    while (now() < deadline) {
        if (load(own, 192) == r) {
            sched_yield();
            continue;
        }
        uint64_t magic;
        int64_t total;
        memcpy(&magic, own + r, 8);
        memcpy(&total, own + r + 8, 8);
        if (magic != ENVELOPE || total < 16 + 32 || r + total > FULL) return 1;
        uint8_t data_type = own[r + 16 + 24];
        const uint8_t *body = own + r + 16 + 32;
        uint64_t request_id = 0;
        // Responses only (a notification may come between them).
        if (data_type == 1) {
            if (total < 16 + 32 + 72) return 1;
            memcpy(&request_id, body, 8);
            printf("answer %llu %u %u %lld\n", (unsigned long long)request_id, body[8], body[9], (long long)(total - 16 - 32));
            fflush(stdout);
        }
        r += total;
        store(own, 128, r);
        if (request_id == last_request) {
            munmap(own, FULL);
            close(own_fd);
            shm_unlink(we_read.c_str());
            return 0;
        }
    }
    return 2;
}
