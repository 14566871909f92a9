// Admin actions and the admin log file "admin_log.db": making an action with its time stamp from
// the real-time clock; the file's index and action area (positions, opening and closing, appends,
// growth of the index through the safe save after a copy to "admin_log.db.bak"); reading the
// actions back; seeding an empty log from the databases of an older server; and a diagnostic
// print of the index.
#include "store/Vesk_Admin_Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"

// Femtoseconds since 1969-07-20 20:17:39 UTC, the epoch of the time value (Unix time plus
// 14,182,941 seconds).
static Vesk_Time admin_log_time_now() {
    timespec ts{};
    // The wall clock can be set back, so times of successive actions need not rise. The order of
    // actions is given by the index, not by their time stamps.
    clock_gettime(CLOCK_REALTIME, &ts);
    // 64 bits of femtoseconds wrap after about 5.1 hours, so the sum is made in 128 bits and then
    // split into two words. One nanosecond is 1,000,000 fs. Unix time 0 gives 14,182,941 x 10^15
    // fs, which puts 768 in `high` and the remainder in `low`.
    __int128 fs = ((__int128)ts.tv_sec + 14182941) * (__int128)1000000000000000 + (__int128)ts.tv_nsec * 1000000;
    Vesk_Time t;
    t.low = (uint64_t)fs;
    t.high = (int64_t)(fs >> 64);
    return t;
}

Vesk_Admin_Action vesk_admin_action(uint32_t user_id, Vesk_Admin_Action_Type type) {
    Vesk_Admin_Action action;
    action.time = admin_log_time_now();
    action.user_id = user_id;
    action.type = type;
    return action;
}

// =================================================================================================
// The admin log file
// =================================================================================================
//
// The file is the index and the action area described in the header. Appends touch only the end
// of the file, the new slots and the count; growing the index rewrites the file as a whole through
// the safe save, so an interrupted growth leaves the previous file in place.

// ---- Positions ----------------------------------------------------------------------------------

int64_t vesk_admin_log_calc_index_size(int64_t num_index_entries) {
    // A negative count, which a damaged file can hold, is sized like an empty index; the caller
    // has to reject the count itself.
    if (num_index_entries < 0) num_index_entries = 0;
    // 0 and 4095 entries give 4096 slots, 4096 entries already give 8192. The size is not in the
    // file, so opening derives it from the count with this same formula. Changing the formula or
    // the block size would move the computed start of the action area in existing files.
    return (num_index_entries / ADMIN_LOG_BASE_INDEX_SIZE) * ADMIN_LOG_BASE_INDEX_SIZE + ADMIN_LOG_BASE_INDEX_SIZE;
}

int64_t vesk_admin_log_get_file_position_start_actions(const Vesk_Admin_Log &admin_log, int64_t use_index_size) {
    int64_t size = use_index_size > 0 ? use_index_size : admin_log.index_capacity;
    // The count takes 8 bytes and a slot 4. With the count at position P and 4096 slots, the slots
    // begin at P + 8 and the actions at P + 16392.
    return admin_log.file_position_index_count + 8 + 4 * size;
}

int64_t vesk_admin_log_get_file_position_end_actions(const Vesk_Admin_Log &admin_log, int64_t use_index_size) {
    // Slots hold ends relative to the start of the action area, so the last one is also the number
    // of bytes in use.
    int64_t end = admin_log.index.empty() ? 0 : (int64_t)admin_log.index.back();
    return vesk_admin_log_get_file_position_start_actions(admin_log, use_index_size) + end;
}

int64_t vesk_admin_log_get_count(const Vesk_Admin_Log &admin_log) { return (int64_t)admin_log.index.size(); }

// ---- Whole-file image ---------------------------------------------------------------------------

// Header, count, `capacity` slots (the used ones from `index`, the rest zero) and the action area.
static std::string admin_log_build_image(const std::vector<uint32_t> &index, int64_t capacity,
                                         const std::vector<uint8_t> &action_bytes) {
    // `capacity` must not be below the number of entries: the difference is cast to an unsigned
    // size for the zero fill. It must also equal what vesk_admin_log_calc_index_size gives for
    // that count, or opening the file would look for the actions in the wrong place.
    std::string image;
    write_dv(image, DATA_VERSION, Dv_Type::BINARY);
    int64_t count = (int64_t)index.size();
    image.append((const char *)&count, 8);
    image.append((const char *)index.data(), index.size() * 4);
    image.append((size_t)(capacity - count) * 4, '\0');
    image.append((const char *)action_bytes.data(), action_bytes.size());
    return image;
}

