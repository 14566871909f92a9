// Notification bodies: sizes of every type, the exact bytes of the raw layouts, failures on short
// buffers and bodies, unknown types, the reset of LOCK_CHANGES, and hostile bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "wire/Vesk_Notification.h"
#include "Wire_Records_Test_Helpers.h"

// Raw images and the empty payload (checked when this file compiles).
static_assert(wire_raw_image<Vesk_Notification_Admin_Log_Changed>(4, {}));
static_assert(wire_raw_image<Vesk_Notification_Cl_Shelved>(16, {}));
static_assert(wire_raw_image<Vesk_Notification_Cl_Committed>(16, {}));
static_assert(wire_raw_image<Vesk_Notification_Lock_Request>(16, {}));
// Four 4-byte ids fill bytes 0 to 15, the bool sits at 16 and bytes 17 to 19 are padding. In a
// body each of these moves up by one, because the type byte comes first.
static_assert(wire_raw_image<Vesk_Notification_Lock_Response>(20, {17, 18, 19}, {16}));
static_assert(wire_raw_image<Vesk_Notification_Current_Changelist>(12, {}));
static_assert(wire_empty_record<Vesk_Notification_Shutting_Down>());
// The lock list owns memory, so neither this payload nor the notification that holds it can be
// copied to the wire as one raw block.
static_assert(!is_struct_self_contained<Vesk_Notification_Lock_Changes>() && !is_struct_self_contained<Vesk_Notification>());

// The cut and mutation tests loop over this array. A new type has to be added here by hand, and to
// the switch below, or those tests pass without covering it.
static const Vesk_Notification_Type ALL_NOTIFICATION_TYPES[] = {
    Vesk_Notification_Type::SHUTTING_DOWN, Vesk_Notification_Type::ADMIN_LOG_CHANGED,
    Vesk_Notification_Type::CL_SHELVED,    Vesk_Notification_Type::CL_COMMITTED,
    Vesk_Notification_Type::LOCK_CHANGES,  Vesk_Notification_Type::LOCK_REQUEST,
    Vesk_Notification_Type::LOCK_RESPONSE, Vesk_Notification_Type::CURRENT_CHANGELIST,
};

// Neighbouring fields mostly get different values, so that two fields swapped in a layout change
// the bytes and fail a comparison.
static Vesk_Notification sample_notification(Vesk_Notification_Type type) {
    Vesk_Notification n;
    n.type = type;
    auto &d = n.data;
    switch (type) {
        case Vesk_Notification_Type::ADMIN_LOG_CHANGED: d.admin_log_changed.user_id = 3; break;
        case Vesk_Notification_Type::CL_SHELVED: d.cl_shelved = {1, 2, 9, 3}; break;
        case Vesk_Notification_Type::CL_COMMITTED: d.cl_committed = {1, 2, 10, 4}; break;
        case Vesk_Notification_Type::LOCK_CHANGES:
            // One lock has a request and the other has none, so both a filled and an empty inner
            // list pass through each test that uses this sample.
            d.lock_changes = {1, 2, true, {{100, 3, {{4, Vesk_Lock_Request_Type::MANUAL}}}, {101, 3, {}}}, false};
            break;
        case Vesk_Notification_Type::LOCK_REQUEST: d.lock_request = {1, 2, 100, 4}; break;
        case Vesk_Notification_Type::LOCK_RESPONSE: d.lock_response = {1, 2, 100, 3, true}; break;
        case Vesk_Notification_Type::CURRENT_CHANGELIST: d.current_changelist.full_cl_id = {1, 2, 9}; break;
        case Vesk_Notification_Type::SHUTTING_DOWN: break;
    }
    return n;
}

