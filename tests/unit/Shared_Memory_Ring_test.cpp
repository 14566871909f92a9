// The shared-memory ring: messages of every size around the wrap sentinel and the 16-byte tail,
// a full ring refusing, oversized payloads, connect failures, release/acquire ordering under two
// threads, and the privacy of the objects (mode 0600, own user, pre-created objects refused or
// replaced).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Shared_Memory_Ring.h"

namespace {

std::vector<std::string> g_ring_errors;

void collect_error(void *, int, const char *text, int64_t length) { g_ring_errors.emplace_back(text, (size_t)length); }

const Shm_Logger LOGGER{collect_error, nullptr};

std::string ring_name(const char *what) { return "/vesk_ring_test_" + std::to_string(getpid()) + "_" + what; }

// A reader and a writer on one fresh ring.
struct Ring_Pair {
    std::string name;
    Read_Channel reader;
    Write_Channel writer;

    Ring_Pair(const char *what, int64_t data_size) : name(ring_name(what)) {
        g_ring_errors.clear();
        EXPECT_TRUE(reader_create_channel(name.c_str(), data_size, reader, LOGGER));
        EXPECT_TRUE(writer_connect(name.c_str(), writer, LOGGER));
    }
    ~Ring_Pair() {
        writer_disconnect(writer);
        reader_release_channel(reader);
    }
};

uint8_t pattern_byte(int64_t message, int64_t i) { return (uint8_t)(message * 31 + i * 7 + 1); }

bool write_message(Write_Channel &writer, int64_t message, int64_t size) {
    Reserved_Message reserved;
    if (!writer_reserve_message(writer, size, reserved)) return false;
    for (int64_t i = 0; i < size; i++) reserved.user_write_pointer[i] = pattern_byte(message, i);
    return writer_commit_message(writer, reserved);
}

// Reads the next message, checks it is `message` of `size` bytes, and consumes it.
void expect_message(Read_Channel &reader, int64_t message, int64_t size) {
    bool got = false, error = false;
    Read_Message read;
    reader_poll_for_message(reader, got, error, read, LOGGER);
    ASSERT_FALSE(error);
    ASSERT_TRUE(got) << "message " << message;
    ASSERT_EQ(read.user_read_bytes, size);
    for (int64_t i = 0; i < size; i++) ASSERT_EQ(read.user_read_pointer[i], pattern_byte(message, i)) << i;
    ASSERT_TRUE(reader_done_with_message(read));
}

void expect_empty(Read_Channel &reader) {
    bool got = true, error = true;
    Read_Message read;
    reader_poll_for_message(reader, got, error, read, LOGGER);
    EXPECT_FALSE(got);
    EXPECT_FALSE(error);
}

int64_t shared_cursor(const Read_Channel &reader, int64_t offset) {
    int64_t cursor;
    memcpy(&cursor, reader.header + offset, sizeof(cursor));
    return cursor;
}

}  // namespace

// Every payload size whose message fits however the cursors stand (up to half the area), each
// sent again and again so that its messages start at every position the ring reaches: each must
// arrive whole, whether it ends exactly at the end, within 16 bytes of it, or wraps behind a
// sentinel.
TEST(Shared_Memory_Ring, every_size_arrives_whole_at_every_position) {
    const int64_t data_size = 256;
    Ring_Pair ring("sizes", data_size);
    int64_t message = 0;
    for (int64_t size = 0; size <= 111; size++) {
        for (int round = 0; round < 40; round++) {
            ASSERT_TRUE(write_message(ring.writer, message, size)) << "size " << size << " round " << round;
            expect_message(ring.reader, message, size);
            message++;
            int64_t read = shared_cursor(ring.reader, 128), write = shared_cursor(ring.reader, 192);
            ASSERT_EQ(read, write);
            // No cursor rests within the last 16 bytes.
            ASSERT_LE(read, SHM_OFFSET_TO_MESSAGE_DATA + data_size - 16);
        }
        expect_empty(ring.reader);
    }
    EXPECT_TRUE(g_ring_errors.empty());
}