// pwrite takes its position as an argument, so the handle's own file offset plays no part. It may
// write fewer bytes than asked, hence the loop. An interrupted call is repeated, and a result of 0
// counts as failure so that the loop cannot spin forever.
static bool write_all_at(int fd, const void *data, int64_t count, int64_t position) {
    const uint8_t *p = (const uint8_t *)data;
    while (count > 0) {
        ssize_t n = ::pwrite(fd, p, (size_t)count, (off_t)position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= n;
        position += n;
    }
    return true;
}

// There is no O_CREAT: the file has to exist already, which vesk_admin_log_open ensures by saving
// a fresh image first. O_CLOEXEC keeps the handle out of programs the server starts.
static int admin_log_open_fd(const std::string &path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

// ---- Open and close -----------------------------------------------------------------------------

bool vesk_admin_log_open(Vesk_Admin_Log &admin_log, std::string_view folder_path) {
    // Opening again on a log in use first releases its handle. The reset that follows sets `file`
    // to -1, so every early return below leaves the log closed.
    if (admin_log.file >= 0) ::close(admin_log.file);
    admin_log = Vesk_Admin_Log{};
    admin_log.file_path = std::string(folder_path) + std::string(ADMIN_LOG_DB);
    const std::string &path = admin_log.file_path;

    std::string content;
    bool is_missing = false;
    if (!vesk_file_read_all(path, content, &is_missing)) {
        if (!is_missing) {
            vesk_log(Vesk_Log_Level::DEBUG, "Couldn't load admin log, failed to open '%'", path);
            return false;
        }
    }
    // Every position in the file is computed from this one, so it is set before either branch and
    // kept for later appends.
    admin_log.file_position_index_count = get_dv_binary_header_size();

    // An existing file of zero length is treated like a missing one and gets a fresh image.
    if (content.empty()) {
        // A new log: header, a zero count and one block of zero slots.
        std::string image = admin_log_build_image({}, ADMIN_LOG_BASE_INDEX_SIZE, {});
        if (!vesk_file_save(path, image)) {
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't initialize admin log, failed to write default index");
            return false;
        }
        admin_log.index_capacity = ADMIN_LOG_BASE_INDEX_SIZE;
        admin_log.index.reserve((size_t)ADMIN_LOG_BASE_INDEX_SIZE);
    } else {
        std::span<const uint8_t> bytes((const uint8_t *)content.data(), content.size());
        int64_t offset = 0;
        Dv_Header header = read_dv(bytes, offset);
        // The version must match exactly; an older file is refused here, not converted. The offset
        // check makes sure the header took exactly the length on which the stored position of the
        // count is based.
        if (header.dv != DATA_VERSION || header.dv_type != Dv_Type::BINARY || offset != get_dv_binary_header_size()) {
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't load admin log '%', it doesn't have a data version % binary header",
                     path, DATA_VERSION);
            return false;
        }
        int64_t count = 0;
        if ((int64_t)content.size() < offset + 8) {
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't load admin log, failed to deserialize index count");
            return false;
        }
        // The bytes are copied because the count need not be aligned for a 64-bit read at this
        // offset.
        std::memcpy(&count, content.data() + offset, 8);
        // Derived, not read: a count of 5000 means the file must hold 8192 slots, used or not.
        int64_t capacity = vesk_admin_log_calc_index_size(count);
        int64_t file_size = (int64_t)content.size();
        // The whole index must be in the file before any slot is trusted.
        if (count < 0 || capacity > (file_size - offset - 8) / 4) {
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't load admin log, failed to read index");
            return false;
        }
        int64_t start = offset + 8 + 4 * capacity;
        admin_log.index_capacity = capacity;
        admin_log.index.reserve((size_t)capacity);
        admin_log.index.resize((size_t)count);
        if (count > 0) std::memcpy(admin_log.index.data(), content.data() + offset + 8, (size_t)count * 4);
        // Ends must rise strictly, starting above 0, and stay inside the bytes that follow the
        // index. Slots 21, 60, 60 are refused at the third, as its action would be empty. Later
        // code relies on this to cut the area into records.
        uint32_t previous = 0;
        for (uint32_t end : admin_log.index) {
            if (end <= previous || (int64_t)end > file_size - start) {
                vesk_log(Vesk_Log_Level::ERROR, "Couldn't load admin log, failed to deserialize index");
                admin_log.index.clear();
                return false;
            }
            previous = end;
        }
        int64_t total = count > 0 ? (int64_t)admin_log.index.back() : 0;
        admin_log.action_bytes.reserve((size_t)(total + 2048));
        // Only the bytes up to the last counted end are taken. Anything after them, such as the
        // remains of an append whose count was never written, is ignored and gets overwritten by
        // later appends. This also keeps the size of `action_bytes` equal to the last slot.
        admin_log.action_bytes.assign(content.begin() + start, content.begin() + start + total);
    }

    // The handle is opened last because the save above may have put a new file at this path.
    admin_log.file = admin_log_open_fd(path);
    if (admin_log.file < 0) {
        vesk_log(Vesk_Log_Level::DEBUG, "Couldn't load admin log, failed to open '%'", path);
        return false;
    }
    return true;
}

void vesk_admin_log_close(Vesk_Admin_Log &admin_log) {
    vesk_log(Vesk_Log_Level::DEBUG, "Closing Admin Log");
    if (admin_log.file >= 0) ::close(admin_log.file);
    // With -1 here a second close does nothing to the descriptor, and an append that needs no
    // growth fails at its handle check.
    admin_log.file = -1;
}

// ---- Writing ------------------------------------------------------------------------------------

// A copy of the current file beside it, the operator's fallback while the index grows.
static bool admin_log_write_backup(const Vesk_Admin_Log &admin_log, const std::string &backup_path) {
    std::string content;
    if (!vesk_file_read_all(admin_log.file_path, content)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create admin log backup, couldn't read from admin log");
        return false;
    }
    // O_TRUNC drops the backup of an earlier growth, so only the file as it was before the latest
    // one is kept.
    int fd = ::open(backup_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create admin log backup, couldn't open '%'", backup_path);
        return false;
    }
    // The sync counts towards success: the caller replaces the log only when the copy is reported
    // to be on disk.
    bool ok = write_all_at(fd, content.data(), (int64_t)content.size(), 0) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) vesk_log(Vesk_Log_Level::ERROR, "Failed to create admin log backup, couldn't write to admin log backup");
    return ok;
}