// Sizes are written as 1 + payload to keep the type byte apart from the record. For LOCK_CHANGES
// the sum is 59, which the offsets in later tests build on.
TEST(Notification, BodySizeOfEveryType) {
    struct Case {
        Vesk_Notification_Type type;
        int64_t size;
    } cases[] = {
        {Vesk_Notification_Type::SHUTTING_DOWN, 1},
        {Vesk_Notification_Type::ADMIN_LOG_CHANGED, 1 + 4},
        {Vesk_Notification_Type::CL_SHELVED, 1 + 16},
        {Vesk_Notification_Type::CL_COMMITTED, 1 + 16},
        // ids 8, clear_locks 1, count 8, a lock with one request 16 + 8, one without 16, from_give 1
        {Vesk_Notification_Type::LOCK_CHANGES, 1 + 9 + 8 + 24 + 16 + 1},
        {Vesk_Notification_Type::LOCK_REQUEST, 1 + 16},
        {Vesk_Notification_Type::LOCK_RESPONSE, 1 + 20},
        {Vesk_Notification_Type::CURRENT_CHANGELIST, 1 + 12},
    };
    for (const Case &c : cases) {
        Vesk_Notification n = sample_notification(c.type);
        std::vector<uint8_t> body = wire_write(n);
        // This must be an ASSERT, since the next line indexes body[0].
        ASSERT_EQ((int64_t)body.size(), c.size) << (int)c.type;
        EXPECT_EQ(body[0], (uint8_t)c.type);
        Vesk_Notification back;
        int64_t offset = 0;
        EXPECT_TRUE(read_binary(body, offset, back)) << (int)c.type;
        EXPECT_EQ(offset, c.size);
        // Writing the read copy again and comparing bytes checks every field that reaches the
        // wire, without needing an equality operator on the records.
        EXPECT_EQ(wire_write(back), body) << (int)c.type;
        vesk_notification_reset(back);
        EXPECT_EQ(wire_ownership(back).owning_members, 0) << (int)c.type;
    }
}

TEST(Notification, LockResponseBytes) {
    Vesk_Notification n = sample_notification(Vesk_Notification_Type::LOCK_RESPONSE);
    // Fills the padding with a recognisable value. The expected bytes below still hold three zeros
    // there, so the writer must not copy padding out of memory.
    wire_smear_padding(n.data.lock_response, 0xAB);
    n.data.lock_response.accepted.value = 5;  // any non-zero byte is true, and goes out as 1
    std::vector<uint8_t> expected = Wire_Bytes().u8(22).u32(1).u32(2).u32(100).u32(3).u8(1).zeros(3).bytes;
    ASSERT_EQ(expected.size(), 21u);
    std::vector<uint8_t> body = wire_write(n);
    EXPECT_EQ(body, expected);

    // Padding that is not zero and a bool byte of 2 read with success.
    std::vector<uint8_t> hostile = body;
    // Byte 0 is the type and bytes 1 to 16 are the ids, which puts the bool at 17 and the padding
    // at 18 to 20.
    hostile[17] = 2;
    hostile[18] = hostile[19] = hostile[20] = 0x99;
    Vesk_Notification back;
    int64_t offset = 0;
    EXPECT_TRUE(read_binary(hostile, offset, back));
    EXPECT_EQ(offset, 21);
    EXPECT_TRUE(back.data.lock_response.accepted);
    EXPECT_EQ(back.data.lock_response.responder_id, 3u);
    // Writing back gives the clean form again: the 2 becomes 1 and the 0x99 bytes become zeros.
    EXPECT_EQ(wire_write(back), expected);
}

TEST(Notification, RawLayouts) {
    struct Case {
        Vesk_Notification_Type type;
        std::vector<uint8_t> bytes;
    };
    // The bytes are spelled out by hand because a round trip alone would miss a mistake made the
    // same way in both the reader and the writer.
    std::vector<Case> cases = {
        {Vesk_Notification_Type::ADMIN_LOG_CHANGED, Wire_Bytes().u8(2).u32(3).bytes},
        {Vesk_Notification_Type::CL_SHELVED, Wire_Bytes().u8(10).u32(1).u32(2).u32(9).u32(3).bytes},
        {Vesk_Notification_Type::CL_COMMITTED, Wire_Bytes().u8(11).u32(1).u32(2).u32(10).u32(4).bytes},
        {Vesk_Notification_Type::LOCK_REQUEST, Wire_Bytes().u8(21).u32(1).u32(2).u32(100).u32(4).bytes},
        {Vesk_Notification_Type::CURRENT_CHANGELIST, Wire_Bytes().u8(128).u32(1).u32(2).u32(9).bytes},
        {Vesk_Notification_Type::LOCK_CHANGES,
         Wire_Bytes()
             .u8(20).u32(1).u32(2).u8(1)
             .u64(2).u32(100).u32(3).u64(1).u32(4).u8(1).zeros(3).u32(101).u32(3).u64(0)
             .u8(0).bytes},
    };
    for (const Case &c : cases) EXPECT_EQ(wire_write(sample_notification(c.type)), c.bytes) << (int)c.type;
}