// The places the rules name, each from a fresh ring moved on by a consumed `lead` message:
// { lead payload, first payload, second payload, whether the second fits before the first is
// consumed, where both cursors are after both are consumed }. The area is [256, 512).
TEST(Shared_Memory_Ring, end_of_area_rules) {
    struct Case {
        const char *what;
        int64_t lead;
        int64_t first;
        int64_t second;
        bool second_fits_at_once;
        int64_t cursor_after;
    };
    const int64_t S = SHM_OFFSET_TO_MESSAGE_DATA;
    const Case cases[] = {
        {"first ends exactly at E, cursors wrap to S", 16, 208, 0, true, S + 16},
        {"first ends 8 bytes before E, cursors wrap to S", 16, 200, 0, true, S + 16},
        {"second does not fit before E, goes to S behind a sentinel", 16, 100, 100, false, S + 116},
        {"reader at S refuses a message ending at E until it moves", -1, 224, 0, false, S},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ring_Pair ring("rules", 256);
        if (c.lead >= 0) {
            ASSERT_TRUE(write_message(ring.writer, 0, c.lead));
            expect_message(ring.reader, 0, c.lead);
        }
        ASSERT_TRUE(write_message(ring.writer, 1, c.first));
        EXPECT_EQ(write_message(ring.writer, 2, c.second), c.second_fits_at_once);
        expect_message(ring.reader, 1, c.first);
        if (!c.second_fits_at_once) {
            ASSERT_TRUE(write_message(ring.writer, 2, c.second));
        }
        expect_message(ring.reader, 2, c.second);
        expect_empty(ring.reader);
        EXPECT_EQ(shared_cursor(ring.reader, 128), c.cursor_after);
        EXPECT_EQ(shared_cursor(ring.reader, 192), c.cursor_after);
        EXPECT_TRUE(g_ring_errors.empty());
    }
}

TEST(Shared_Memory_Ring, full_ring_refuses_until_read_and_too_large_never_fits) {
    Ring_Pair ring("full", 1024);
    int64_t written = 0;
    while (write_message(ring.writer, written, 48)) written++;
    // 1,024 bytes hold 15 messages of 64 bytes: one byte always separates the cursors.
    EXPECT_EQ(written, 15);
    expect_message(ring.reader, 0, 48);
    EXPECT_TRUE(write_message(ring.writer, written, 48));
    for (int64_t m = 1; m <= written; m++) expect_message(ring.reader, m, 48);
    expect_empty(ring.reader);

    // A payload whose message is the whole area or more never fits, read or not.
    Reserved_Message reserved;
    EXPECT_FALSE(writer_reserve_message(ring.writer, 1024 - 16, reserved));
    EXPECT_FALSE(writer_reserve_message(ring.writer, 1024 * 4, reserved));
    EXPECT_FALSE(writer_reserve_message(ring.writer, -1, reserved));
    EXPECT_TRUE(g_ring_errors.empty());
}

TEST(Shared_Memory_Ring, polling_again_without_done_returns_the_same_message_and_recreate_forgets) {
    Ring_Pair ring("again", 1024);
    ASSERT_TRUE(write_message(ring.writer, 7, 20));
    bool got, error;
    Read_Message first, second;
    reader_poll_for_message(ring.reader, got, error, first, LOGGER);
    ASSERT_TRUE(got);
    reader_poll_for_message(ring.reader, got, error, second, LOGGER);
    ASSERT_TRUE(got);
    EXPECT_EQ(first.offset, second.offset);

    // A new reader under the same name starts empty; the old writer's object is gone.
    ASSERT_TRUE(reader_release_channel(ring.reader));
    EXPECT_TRUE(writer_is_orphaned(ring.writer));
    ASSERT_TRUE(reader_create_channel(ring.name.c_str(), 1024, ring.reader, LOGGER));
    expect_empty(ring.reader);
    EXPECT_EQ(shared_cursor(ring.reader, 128), SHM_OFFSET_TO_MESSAGE_DATA);
}

TEST(Shared_Memory_Ring, connect_refuses_missing_and_foreign_objects) {
    g_ring_errors.clear();
    Write_Channel writer;
    std::string name = ring_name("missing");
    EXPECT_FALSE(writer_connect(name.c_str(), writer, LOGGER));
    ASSERT_EQ(g_ring_errors.size(), 1u);
    EXPECT_NE(g_ring_errors[0].find("In writer_connect(), unable to map a view of name"), std::string::npos);
    EXPECT_EQ(writer.header, nullptr);

    // A private object of the right size whose first word is not the magic.
    g_ring_errors.clear();
    name = ring_name("magic");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 256 + 1024), 0);
    uint32_t words[2] = {0x12345678, 1};
    ASSERT_EQ(pwrite(fd, words, sizeof(words), 0), (ssize_t)sizeof(words));
    EXPECT_FALSE(writer_connect(name.c_str(), writer, LOGGER));
    bool named_both = false;
    for (const std::string &e : g_ring_errors) {
        if (e.find("(Wanted 0x436d6853, got 0x12345678)") != std::string::npos) named_both = true;
    }
    EXPECT_TRUE(named_both);
    close(fd);
    shm_unlink(name.c_str());
}

