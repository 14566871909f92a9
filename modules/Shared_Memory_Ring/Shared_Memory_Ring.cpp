// The shared-memory ring: creating and attaching (with the object checks), reserving, committing,
// polling and consuming messages. See Shared_Memory_Ring.h for the layout and the rules.
#include "Shared_Memory_Ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LOG_WARN = 2;
constexpr int LOG_ERROR = 3;

// Formats into a fixed stack buffer and hands over the text with its length. Without a `proc`
// nothing is logged, so callers need no check of their own. The 0 in the attribute is there
// because a `va_list` cannot be checked against the format.
__attribute__((format(printf, 3, 0))) void shm_log_v(const Shm_Logger &logger, int level, const char *format, va_list args) {
    if (!logger.proc) return;
    char text[768];
    int length = vsnprintf(text, sizeof(text), format, args);
    if (length < 0) return;
    // `vsnprintf` returns the length the whole text would need: for a text of 900 characters that
    // is 900, while the buffer holds 767 and the terminator, so 767 is passed on.
    if (length >= (int)sizeof(text)) length = (int)sizeof(text) - 1;
    logger.proc(logger.data, level, text, length);
}

__attribute__((format(printf, 2, 3))) void shm_log_error(const Shm_Logger &logger, const char *format, ...) {
    va_list args;
    va_start(args, format);
    shm_log_v(logger, LOG_ERROR, format, args);
    va_end(args);
}

__attribute__((format(printf, 2, 3))) void shm_log_warn(const Shm_Logger &logger, const char *format, ...) {
    va_list args;
    va_start(args, format);
    shm_log_v(logger, LOG_WARN, format, args);
    va_end(args);
}

Message_Queue_Header *queue_header(uint8_t *base) {
    return reinterpret_cast<Message_Queue_Header *>(base + SHM_OFFSET_TO_MESSAGE_QUEUE_HEADER);
}

// Pairs with `store_release` on the other side. The writer's cursor makes the message bytes before
// it visible to the reader; the reader's cursor tells the writer that the reader has finished with
// the bytes it is about to reuse.
int64_t load_acquire(const int64_t &cursor) {
    return std::atomic_ref<const int64_t>(cursor).load(std::memory_order_acquire);
}

void store_release(int64_t &cursor, int64_t value) {
    std::atomic_ref<int64_t>(cursor).store(value, std::memory_order_release);
}

// Copied rather than read through a pointer because message lengths are not rounded: a cursor may
// stand at any byte, aligned or not.
uint64_t load_u64(const uint8_t *at) {
    uint64_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// A cursor the other side stored is one this side could have stored: inside [S, E) and not within
// the last 16 bytes.
bool cursor_is_valid(int64_t cursor, int64_t data_size) {
    // With a data size of 100, cursors from S to S + 84 pass and S + 85 does not. Whatever passes
    // leaves room for a whole 16-byte envelope before E.
    int64_t end = SHM_OFFSET_TO_MESSAGE_DATA + data_size;
    return cursor >= SHM_OFFSET_TO_MESSAGE_DATA && cursor <= end - SHM_MESSAGE_ENVELOPE_BYTES;
}

// Where a cursor goes after a message that ends at `next`: back to S when fewer than 16 bytes stay.
int64_t cursor_after(int64_t next, int64_t data_size) {
    // With a data size of 100, a message ending at S + 84 leaves 16 bytes and the cursor stays
    // there; one ending at S + 85 leaves 15 and the cursor goes to S. Writer and reader both move
    // by this rule, so they meet at the same place without a sentinel.
    int64_t end = SHM_OFFSET_TO_MESSAGE_DATA + data_size;
    return end - next < SHM_MESSAGE_ENVELOPE_BYTES ? SHM_OFFSET_TO_MESSAGE_DATA : next;
}

// Takes names of up to 255 characters with their terminator; a longer one is refused and `into` is
// left as it was.
bool copy_name(char (&into)[256], const char *name) {
    size_t length = strlen(name);
    if (length >= sizeof(into)) return false;
    memcpy(into, name, length + 1);
    return true;
}

}  // namespace

// =================================================================================================
// Opening and closing
// =================================================================================================