bool vesk_admin_log_write(Vesk_Admin_Log &admin_log, std::span<const Vesk_Admin_Action> new_actions) {
    int64_t n = (int64_t)new_actions.size();
    if (n == 0) return true;
    int64_t count = (int64_t)admin_log.index.size();

    // Encode the whole batch first: nothing reaches the file unless every action fits.
    std::vector<uint8_t> encoded;
    std::vector<uint32_t> new_slots;
    new_slots.reserve((size_t)n);
    // Continues from the end of the last action already stored. With 100 bytes in the area, new
    // actions of 21 and 50 bytes get the slots 121 and 171. The 64-bit type lets the sum pass the
    // 32-bit slot range so that the check below can see it.
    uint64_t end = admin_log.action_bytes.size();
    uint8_t buffer[ADMIN_LOG_MAX_ACTION_SIZE];
    for (const Vesk_Admin_Action &action : new_actions) {
        // Cleared for each action, so nothing of the previous one can remain in the buffer.
        std::memset(buffer, 0, sizeof buffer);
        int64_t size = 0;
        // The span limits one action to ADMIN_LOG_MAX_ACTION_SIZE bytes. One action that fails
        // here refuses the whole batch.
        if (!write_binary(std::span<uint8_t>(buffer, sizeof buffer), size, action)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to write to admin log, couldn't serialize action % into binary",
                     (int64_t)action.type);
            return false;
        }
        end += (uint64_t)size;
        if (end > UINT32_MAX) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to write to admin log, the action area would pass 4 GiB");
            return false;
        }
        encoded.insert(encoded.end(), buffer, buffer + size);
        new_slots.push_back((uint32_t)end);
    }

    int64_t new_capacity = vesk_admin_log_calc_index_size(count + n);
    // Growth happens when the new total reaches a multiple of 4096, not when it passes it: 4094 +
    // 1 entries still fit 4096 slots, 4095 + 1 need 8192. The action area then starts 16,384 bytes
    // later, so appending in place is impossible.
    if (new_capacity > admin_log.index_capacity) {
        std::string backup_path = vesk_print("%.bak", admin_log.file_path);
        vesk_log(Vesk_Log_Level::INFO, "Admin log needs to grow, creating backup '%' to have a fallback in case of failure",
                 backup_path);
        // Without a complete backup the growth is not attempted, and both file and memory stay as
        // they were.
        if (!admin_log_write_backup(admin_log, backup_path)) return false;
        // The grown index and area are built in copies, so a failed save leaves the log in memory
        // matching the unchanged file.
        std::vector<uint32_t> index = admin_log.index;
        index.insert(index.end(), new_slots.begin(), new_slots.end());
        std::vector<uint8_t> actions = admin_log.action_bytes;
        actions.insert(actions.end(), encoded.begin(), encoded.end());
        if (!vesk_file_save(admin_log.file_path, admin_log_build_image(index, new_capacity, actions))) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to grow admin log, '%' is unchanged", admin_log.file_path);
            return false;
        }
        // The save put a new file in place; the handle still points at the old one.
        if (admin_log.file >= 0) ::close(admin_log.file);
        // The batch is already in the new file, so a failed reopen is only logged and memory is
        // still brought up to date. Appends that need no growth then fail at the handle check.
        admin_log.file = admin_log_open_fd(admin_log.file_path);
        if (admin_log.file < 0)
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't reopen admin log '%' after growing it", admin_log.file_path);
        admin_log.index_capacity = new_capacity;
        admin_log.index.reserve((size_t)new_capacity);
        admin_log.index.insert(admin_log.index.end(), new_slots.begin(), new_slots.end());
        admin_log.action_bytes.insert(admin_log.action_bytes.end(), encoded.begin(), encoded.end());
        vesk_log(Vesk_Log_Level::INFO, "Succeeded growing admin log");
        return true;
    }

    // Action bytes, then their slots, then (once those are on disk) the count.
    int fd = admin_log.file;
    // Both positions come from the state before this batch, so memory must not be updated until
    // the file is done. With 10 actions stored, the next slot lies 8 + 40 bytes after the start of
    // the count.
    int64_t actions_position = vesk_admin_log_get_file_position_end_actions(admin_log, -1);
    int64_t slot_position = admin_log.file_position_index_count + 8 + 4 * count;
    int64_t new_count = count + n;
    // Until the count changes, the new bytes and slots are invisible to vesk_admin_log_open. A
    // failure here or at the slots therefore needs no undo: the next append computes the same
    // positions and writes over them.
    if (fd < 0 || !write_all_at(fd, encoded.data(), (int64_t)encoded.size(), actions_position)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to write to admin log, couldn't write action %", count);
        return false;
    }
    if (!write_all_at(fd, new_slots.data(), 4 * n, slot_position)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to write to admin log, couldn't write action end to index");
        return false;
    }
    // The order matters: a count that reached the disk before its slots and actions would make the
    // next open read zero slots or unwritten bytes, and refuse the file.
    if (::fsync(fd) != 0 || !write_all_at(fd, &new_count, 8, admin_log.file_position_index_count)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to write to admin log, couldn't update index count to %", new_count);
        return false;
    }
    if (::fsync(fd) != 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to write to admin log, couldn't update index count to %", new_count);
        // The count may or may not be on disk; put the old one back so memory and file agree.
        write_all_at(fd, &count, 8, admin_log.file_position_index_count);
        ::fsync(fd);
        return false;
    }
    // Index and area grow together and only after the last sync, which keeps the last slot equal
    // to the size of the area, as the next batch expects.
    admin_log.index.insert(admin_log.index.end(), new_slots.begin(), new_slots.end());
    admin_log.action_bytes.insert(admin_log.action_bytes.end(), encoded.begin(), encoded.end());
    return true;
}