// A reader making its ring has the name before the ring is sized and marked: a writer that opens it
// then finds it not there yet, with no error, and connects once the reader has made it.
TEST(Shared_Memory_Ring, a_ring_being_made_is_not_there_yet_and_no_error) {
    std::string name = ring_name("making");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    for (int64_t size : {(int64_t)0, (int64_t)(256 + 1024)}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(ftruncate(fd, size), 0);
        g_ring_errors.clear();
        Write_Channel writer;
        EXPECT_FALSE(writer_connect(name.c_str(), writer, LOGGER));
        EXPECT_EQ(writer.problem, SHM_PROBLEM_MISSING);
        EXPECT_EQ(writer.header, nullptr);
        EXPECT_TRUE(g_ring_errors.empty()) << g_ring_errors[0];
    }
    close(fd);
    Read_Channel reader;
    ASSERT_TRUE(reader_create_channel(name.c_str(), 1024, reader, LOGGER));
    Write_Channel writer;
    EXPECT_TRUE(writer_connect(name.c_str(), writer, LOGGER));
    writer_disconnect(writer);
    reader_release_channel(reader);
}

// A ring of this user made by a reader, then made foreign in one way each: the writer must refuse
// it. As root the other owner is simulated with fchown.
TEST(Shared_Memory_Ring, writer_refuses_objects_open_to_others_or_owned_by_another_user) {
    struct Case {
        const char *what;
        mode_t mode;
        bool other_owner;
    };
    const Case cases[] = {
        {"group readable", 0640, false},
        {"other writable", 0602, false},
        {"world open", 0666, false},
        {"another user's", 0600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && geteuid() != 0) continue;
        std::string name = ring_name("foreign");
        Read_Channel reader;
        ASSERT_TRUE(reader_create_channel(name.c_str(), 1024, reader, LOGGER));
        ASSERT_EQ(fchmod(reader.shm, c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(fchown(reader.shm, 65534, 65534), 0);
        }
        g_ring_errors.clear();
        Write_Channel writer;
        EXPECT_FALSE(writer_connect(name.c_str(), writer, LOGGER));
        EXPECT_EQ(writer.header, nullptr);
        ASSERT_EQ(g_ring_errors.size(), 1u);
        EXPECT_NE(g_ring_errors[0].find("is not private to this user"), std::string::npos);
        reader_release_channel(reader);
    }
}

// Someone placed an object under the reader's name first (open to all, another owner): the reader
// does not use it but makes its own, private one.
TEST(Shared_Memory_Ring, reader_replaces_a_precreated_object_with_a_private_one) {
    std::string name = ring_name("planted");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    }
    struct stat planted;
    ASSERT_EQ(fstat(fd, &planted), 0);

    Read_Channel reader;
    ASSERT_TRUE(reader_create_channel(name.c_str(), 1024, reader, LOGGER));
    struct stat made;
    ASSERT_EQ(stat(("/dev/shm" + name).c_str(), &made), 0);
    EXPECT_NE(made.st_ino, planted.st_ino);
    EXPECT_EQ(made.st_uid, geteuid());
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(made.st_size, 256 + 1024);
    close(fd);
    reader_release_channel(reader);
    EXPECT_NE(access(("/dev/shm" + name).c_str(), F_OK), 0);
}

// A writer thread and a reader thread pass a million messages of varying sizes through a small
// ring; each carries its sequence number and a checksum of its bytes, so a payload read before
// its bytes were published shows up as a mismatch.
TEST(Shared_Memory_Ring, two_threads_pass_a_million_messages_in_order) {
    const int64_t count = 1000000;
    Ring_Pair ring("threads", 4096);
    auto checksum = [](const uint8_t *bytes, int64_t n) {
        uint64_t sum = 1469598103934665603ull;
        for (int64_t i = 0; i < n; i++) sum = (sum ^ bytes[i]) * 1099511628211ull;
        return sum;
    };
    std::thread writer([&] {
        for (int64_t m = 0; m < count; m++) {
            int64_t body = m % 57;
            Reserved_Message reserved;
            while (!writer_reserve_message(ring.writer, 16 + body, reserved)) std::this_thread::yield();
            uint8_t *at = reserved.user_write_pointer;
            for (int64_t i = 0; i < body; i++) at[16 + i] = (uint8_t)(m + i);
            uint64_t sum = checksum(at + 16, body);
            memcpy(at, &m, 8);
            memcpy(at + 8, &sum, 8);
            writer_commit_message(ring.writer, reserved);
        }
    });
    int64_t received = 0, bad = 0;
    while (received < count) {
        bool got, error;
        Read_Message read;
        reader_poll_for_message(ring.reader, got, error, read, LOGGER);
        if (error) break;
        if (!got) {
            std::this_thread::yield();
            continue;
        }
        int64_t m;
        uint64_t sum;
        memcpy(&m, read.user_read_pointer, 8);
        memcpy(&sum, read.user_read_pointer + 8, 8);
        if (m != received || read.user_read_bytes != 16 + m % 57 ||
            sum != checksum(read.user_read_pointer + 16, read.user_read_bytes - 16)) {
            bad++;
        }
        reader_done_with_message(read);
        received++;
    }
    writer.join();
    EXPECT_EQ(received, count);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(g_ring_errors.empty());
}
