// One-way message ring in a POSIX shared-memory object between two processes on one machine: the
// reader creates the object and polls it, the writer attaches by name and writes into it. One
// reader and one writer per ring, no lock: the two cursor stores are the only synchronisation
// (release on the store, acquire on the other side's load). The memory layout is an interface that
// editor plug-ins follow byte for byte, so every offset is pinned below.
//
// Nothing in the mapping is trusted by the side that did not write it. Each side keeps its own
// cursor and the sizes it settled at create/connect, and range-checks the other side's cursor on
// every load; the reader checks every envelope against the bytes the writer has published. The
// objects are private: the reader creates its own with O_EXCL and mode 0600; the writer attaches
// only to an object of its own user without group or other permission bits whose size is the one
// its header states. The reader unlinks its object when it releases it.
//
// A running reader holds an open-file-description write lock (F_OFD_SETLK) over its whole object
// from the moment its header is complete until it releases it; the kernel drops the lock when the
// process ends, however it ends. So a name held by an unlocked object of this user is left over
// from a reader that has ended: a new reader removes it and makes its own. A locked one belongs to
// a reader still running, and a new reader of that name is refused. A writer tells the same way
// whether the reader of its ring is still there.
//
// Layout: `Header` at 0 (48 bytes), `Header_Os_Specific` at 64, `Message_Queue_Header` at 128, the
// data area [S, E) from 256. A message is {u64 envelope magic, s64 total length 16 + n, n payload
// bytes}; a wrap sentinel at a cursor sends the reader back to S. No cursor rests fewer than 16
// bytes before E, and the ring never fills up completely (equal cursors mean empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr uint32_t SHM_HEADER_MAGIC = 0x436D6853;       // "ShmC"
constexpr uint32_t SHM_HEADER_VERSION = 1;
constexpr uint32_t SHM_OS_SPECIFIC_MAGIC = 0x506D6853;  // "ShmP": a writer has attached
constexpr uint64_t SHM_MESSAGE_MAGIC = 0x323230324D6D6853;  // "ShmM2022"
constexpr uint64_t SHM_WRAP_SENTINEL = 0xCAFEBABEF00DFACE;
constexpr int64_t SHM_OFFSET_TO_OS_SPECIFIC_HEADER = 64;
constexpr int64_t SHM_OFFSET_TO_MESSAGE_QUEUE_HEADER = 128;
constexpr int64_t SHM_OFFSET_TO_MESSAGE_DATA = 256;
constexpr int64_t SHM_MESSAGE_ENVELOPE_BYTES = 16;
// Largest data area either side accepts: far above what any ring here uses.
constexpr int64_t SHM_MAX_DATA_SIZE = (int64_t)1 << 30;

enum Shm_Reader_Status : uint32_t { SHM_READER_DISCONNECTED = 0, SHM_READER_PAUSED = 1, SHM_READER_ACTIVELY_READING = 2 };
enum Shm_Writer_Status : uint32_t { SHM_WRITER_DISCONNECTED = 0, SHM_WRITER_PAUSED = 1, SHM_WRITER_ACTIVELY_WRITING = 2 };

struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t reader_status;
    uint32_t writer_status;
    uint32_t offset_to_os_specific_header;
    uint32_t offset_to_message_queue_header;
    uint32_t offset_to_message_data;
    uint32_t reserved0;
    int64_t full_memory_region_size_in_bytes;
    int64_t data_size_in_bytes;
};
static_assert(sizeof(Header) == 48 && std::is_trivially_copyable_v<Header>);
static_assert(offsetof(Header, reader_status) == 8 && offsetof(Header, writer_status) == 12);
static_assert(offsetof(Header, offset_to_os_specific_header) == 16 && offsetof(Header, offset_to_message_data) == 24);
static_assert(offsetof(Header, full_memory_region_size_in_bytes) == 32 && offsetof(Header, data_size_in_bytes) == 40);

struct Header_Os_Specific {
    uint32_t magic;
    uint8_t reserved[60];
};
static_assert(sizeof(Header_Os_Specific) == 64);

struct Message_Queue_Header {
    int64_t read_cursor;
    uint8_t pad[56];  // keeps the two cursors on separate cache lines
    int64_t write_cursor;
    uint8_t reserved[56];
};
static_assert(sizeof(Message_Queue_Header) == 128 && offsetof(Message_Queue_Header, write_cursor) == 64);

// Where the ring's failures go; `proc` null drops them. Levels as the plug-in log levels (2 WARN,
// 3 ERROR).
struct Shm_Logger {
    void (*proc)(void *data, int level, const char *text, int64_t length) = nullptr;
    void *data = nullptr;
};