// ---- Reading ------------------------------------------------------------------------------------

std::vector<Vesk_Admin_Action> vesk_admin_log_create_actions_from_bytes(const Vesk_Admin_Log &admin_log) {
    std::vector<Vesk_Admin_Action> actions;
    actions.reserve(admin_log.index.size());
    std::span<const uint8_t> all(admin_log.action_bytes.data(), admin_log.action_bytes.size());
    int64_t start = 0;
    for (size_t i = 0; i < admin_log.index.size(); i++) {
        int64_t end = admin_log.index[i];
        // An end equal to `start` passes this test; the record is then empty and it is left to the
        // decoder to refuse it.
        if (end > (int64_t)all.size() || end < start) {
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't decode admin log action %", i);
            break;
        }
        // The record is cut to its own bytes, so decoding a damaged action cannot run on into the
        // next one.
        std::span<const uint8_t> record = all.subspan((size_t)start, (size_t)(end - start));
        int64_t offset = 0;
        Vesk_Admin_Action action;
        if (!read_binary(record, offset, action)) {
            vesk_log(Vesk_Log_Level::ERROR, "Couldn't decode admin log action %", i);
            // Stopping instead of skipping keeps element i of the result the action of slot i.
            break;
        }
        actions.push_back(std::move(action));
        start = end;
    }
    return actions;
}

// ---- Seeding ------------------------------------------------------------------------------------