TEST(Notification, LockChangesWithoutLocks) {
    Vesk_Notification n = sample_notification(Vesk_Notification_Type::LOCK_CHANGES);
    // An empty list still writes its 8-byte count. With from_give set, the last byte differs from
    // the zeros of the count before it.
    n.data.lock_changes.locks.clear();
    n.data.lock_changes.from_give = true;
    EXPECT_EQ(wire_write(n), Wire_Bytes().u8(20).u32(1).u32(2).u8(1).u64(0).u8(1).bytes);  // 18-byte payload
}

TEST(Notification, UnknownTypesAreTheTypeByteAlone) {
    // These include 0, which a default notification carries, the neighbours of known values (3
    // after 2, 12 after 11, 127 before 128) and the top value 255.
    for (int type : {0, 3, 12, 127, 200, 255}) {
        Vesk_Notification n = sample_notification(Vesk_Notification_Type::LOCK_CHANGES);
        n.type = (Vesk_Notification_Type)type;
        std::vector<uint8_t> body = wire_write(n);
        EXPECT_EQ(body, std::vector<uint8_t>{(uint8_t)type}) << type;
        Vesk_Notification back;
        back.data.lock_request.asset_id = 5;
        int64_t offset = 0;
        // An unknown type reads with success, so a true result does not mean that a payload was
        // filled; the caller still has to look at the type.
        EXPECT_TRUE(read_binary(body, offset, back)) << type;
        EXPECT_EQ(offset, 1);
        EXPECT_EQ(back.data.lock_request.asset_id, 5u);  // the union is left untouched
    }
    Vesk_Notification zero;
    EXPECT_EQ(wire_write(zero), std::vector<uint8_t>{0});
}

TEST(Notification, EveryCutFailsBothWays) {
    for (Vesk_Notification_Type type : ALL_NOTIFICATION_TYPES) {
        Vesk_Notification n = sample_notification(type);
        std::vector<uint8_t> body = wire_write(n);
        // The loop stops one short of the full size, so each length tried is too small. Cut 0 is
        // the empty body, where even the type byte is absent.
        for (size_t cut = 0; cut < body.size(); cut++) {
            std::vector<uint8_t> part(body.begin(), body.begin() + (long)cut);
            Vesk_Notification back;
            int64_t offset = 0;
            EXPECT_FALSE(read_binary(part, offset, back)) << (int)type << " cut at " << cut;
            EXPECT_LE(offset, (int64_t)cut);
            // A failed read may leave a half-built lock list behind, and the reset has to cope
            // with it at each possible cut.
            vesk_notification_reset(back);
            EXPECT_EQ(wire_ownership(back).owning_members, 0) << (int)type << " cut at " << cut;

            std::vector<uint8_t> small(cut, 0xEE);
            offset = 0;
            EXPECT_FALSE(write_binary(small, offset, n)) << (int)type << " buffer of " << cut;
            EXPECT_LE(offset, (int64_t)cut);
        }
    }
}

TEST(Notification, CutInsideTheLocksKeepsTheHeadAndTheResetReleasesTheRest) {
    Vesk_Notification n = sample_notification(Vesk_Notification_Type::LOCK_CHANGES);
    std::vector<uint8_t> body = wire_write(n);
    // The second lock starts at byte 42 and its request count at byte 50. Keeping 54 of 59 bytes
    // cuts that count in half, after the first lock has been read whole.
    std::vector<uint8_t> cut(body.begin(), body.end() - 5);  // inside the second lock
    Vesk_Notification back;
    int64_t offset = 0;
    EXPECT_FALSE(read_binary(cut, offset, back));
    EXPECT_EQ(back.type, Vesk_Notification_Type::LOCK_CHANGES);
    EXPECT_EQ(back.data.lock_changes.branch_id, 2u);
    ASSERT_FALSE(back.data.lock_changes.locks.empty());
    EXPECT_EQ(back.data.lock_changes.locks[0].requests.size(), 1u);
    vesk_notification_reset(back);
    EXPECT_EQ(wire_ownership(back).owning_members, 0);
    EXPECT_TRUE(back.data.lock_changes.locks.empty());
    EXPECT_EQ(back.data.lock_changes.branch_id, 2u);  // plain members stay
    vesk_notification_reset(back);                     // twice does no harm
}