// Why a ring could not be made or attached to, or what holds a name.
enum Shm_Problem : int32_t {
    SHM_PROBLEM_NONE = 0,   // a running reader's ring
    SHM_PROBLEM_MISSING,    // no object of that name
    SHM_PROBLEM_BUSY,       // a reader still running holds the name
    SHM_PROBLEM_STALE,      // the object's reader has ended
    SHM_PROBLEM_FOREIGN,    // the object belongs to another user or is open to others
    SHM_PROBLEM_INVALID,    // its header does not describe a ring
    SHM_PROBLEM_SYSTEM,     // the operating system refused (its error is in the log line)
};

// A channel whose `header` is null is not open; `problem` then says why the last create or connect
// failed. `cursor` is this side's own cursor, the only one it believes; `data_size` and `full_size`
// were settled when it opened.
struct Shm_Channel {
    uint8_t *header = nullptr;
    int32_t shm = -1;
    int64_t data_size = 0;
    int64_t full_size = 0;
    int64_t cursor = 0;
    char name[256] = {};
    Shm_Problem problem = SHM_PROBLEM_NONE;
};

// The two ends are distinct types so that a writer's call never takes a reader's handle.
struct Read_Channel : Shm_Channel {};
struct Write_Channel : Shm_Channel {};

struct Reserved_Message {
    const Write_Channel *channel = nullptr;
    int64_t offset = 0;
    int64_t total_bytes = 0;
    uint8_t *user_write_pointer = nullptr;
};

struct Read_Message {
    Read_Channel *channel = nullptr;
    int64_t offset = 0;
    int64_t total_bytes = 0;
    const uint8_t *user_read_pointer = nullptr;
    int64_t user_read_bytes = 0;
};

// Creates the object `name` with a data area of `data_size` bytes, mode 0600, opens it for reading
// and locks it. An old object of the name is removed first when no running reader holds it. False,
// logged, with `channel` not open and its `problem` set on failure: BUSY when a running reader
// holds the name, FOREIGN when another user's object holds it and cannot be removed. Another
// user's object that can be removed (by root) is removed with a WARN naming it and its owner.
bool reader_create_channel(const char *name, int64_t data_size, Read_Channel &channel, const Shm_Logger &logger);
// Attaches to the ring `name` for writing, after checking the object and its header.
bool writer_connect(const char *name, Write_Channel &channel, const Shm_Logger &logger);
// What holds `name`, without attaching to it: NONE for a running reader's private ring of this
// user, else MISSING, FOREIGN or STALE.
Shm_Problem shm_probe_reader(const char *name);
// The reader of the ring the writer is attached to is still running.
bool writer_reader_is_alive(const Write_Channel &channel);
// The open ring's header still says what it said when this side opened it (magic, version,
// offsets, sizes). False, logged, once someone has written over it: its reader makes a new ring,
// and its writer no longer writes into it.
bool shm_header_is_intact(const Shm_Channel &channel, const Shm_Logger &logger);

// The u32 at 64 of a ring (0 once made, SHM_OS_SPECIFIC_MAGIC once a writer attached), read with
// acquire and stored with release: the two ends of a channel use it to say that they are ready.
uint32_t shm_attach_mark_load(const Shm_Channel &channel);
void shm_attach_mark_store(Shm_Channel &channel, uint32_t mark);
// The reader consumes everything the writer has published so far, unread.
void reader_discard_unread(Read_Channel &channel);

// Finds room for `data_bytes` payload bytes; the caller fills them at `user_write_pointer` and
// commits. False (nothing changed, nothing logged) when the ring has no room now, or never will.
// A message of more than half the data area may find no room even in an empty ring, where the
// cursors rest mid-area; the plug-in channel's messages are at most a quarter of it.
bool writer_reserve_message(Write_Channel &channel, int64_t data_bytes, Reserved_Message &message);
bool writer_commit_message(Write_Channel &channel, const Reserved_Message &message);

// The next message without consuming it. `error` when the ring holds something that is not a
// message where one must be: the ring is then unusable until re-created.
void reader_poll_for_message(Read_Channel &channel, bool &got_message, bool &error, Read_Message &message,
                             const Shm_Logger &logger);
bool reader_done_with_message(const Read_Message &message);

// Unmaps and closes; the reader also unlinks its object while the name still refers to it.
bool reader_release_channel(Read_Channel &channel);
bool writer_disconnect(Write_Channel &channel);
// True when the object the writer is attached to has been unlinked: its reader has gone or has
// re-created the ring under the same name, so the writer should connect again.
bool writer_is_orphaned(const Write_Channel &channel);