bool vesk_admin_log_build_from_dv_upgrade(Vesk_Admin_Log &admin_log, const Vesk_User_Db &user_db,
                                          std::span<Vesk_Admin_Log_Seed_Project> projects) {
    // Any action at all counts as already seeded, so calling this on every start adds nothing
    // twice.
    if (!admin_log.index.empty()) return true;
    std::vector<Vesk_Admin_Action> batch;
    uint32_t admin_id = 0;
    for (const Vesk_User &user : user_db.users) {
        // All seed actions carry user id 1 and the time of the seeding, not the time at which the
        // user, project or branch was created.
        Vesk_Admin_Action action = vesk_admin_action(1, Vesk_Admin_Action_Type::USER_ADD);
        action.data.user_add = user.data;
        batch.push_back(std::move(action));
        // The first ADMIN in list order wins. All users are visited before any project, because
        // the branches below need this id.
        if (admin_id == 0 && user.data.role == Vesk_User_Role::ADMIN) admin_id = user.data.id;
    }
    for (Vesk_Admin_Log_Seed_Project &project : projects) {
        // An entry without a record is skipped together with its branches; one without a branch
        // list still gets its PROJECT_ADD.
        if (!project.data) continue;
        Vesk_Admin_Action add = vesk_admin_action(1, Vesk_Admin_Action_Type::PROJECT_ADD);
        add.data.project_add = *project.data;
        batch.push_back(std::move(add));
        if (!project.branches) continue;
        for (Vesk_Branch_Data &branch : *project.branches) {
            // The owner is set in the caller's list before the branch is copied into the action,
            // so the log and the list name the same owner.
            if (branch.owner_id == 0) {
                branch.owner_id = admin_id;
                project.branches_changed = true;
            }
            Vesk_Admin_Action action = vesk_admin_action(1, Vesk_Admin_Action_Type::BRANCH_ADD);
            action.data.branch_add.project_id = project.data->id;
            action.data.branch_add.branch_data = branch;
            batch.push_back(std::move(action));
        }
    }
    // A single batch, because a partly written seeding would make the log non-empty and the check
    // at the top would never let the rest be added. With no users and no projects the batch is
    // empty and the log stays unseeded.
    return vesk_admin_log_write(admin_log, batch);
}

// ---- Diagnostics --------------------------------------------------------------------------------

void vesk_admin_log_print(const Vesk_Admin_Log &admin_log) {
    std::string sb;
    vesk_print_append(sb, "Index count: %\n", admin_log.index.size());
    uint32_t start = 0;
    for (size_t i = 0; i < admin_log.index.size(); i++) {
        // Each slot is shown as the byte range of its action: slots 21 and 60 print as (0, 21) and
        // (21, 60).
        vesk_print_append(sb, "  %: (%, %)\n", i, start, admin_log.index[i]);
        start = admin_log.index[i];
    }
    // May return fewer actions than there are slots when one cannot be decoded, so the two printed
    // counts can differ.
    std::vector<Vesk_Admin_Action> actions = vesk_admin_log_create_actions_from_bytes(admin_log);
    if (!actions.empty()) {
        vesk_print_append(sb, "Actions count: %\n", actions.size());
        for (size_t i = 0; i < actions.size(); i++) {
            const Vesk_Admin_Action &a = actions[i];
            // The line is left open here; each case of the switch, the default included, has to
            // end it with a newline.
            vesk_print_append(sb, "  %: {time = %:%, user_id = %, type = %}", i, a.time.high, a.time.low, a.user_id,
                              (int64_t)a.type);
            switch (a.type) {
            case Vesk_Admin_Action_Type::USER_ADD: vesk_print_append(sb, " - %\n", vesk_user_text_tprint(a.data.user_add)); break;
            case Vesk_Admin_Action_Type::PROJECT_ADD:
                vesk_print_append(sb, " - {%, %, %, %}\n", a.data.project_add.id, (int64_t)a.data.project_add.state,
                                  a.data.project_add.name, a.data.project_add.permissions);
                break;
            case Vesk_Admin_Action_Type::BRANCH_ADD:
                vesk_print_append(sb, " - {%, %, %, %}\n", a.data.branch_add.project_id, a.data.branch_add.branch_data.id,
                                  a.data.branch_add.branch_data.owner_id, a.data.branch_add.branch_data.name);
                break;
            default: sb += "\n"; break;
            }
        }
    }
    // Written by length and not as a format string, so percent signs in names come out unchanged.
    fwrite(sb.data(), 1, sb.size(), stdout);
    fflush(stdout);
}