namespace {

// The write lock over the whole object that a running reader holds.
struct flock whole_object_lock() {
    // The zeroed start and length cover everything from the first byte to the end, however large
    // the object grows, and open-file-description locks require the zeroed `l_pid`.
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

// Does not wait. The lock belongs to the open file description, not to the process, so it ends
// when the last descriptor of it is closed, which the kernel also does when a process dies. Two
// separate opens conflict even within one process. The descriptor must be open for writing.
bool take_reader_lock(int fd) {
    struct flock lock = whole_object_lock();
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Someone holds the reader's lock on the object (queried, never taken).
bool reader_lock_is_held(int fd) {
    // The kernel overwrites `lock` with a conflicting lock, or sets `F_UNLCK` when there is none.
    // A lock held through this same open file description does not conflict, so a reader asking
    // through its own descriptor gets false. A failed query counts as not held.
    struct flock lock = whole_object_lock();
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The mask 077 picks the rights of group and others: mode 0600 passes, while 0640 leaves 040 and
// fails.
bool is_private_to_us(const struct stat &info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Makes way for a new reader of `name`: an object left by a reader that has ended is removed. False,
// logged, with the problem set, when a running reader holds the name or another user's object does
// and cannot be removed.
bool clear_old_object(const char *name, Shm_Problem &problem, const Shm_Logger &logger) {
    // Opened for writing because `take_reader_lock` needs that for a write lock.
    int old = shm_open(name, O_RDWR, 0);
    if (old < 0) {
        if (errno == ENOENT) return true;
        // Not ours to open: only its removal (allowed to root) frees the name.
        int code = shm_unlink(name) == 0 ? 0 : errno;
        if (code == 0) shm_log_warn(logger, "Removed '%s', an object of another user that held the name.", name);
        if (code == 0 || code == ENOENT) return true;
        shm_log_error(logger, "Unable to create '%s': an object of another user holds the name and cannot be removed (error code %d, %s).",
                      name, code, strerror(code));
        problem = SHM_PROBLEM_FOREIGN;
        return false;
    }
    struct stat info = {};
    // The lock is tried on our own objects alone; another user's object goes straight to the
    // attempt at removal.
    bool ours = fstat(old, &info) == 0 && info.st_uid == geteuid();
    // Taking the lock both tests for a running reader and holds the object: a reader still
    // building it now fails its own `take_reader_lock` and gives the name up.
    if (ours && !take_reader_lock(old)) {
        close(old);
        shm_log_error(logger, "Unable to create '%s': a reader that is still running holds it.", name);
        problem = SHM_PROBLEM_BUSY;
        return false;
    }
    // The name goes while the lock is still held. A reader that gets the lock after the `close`
    // below then finds a link count of 0 and knows that its object was removed.
    int code = shm_unlink(name) == 0 ? 0 : errno;
    close(old);
    // Root may remove what another user made: never without a word.
    if (code == 0 && !ours)
        shm_log_warn(logger, "Removed '%s', an object of user %u (mode %o) that held the name.", name, (unsigned)info.st_uid,
                     (unsigned)(info.st_mode & 07777));
    if (code == 0 || code == ENOENT) return true;
    shm_log_error(logger, "Unable to create '%s': the object of user %u that holds the name cannot be removed (error code %d, %s).",
                  name, (unsigned)info.st_uid, code, strerror(code));
    problem = ours ? SHM_PROBLEM_SYSTEM : SHM_PROBLEM_FOREIGN;
    return false;
}

}  // namespace

// Clears the name, creates and sizes the object, fills in header and cursors, then stores the
// magic and takes the lock, in that order, since `writer_connect` judges by magic and lock how far
// a ring has come. On failure the channel is reset and carries just the problem. On success it
// owns the mapping and the descriptor until `reader_release_channel`.
bool reader_create_channel(const char *name, int64_t data_size, Read_Channel &channel, const Shm_Logger &logger) {
    channel = {};
    int64_t full_size = data_size + SHM_OFFSET_TO_MESSAGE_DATA;
    // The ring must hold at least two envelopes, so 32 data bytes pass and 31 do not. No system
    // call has failed at this point, so the log reports `EINVAL`.
    if (data_size < 2 * SHM_MESSAGE_ENVELOPE_BYTES || data_size > SHM_MAX_DATA_SIZE || !copy_name(channel.name, name)) {
        shm_log_error(logger, "Unable to map a view of '%s' for %lld bytes (which is the user-requested %lld bytes, plus overhead). Error code %d, %s",
                      name, (long long)full_size, (long long)data_size, EINVAL, strerror(EINVAL));
        channel = {};
        channel.problem = SHM_PROBLEM_SYSTEM;
        return false;
    }
    Shm_Problem problem = SHM_PROBLEM_NONE;
    if (!clear_old_object(name, problem, logger)) {
        channel = {};
        channel.problem = problem;
        return false;
    }
    // `O_EXCL` makes the call fail with `EEXIST` if another reader created the name after it was
    // cleared. Mode 0600 is what `is_private_to_us` demands when a writer connects.
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Saved at once, because later calls may change `errno`.
        int code = errno;
        shm_log_error(logger, "Unable to map a view of '%s' for %lld bytes (which is the user-requested %lld bytes, plus overhead). Error code %d, %s",
                      name, (long long)full_size, (long long)data_size, code, strerror(code));
        channel = {};
        // Another reader made it since the name was cleared.
        channel.problem = code == EEXIST ? SHM_PROBLEM_BUSY : SHM_PROBLEM_SYSTEM;
        return false;
    }
    // The new bytes read as zero, so until the magic is stored a writer finds 0 there and takes
    // the ring as not made yet.
    if (ftruncate(fd, full_size) != 0) {
        int code = errno;
        shm_log_error(logger, "Unable to ftruncate '%s' for %lld bytes (which is the user-requested %lld bytes, plus overhead). Error code %d, %s. The file descriptor was %d.\n",
                      name, (long long)full_size, (long long)data_size, code, strerror(code), fd);
        close(fd);
        shm_unlink(name);
        channel = {};
        channel.problem = SHM_PROBLEM_SYSTEM;
        return false;
    }
    void *mapping = mmap(nullptr, (size_t)full_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapping == MAP_FAILED) {
        int code = errno;
        shm_log_error(logger, "Unable to mmap for the channel's memory segment, name '%s' bytes '%lld'. Error code %d, %s. The file descriptor was %d.\n",
                      name, (long long)full_size, code, strerror(code), fd);
        close(fd);
        shm_unlink(name);
        channel = {};
        channel.problem = SHM_PROBLEM_SYSTEM;
        return false;
    }
    uint8_t *base = static_cast<uint8_t *>(mapping);
    // Also zeroes the attach mark, so `shm_attach_mark_load` gives 0 until someone stores a mark.
    memset(base, 0, SHM_OFFSET_TO_MESSAGE_DATA);
    Header header = {};
    header.version = SHM_HEADER_VERSION;
    header.reader_status = SHM_READER_ACTIVELY_READING;
    header.offset_to_os_specific_header = SHM_OFFSET_TO_OS_SPECIFIC_HEADER;
    header.offset_to_message_queue_header = SHM_OFFSET_TO_MESSAGE_QUEUE_HEADER;
    header.offset_to_message_data = SHM_OFFSET_TO_MESSAGE_DATA;
    header.full_memory_region_size_in_bytes = full_size;
    header.data_size_in_bytes = data_size;
    memcpy(base, &header, sizeof(header));
    // Equal cursors mean an empty ring. This is why the writer must never let its cursor catch up
    // with the reader's from behind.
    queue_header(base)->read_cursor = SHM_OFFSET_TO_MESSAGE_DATA;
    queue_header(base)->write_cursor = SHM_OFFSET_TO_MESSAGE_DATA;
    // The magic goes last: a writer that sees it sees a whole header and both cursors.
    std::atomic_ref<uint32_t>(reinterpret_cast<Header *>(base)->magic).store(SHM_HEADER_MAGIC, std::memory_order_release);
    // The lock comes once the ring is whole, so a writer never finds a running reader's ring half
    // made. A reader starting at the same moment may have taken our unlocked object for a left-over
    // and removed it (or be removing it): then it has the name.
    struct stat made;
    // The lock comes before the link count is read: once it is held, no other reader can take this
    // object for a left-over, so a count above 0 shows that the name was not lost to one.
    if (!take_reader_lock(fd) || fstat(fd, &made) != 0 || made.st_nlink == 0) {
        shm_log_error(logger, "Unable to create '%s': another reader took the name at the same moment.", name);
        // The name is not unlinked on this path, unlike the failures above, because it may already
        // belong to the other reader.
        munmap(mapping, (size_t)full_size);
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_BUSY;
        return false;
    }

    channel.header = base;
    channel.shm = fd;
    channel.data_size = data_size;
    channel.full_size = full_size;
    // Each side works from its own copy of its cursor and publishes it; it does not read its own
    // cursor back from memory the other process can write.
    channel.cursor = SHM_OFFSET_TO_MESSAGE_DATA;
    return true;
}

// Checks the object in stages before mapping it for writing: owner and mode, size, then the header
// through a small read-only mapping. `SHM_PROBLEM_MISSING` covers both a name that does not exist
// and a ring still being made; `SHM_PROBLEM_INVALID` means the contents do not fit. On success the
// channel owns the mapping and the descriptor until `writer_disconnect`.
bool writer_connect(const char *name, Write_Channel &channel, const Shm_Logger &logger) {
    channel = {};
    if (!copy_name(channel.name, name)) {
        shm_log_error(logger, "In writer_connect(), unable to map a view of name '%s'. Error code %d, %s\n", name, ENAMETOOLONG,
                      strerror(ENAMETOOLONG));
        channel = {};
        channel.problem = SHM_PROBLEM_SYSTEM;
        return false;
    }
    int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0) {
        int code = errno;
        shm_log_error(logger, "In writer_connect(), unable to map a view of name '%s'. Error code %d, %s\n", name, code, strerror(code));
        channel = {};
        channel.problem = code == ENOENT ? SHM_PROBLEM_MISSING : code == EACCES ? SHM_PROBLEM_FOREIGN : SHM_PROBLEM_SYSTEM;
        return false;
    }
    // Only a ring that our own user's reader made: another user's object could be read by them,
    // and one open to others could be written into by anyone.
    struct stat info;
    if (fstat(fd, &info) != 0 || !is_private_to_us(info)) {
        shm_log_error(logger, "In writer_connect(), the object '%s' is not private to this user (owner %u, mode %o). Refusing to write into it.\n",
                      name, (unsigned)info.st_uid, (unsigned)(info.st_mode & 07777));
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_FOREIGN;
        return false;
    }
    // A reader that is making its ring (not sized or not marked yet, and not locked) has just
    // taken the name: the ring is not there yet, which is no fault.
    if (info.st_size < SHM_OFFSET_TO_MESSAGE_DATA && !reader_lock_is_held(fd)) {
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_MISSING;
        return false;
    }
    // Here the lock is held. A reader takes it once its ring is whole, so an object this short is
    // reported as invalid and not as unfinished.
    if (info.st_size < SHM_OFFSET_TO_MESSAGE_DATA) {
        shm_log_error(logger, "In writer_connect(), the full_memory_region_size_in_bytes we got from the header was %lld, which is too small.\n",
                      (long long)info.st_size);
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_INVALID;
        return false;
    }
    // Maps just the part before the messages, since the sizes in the header are not checked yet.
    // The size test above has to come first: touching a mapped page beyond the end of the object
    // raises `SIGBUS`.
    void *head = mmap(nullptr, SHM_OFFSET_TO_MESSAGE_DATA, PROT_READ, MAP_SHARED, fd, 0);
    if (head == MAP_FAILED) {
        int code = errno;
        shm_log_error(logger, "In writer_connect(), unable to mmap for the channel's memory segment, name '%s'. Error code %d, %s. The file descriptor was %d.\n",
                      name, code, strerror(code), fd);
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_SYSTEM;
        return false;
    }
    // The magic first, with acquire: the reader stores it last.
    uint32_t magic = __atomic_load_n(static_cast<const uint32_t *>(head), __ATOMIC_ACQUIRE);
    Header header;
    // The checks and the later mapping use this one copy, so a header changed meanwhile cannot
    // pass with one value and be used with another.
    memcpy(&header, head, sizeof(header));
    // The copy may hold a newer magic than the acquire load saw. The loaded one is kept because
    // the other fields were read under its ordering.
    header.magic = magic;
    int64_t write_cursor = load_acquire(queue_header(static_cast<uint8_t *>(head))->write_cursor);
    munmap(head, SHM_OFFSET_TO_MESSAGE_DATA);

    // A magic of 0 with no lock is a ring still being made. With the lock held it falls through
    // and is reported as invalid.
    if (header.magic == 0 && !reader_lock_is_held(fd)) {
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_MISSING;
        return false;
    }
    // Collects the faults, so that a wrong magic, a wrong version and a wrong size are all logged
    // before the refusal.
    bool ok = true;
    if (header.magic != SHM_HEADER_MAGIC) {
        shm_log_error(logger, "In writer_connect(), the magic number of the mapped header did not match. (Wanted 0x%x, got 0x%x).\n",
                      SHM_HEADER_MAGIC, header.magic);
        ok = false;
    }
    if (header.version != SHM_HEADER_VERSION) {
        shm_log_error(logger, "In writer_connect(), the protocol version did not match. (Wanted %u, got %u).\n", SHM_HEADER_VERSION,
                      header.version);
        ok = false;
    }
    // Both sizes must agree with the real size of the object: mapping more than it has would fault
    // on access, and `data_size` bounds every later write. For 4096 data bytes, the full size and
    // `st_size` must both be 4096 plus the offset of the message data.
    int64_t full_size = header.full_memory_region_size_in_bytes;
    int64_t data_size = header.data_size_in_bytes;
    if (full_size < SHM_OFFSET_TO_MESSAGE_DATA) {
        shm_log_error(logger, "In writer_connect(), the full_memory_region_size_in_bytes we got from the header was %lld, which is too small.\n",
                      (long long)full_size);
        ok = false;
    } else if (full_size != info.st_size || data_size != full_size - SHM_OFFSET_TO_MESSAGE_DATA ||
               data_size < 2 * SHM_MESSAGE_ENVELOPE_BYTES || data_size > SHM_MAX_DATA_SIZE ||
               header.offset_to_os_specific_header != SHM_OFFSET_TO_OS_SPECIFIC_HEADER ||
               header.offset_to_message_queue_header != SHM_OFFSET_TO_MESSAGE_QUEUE_HEADER ||
               header.offset_to_message_data != SHM_OFFSET_TO_MESSAGE_DATA || !cursor_is_valid(write_cursor, data_size)) {
        shm_log_error(logger, "In writer_connect(), the header of '%s' does not describe an object of %lld bytes. Refusing to write into it.\n",
                      name, (long long)info.st_size);
        ok = false;
    }
    if (!ok) {
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_INVALID;
        return false;
    }
    void *mapping = mmap(nullptr, (size_t)full_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        int code = errno;
        shm_log_error(logger, "In writer_connect(), unable to mmap for the channel's memory segment, name '%s'. Error code %d, %s\n", name,
                      code, strerror(code));
        close(fd);
        channel = {};
        channel.problem = SHM_PROBLEM_SYSTEM;
        return false;
    }
    channel.header = static_cast<uint8_t *>(mapping);
    channel.shm = fd;
    channel.data_size = data_size;
    channel.full_size = full_size;
    // Continues where an earlier writer stopped, so messages it left unread stay in the ring. The
    // cursor was checked along with the sizes.
    channel.cursor = write_cursor;
    shm_attach_mark_store(channel, SHM_OS_SPECIFIC_MAGIC);
    return true;
}

// Removes the name, then gives up the lock. The reset channel has no header, so a second call
// returns false and does nothing.
bool reader_release_channel(Read_Channel &channel) {
    if (!channel.header) return false;
    munmap(channel.header, (size_t)channel.full_size);
    // The name may hold another reader's object by now (ours was removed as a left-over): that
    // one stays.
    struct stat mine, named;
    int check = shm_open(channel.name, O_RDONLY, 0);
    if (check >= 0) {
        // Device and inode identify the object. Both descriptors are open during the comparison,
        // so the inode number cannot have been reused.
        if (fstat(channel.shm, &mine) == 0 && fstat(check, &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            shm_unlink(channel.name);
        close(check);
    }
    // Ends the reader's lock, after which `writer_reader_is_alive` turns false for connected
    // writers.
    close(channel.shm);
    channel = {};
    return true;
}

// Leaves the name, the messages and the published cursor in place, so a later `writer_connect` can
// go on from there. A message reserved but not committed is lost.
bool writer_disconnect(Write_Channel &channel) {
    if (!channel.header) return false;
    munmap(channel.header, (size_t)channel.full_size);
    close(channel.shm);
    channel = {};
    return true;
}

// A link count of 0 means the name was removed, by the reader's release or by a new reader
// clearing it. A reader that merely died leaves its name behind, so this stays false and
// `writer_reader_is_alive` is what shows it. A failed `fstat` also gives false.
bool writer_is_orphaned(const Write_Channel &channel) {
    if (!channel.header) return false;
    struct stat info;
    return fstat(channel.shm, &info) == 0 && info.st_nlink == 0;
}

bool writer_reader_is_alive(const Write_Channel &channel) { return channel.header && reader_lock_is_held(channel.shm); }

// Compares the shared header with the constants and with the sizes kept in the channel. The
// cursors are not part of this; reserving and polling check them.
bool shm_header_is_intact(const Shm_Channel &channel, const Shm_Logger &logger) {
    if (!channel.header) return false;
    // One copy: the other process may be changing it while we look.
    Header header;
    memcpy(&header, channel.header, sizeof(header));
    if (header.magic == SHM_HEADER_MAGIC && header.version == SHM_HEADER_VERSION &&
        header.offset_to_os_specific_header == SHM_OFFSET_TO_OS_SPECIFIC_HEADER &&
        header.offset_to_message_queue_header == SHM_OFFSET_TO_MESSAGE_QUEUE_HEADER &&
        header.offset_to_message_data == SHM_OFFSET_TO_MESSAGE_DATA && header.full_memory_region_size_in_bytes == channel.full_size &&
        header.data_size_in_bytes == channel.data_size)
        return true;
    shm_log_error(logger,
                  "The header of '%s' was overwritten: magic 0x%x, version %u, offsets %u, %u and %u, sizes %lld and %lld, where the ring "
                  "has 0x%x, %u, offsets %lld, %lld and %lld, sizes %lld and %lld.",
                  channel.name, header.magic, header.version, header.offset_to_os_specific_header, header.offset_to_message_queue_header,
                  header.offset_to_message_data, (long long)header.full_memory_region_size_in_bytes, (long long)header.data_size_in_bytes,
                  SHM_HEADER_MAGIC, SHM_HEADER_VERSION, (long long)SHM_OFFSET_TO_OS_SPECIFIC_HEADER,
                  (long long)SHM_OFFSET_TO_MESSAGE_QUEUE_HEADER, (long long)SHM_OFFSET_TO_MESSAGE_DATA, (long long)channel.full_size,
                  (long long)channel.data_size);
    return false;
}

// Answers from the object's owner, mode and lock, without mapping it. `SHM_PROBLEM_NONE` means a
// reader of this user holds the lock; `SHM_PROBLEM_STALE` means nobody does, which is also true
// for a moment while a reader is still making its ring.
Shm_Problem shm_probe_reader(const char *name) {
    int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT ? SHM_PROBLEM_MISSING : errno == EACCES ? SHM_PROBLEM_FOREIGN : SHM_PROBLEM_SYSTEM;
    struct stat info;
    Shm_Problem problem = SHM_PROBLEM_NONE;
    if (fstat(fd, &info) != 0) problem = SHM_PROBLEM_SYSTEM;
    else if (!is_private_to_us(info)) problem = SHM_PROBLEM_FOREIGN;
    else if (!reader_lock_is_held(fd)) problem = SHM_PROBLEM_STALE;
    close(fd);
    return problem;
}

// 0 means that no mark has been stored since the ring was made, or that the channel is closed.
uint32_t shm_attach_mark_load(const Shm_Channel &channel) {
    if (!channel.header) return 0;
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(channel.header + SHM_OFFSET_TO_OS_SPECIFIC_HEADER))
        .load(std::memory_order_acquire);
}

void shm_attach_mark_store(Shm_Channel &channel, uint32_t mark) {
    if (!channel.header) return;
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(channel.header + SHM_OFFSET_TO_OS_SPECIFIC_HEADER))
        .store(mark, std::memory_order_release);
}

// =================================================================================================
// Writing
// =================================================================================================

bool writer_reserve_message(Write_Channel &channel, int64_t data_bytes, Reserved_Message &message) {
    // Reset first, so that after a refusal `writer_commit_message` turns the message down.
    message = {};
    // The upper bound also keeps the sum with the envelope below from overflowing.
    if (!channel.header || data_bytes < 0 || data_bytes > channel.data_size) return false;
    const int64_t start = SHM_OFFSET_TO_MESSAGE_DATA;
    const int64_t end = start + channel.data_size;
    const int64_t total = data_bytes + SHM_MESSAGE_ENVELOPE_BYTES;
    // Reserving moves no cursor. A second reservation before a commit starts from the same place
    // and may overwrite the first.
    const int64_t write = channel.cursor;
    const int64_t read = load_acquire(queue_header(channel.header)->read_cursor);
    // A reader cursor that no reader could have stored: write nothing rather than guess.
    if (!cursor_is_valid(read, channel.data_size)) return false;

    int64_t offset;
    // The free space is in two pieces here, from the write cursor to E and from S to the reader. A
    // message is not split: it goes whole into the first piece or whole into the second.
    if (write >= read) {
        // With a data size of 100, the writer at S + 60 and 10 data bytes, the total of 26 ends at
        // S + 86. That leaves 14 bytes, so the cursor would wrap to S; with the reader at S the
        // full ring would look empty.
        if (end - write >= total) {
            // Ending within 16 bytes of E wraps the cursor to S, which must not land on the reader.
            if (end - (write + total) < SHM_MESSAGE_ENVELOPE_BYTES && read == start) return false;
            offset = write;
        } else {
            if (total >= channel.data_size - 1) return false;
            // One byte must stay free before the reader, or the cursors would become equal. With
            // the reader at S + 40 a total of 39 fits and 40 is refused.
            if (read - start - 1 < total) return false;
            // There is room for it because a cursor stays at least 16 bytes before E. The reader
            // does not look at it until the commit publishes a new write cursor.
            uint64_t sentinel = SHM_WRAP_SENTINEL;
            memcpy(channel.header + write, &sentinel, sizeof(sentinel));
            offset = start;
        }
    } else {
        // The writer has wrapped and the reader has not, so the only free space lies between them,
        // less one byte. With the writer at S + 10 and the reader at S + 60, a total of up to 49
        // fits.
        if (read - write - 1 < total) return false;
        offset = write;
    }
    message.channel = &channel;
    message.offset = offset;
    message.total_bytes = total;
    // Points straight into the shared memory: the caller fills in its bytes here before
    // committing, and the envelope in front is written by the commit.
    message.user_write_pointer = channel.header + offset + SHM_MESSAGE_ENVELOPE_BYTES;
    return true;
}

// Publishes a reserved message by writing its envelope and then moving the cursor. The caller's
// data must be complete by now, since the reader may read it as soon as the cursor is stored.
bool writer_commit_message(Write_Channel &channel, const Reserved_Message &message) {
    if (!channel.header || message.channel != &channel) return false;
    uint64_t magic = SHM_MESSAGE_MAGIC;
    int64_t total = message.total_bytes;
    memcpy(channel.header + message.offset, &magic, sizeof(magic));
    // The stored length includes the envelope: 10 data bytes are recorded as 26.
    memcpy(channel.header + message.offset + 8, &total, sizeof(total));
    // Counted from the message's offset and not from the old cursor, so a message placed at S
    // takes the cursor there with it.
    channel.cursor = cursor_after(message.offset + total, channel.data_size);
    store_release(queue_header(channel.header)->write_cursor, channel.cursor);
    return true;
}

// =================================================================================================
// Reading
// =================================================================================================

void reader_poll_for_message(Read_Channel &channel, bool &got_message, bool &error, Read_Message &message,
                             const Shm_Logger &logger) {
    // With both flags false the ring is empty. A message found is not consumed: polling again
    // returns the same one until `reader_done_with_message`. An error does not move past the bad
    // bytes.
    got_message = false;
    error = false;
    message = {};
    if (!channel.header) {
        error = true;
        return;
    }
    const int64_t start = SHM_OFFSET_TO_MESSAGE_DATA;
    const int64_t end = start + channel.data_size;
    // Goes round a second time after a wrap sentinel at most, because a sentinel found at S is an
    // error.
    for (;;) {
        const int64_t read = channel.cursor;
        const int64_t write = load_acquire(queue_header(channel.header)->write_cursor);
        if (read == write) return;
        if (!cursor_is_valid(write, channel.data_size)) {
            shm_log_error(logger, "In reader_poll_for_message(), the write cursor %lld lies outside the buffer. Failing.\n", (long long)write);
            error = true;
            return;
        }
        // Both words of the envelope lie inside the ring whatever they contain, since the reader's
        // cursor stays at least 16 bytes before E.
        uint64_t magic = load_u64(channel.header + read);
        if (magic == SHM_MESSAGE_MAGIC) {
            // Read once into a local, so the length that is checked is the length handed out, even
            // if the writer's process changes the memory.
            int64_t length = (int64_t)load_u64(channel.header + read + 8);
            // Only bytes the writer has published: up to its cursor, or to E when it has wrapped.
            int64_t available = write > read ? write - read : end - read;
            // Also catches lengths that turn negative in the cast. A length of 0 would leave the
            // cursor where it is and return the same message again and again.
            if (length < SHM_MESSAGE_ENVELOPE_BYTES) {
                shm_log_error(logger, "In reader_poll_for_message(), we got a length of %lld, which is invalid. Failing.\n", (long long)length);
                error = true;
                return;
            }
            // With a data size of 100, the reader at S + 60 and the writer wrapped to S + 20, 40
            // bytes are available and a length of 41 is refused.
            if (length > available) {
                shm_log_error(logger, "In reader_poll_for_message(), we got a length of %lld, which is too long (only %lld bytes are left in the buffer). Failing.\n",
                              (long long)length, (long long)available);
                error = true;
                return;
            }
            got_message = true;
            message.channel = &channel;
            message.offset = read;
            message.total_bytes = length;
            message.user_read_pointer = channel.header + read + SHM_MESSAGE_ENVELOPE_BYTES;
            message.user_read_bytes = length - SHM_MESSAGE_ENVELOPE_BYTES;
            return;
        }
        if (magic == SHM_WRAP_SENTINEL) {
            // A writer leaves a sentinel only when it goes back to S, behind the reader. With the
            // write cursor ahead there was no such wrap, and at S the jump would lead nowhere.
            if (read == start || write > read) {
                shm_log_error(logger, "In reader_poll_for_message(), we got a WRAPPING_SENTINEL at the start of the buffer, which is invalid. We must stop.\n");
                error = true;
                return;
            }
            // Published at once, before any message at S is consumed, so the writer can count the
            // skipped end of the ring as free.
            channel.cursor = start;
            store_release(queue_header(channel.header)->read_cursor, start);
            continue;
        }
        shm_log_error(logger, "Invalid magic number 0x%llx at offset %lld in reader_poll_for_message(): we got a parse error and must stop.\n",
                      (unsigned long long)magic, (long long)read);
        error = true;
        return;
    }
}

// Drops what was committed up to the cursor read here; later messages stay. A message polled
// earlier but not finished is dropped too, and `reader_done_with_message` then refuses it.
void reader_discard_unread(Read_Channel &channel) {
    if (!channel.header) return;
    int64_t write = load_acquire(queue_header(channel.header)->write_cursor);
    // A write cursor no writer could have stored leaves the ring as it is: the next poll reports it.
    if (!cursor_is_valid(write, channel.data_size)) return;
    channel.cursor = write;
    store_release(queue_header(channel.header)->read_cursor, write);
}

bool reader_done_with_message(const Read_Message &message) {
    Read_Channel *channel = message.channel;
    // The offset must be the reader's current position, which turns down a second call for the
    // same message and one that `reader_discard_unread` has skipped.
    if (!channel || !channel->header || message.offset != channel->cursor) return false;
    // Uses the length that the poll checked and does not read it from the ring again.
    channel->cursor = cursor_after(message.offset + message.total_bytes, channel->data_size);
    // From here on the writer may overwrite these bytes, so `user_read_pointer` must no longer be
    // used.
    store_release(queue_header(channel->header)->read_cursor, channel->cursor);
    return true;
}