TEST(Notification, ResetOfOtherTypesTouchesNothing) {
    Vesk_Notification n = sample_notification(Vesk_Notification_Type::LOCK_CHANGES);
    // The reset goes by the type field. To release locks it must run while the type is still
    // LOCK_CHANGES, before the notification is given another type.
    n.type = Vesk_Notification_Type::LOCK_REQUEST;
    vesk_notification_reset(n);
    EXPECT_EQ(n.data.lock_changes.locks.size(), 2u);  // not the selected payload
}

TEST(Notification_Hostile, LyingLockCountsFailWithoutAllocating) {
    std::vector<uint8_t> body = wire_write(sample_notification(Vesk_Notification_Type::LOCK_CHANGES));
    // Offset 10 follows the type byte, two ids and clear_locks. Offset 26 skips the list count and
    // the two ids of the first lock.
    for (int64_t count_at : {10, 10 + 8 + 8}) {  // the lock list, the first lock's requests
        int64_t left = (int64_t)body.size() - count_at - 8;
        // With 41 bytes left after the list count, 42 is a lie even at one byte per element. The
        // larger counts would overflow a size multiplication, and -1 tests the sign.
        for (int64_t count : {left + 1, (int64_t)1 << 40, std::numeric_limits<int64_t>::max(), (int64_t)-1}) {
            std::vector<uint8_t> hostile = body;
            // The count is copied bytewise because offsets 10 and 26 are not aligned for an 8-byte
            // integer.
            std::memcpy(hostile.data() + count_at, &count, 8);
            Vesk_Notification back;
            int64_t offset = 0;
            EXPECT_FALSE(read_binary(hostile, offset, back)) << count_at << " " << count;
            // The capacity must stay within the body size, which fails if memory is reserved from
            // the count before it is checked against the bytes left.
            EXPECT_LE(wire_ownership(back).largest_capacity, (int64_t)body.size());
            vesk_notification_reset(back);
            EXPECT_EQ(wire_ownership(back).owning_members, 0);
        }
    }
}

TEST(Notification_Hostile, MutatedBodiesNeverCrashOrOverAllocate) {
    // The fixed seed is there so that a type and round printed by a failure can be run again.
    Wire_Random random{99};
    for (Vesk_Notification_Type type : ALL_NOTIFICATION_TYPES) {
        std::vector<uint8_t> body = wire_write(sample_notification(type));
        for (int round = 0; round < 3000; round++) {
            std::vector<uint8_t> m = body;
            int changes = 1 + (int)(random.next() % 3);
            for (int k = 0; k < changes; k++) m[random.next() % m.size()] = (uint8_t)random.next();
            if (random.next() % 3 == 0) m[0] = (uint8_t)Vesk_Notification_Type::LOCK_CHANGES;  // read other bytes as locks
            Vesk_Notification back;
            int64_t offset = 0;
            // Either result is accepted, since a changed id still makes a valid body. The checks
            // cover what must hold in both cases.
            bool ok = read_binary(m, offset, back);
            EXPECT_LE(offset, (int64_t)m.size());
            EXPECT_LE(wire_ownership(back).largest_capacity, (int64_t)m.size());
            if (ok) {
                // After a success, the size computed from the record must equal the bytes
                // consumed, even when the type byte was changed to an unknown one.
                EXPECT_EQ(dv_binary_size(back), offset);
            }
            vesk_notification_reset(back);
            // ASSERT ends the test at the first leak instead of reporting it for up to 24000
            // rounds.
            ASSERT_EQ(wire_ownership(back).owning_members, 0) << (int)type << " round " << round;
        }
    }
}
