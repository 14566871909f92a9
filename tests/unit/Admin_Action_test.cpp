// Admin actions in their binary form: the worked byte examples, every type round-tripping with its
// exact size, actions standing back to back without separators, cut buffers, types without a
// payload, the constructor, and freeing.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Record_Test_Helpers.h"
#include "store/Vesk_Admin_Log.h"

using namespace record_test;

namespace {

// Vesk_Time takes its low half first and its signed high half second, and the unit is the
// femtosecond: 10^15 of them make one second, which fits in the low half, so the high half stays
// 0.
constexpr Vesk_Time ONE_SECOND = {1000000000000000ull, 0};  // one second after the time epoch

struct Action_Case {
    Vesk_Admin_Action_Type type;
    int64_t payload_size;
};

// An action of `type` whose selected alternative holds non-zero values in every member.
Vesk_Admin_Action filled_action(Vesk_Admin_Action_Type type) {
    Vesk_Admin_Action a;
    // The negative high half makes every round trip cover the sign of the time as well as its
    // magnitude.
    a.time = {0x0102030405060708ull, -5};
    a.user_id = 42;
    a.type = type;
    // The alternatives lie side by side in the data and do not share storage, so filling one
    // leaves the others at their defaults. The table of payload sizes depends on the string
    // lengths used here: changing a text below means changing its entry there.
    Vesk_Admin_Action_Data &d = a.data;
    switch (type) {
    case Vesk_Admin_Action_Type::USER_ADD: d.user_add = {7, Vesk_User_Role::MANAGER, "m@x.io", "mo", 3}; break;
    case Vesk_Admin_Action_Type::USER_EDIT: d.user_edit = {8, Vesk_User_Role::INACTIVE, "e@x.io", "", 9}; break;
    case Vesk_Admin_Action_Type::USER_RESET_PASSWORD: d.user_reset_password = 11; break;
    case Vesk_Admin_Action_Type::PROJECT_ADD: d.project_add = {2, Vesk_Project_State::ACTIVE, "game", 1}; break;
    case Vesk_Admin_Action_Type::PROJECT_EDIT: d.project_edit = {2, Vesk_Project_State::DELETED, "old game", 0}; break;
    case Vesk_Admin_Action_Type::BRANCH_ADD: d.branch_add = {2, {3, 7, "dev", 0, 0, Vesk_Branch_State::ACTIVE, 255}}; break;
    case Vesk_Admin_Action_Type::BRANCH_EDIT: d.branch_edit = {2, {3, 7, "release", 4, 12, Vesk_Branch_State::INACTIVE, 1}}; break;
    case Vesk_Admin_Action_Type::TAG_ADD: d.tag_add = {2, "gold", 30, 12}; break;
    case Vesk_Admin_Action_Type::TAG_REMOVE: d.tag_remove = {2, "beta"}; break;
    case Vesk_Admin_Action_Type::CL_EDITED: d.cl_edited = {2, 17}; break;
    case Vesk_Admin_Action_Type::WHITELIST_ADD: d.whitelist_add = {"10.0.0.1"}; break;
    case Vesk_Admin_Action_Type::WHITELIST_REMOVE: d.whitelist_remove = {"192.168.*.*"}; break;
    case Vesk_Admin_Action_Type::BLACKLIST_ADD: d.blacklist_add = {"10.0.0.7", {5, 92926}, Vesk_Blacklist_Reason::LOGIN_FAILED}; break;
    case Vesk_Admin_Action_Type::BLACKLIST_REMOVE: d.blacklist_remove = {""}; break;
    }
    return a;
}

// Whether the alternatives that `type` selects are equal.
bool same_payload(const Vesk_Admin_Action &a, const Vesk_Admin_Action &b) {
    const Vesk_Admin_Action_Data &x = a.data, &y = b.data;
    // Only the type of `a` picks the alternative and that of `b` is not looked at, so callers
    // compare the types themselves before relying on the result.
    switch (a.type) {
    case Vesk_Admin_Action_Type::USER_ADD: return x.user_add == y.user_add;
    case Vesk_Admin_Action_Type::USER_EDIT: return x.user_edit == y.user_edit;
    case Vesk_Admin_Action_Type::USER_RESET_PASSWORD: return x.user_reset_password == y.user_reset_password;
    case Vesk_Admin_Action_Type::PROJECT_ADD: return x.project_add == y.project_add;
    case Vesk_Admin_Action_Type::PROJECT_EDIT: return x.project_edit == y.project_edit;
    case Vesk_Admin_Action_Type::BRANCH_ADD: return x.branch_add == y.branch_add;
    case Vesk_Admin_Action_Type::BRANCH_EDIT: return x.branch_edit == y.branch_edit;
    case Vesk_Admin_Action_Type::TAG_ADD: return x.tag_add == y.tag_add;
    case Vesk_Admin_Action_Type::TAG_REMOVE: return x.tag_remove == y.tag_remove;
    case Vesk_Admin_Action_Type::CL_EDITED: return x.cl_edited == y.cl_edited;
    case Vesk_Admin_Action_Type::WHITELIST_ADD: return x.whitelist_add == y.whitelist_add;
    case Vesk_Admin_Action_Type::WHITELIST_REMOVE: return x.whitelist_remove == y.whitelist_remove;
    case Vesk_Admin_Action_Type::BLACKLIST_ADD: return x.blacklist_add == y.blacklist_add;
    case Vesk_Admin_Action_Type::BLACKLIST_REMOVE: return x.blacklist_remove == y.blacklist_remove;
    }
    // A type without a case has no payload to differ in, so two such actions count as equal. The
    // back-to-back test relies on this for its action of type 20.
    return true;
}

// Each type with the payload size of its filled action.
const Action_Case ACTION_CASES[] = {
    {Vesk_Admin_Action_Type::USER_ADD, 29 + 6 + 2},
    {Vesk_Admin_Action_Type::USER_EDIT, 29 + 6},
    {Vesk_Admin_Action_Type::USER_RESET_PASSWORD, 4},
    {Vesk_Admin_Action_Type::PROJECT_ADD, 21 + 4},
    {Vesk_Admin_Action_Type::PROJECT_EDIT, 21 + 8},
    {Vesk_Admin_Action_Type::BRANCH_ADD, 4 + 33 + 3},
    {Vesk_Admin_Action_Type::BRANCH_EDIT, 4 + 33 + 7},
    {Vesk_Admin_Action_Type::TAG_ADD, 20 + 4},
    {Vesk_Admin_Action_Type::TAG_REMOVE, 12 + 4},
    {Vesk_Admin_Action_Type::CL_EDITED, 8},
    {Vesk_Admin_Action_Type::WHITELIST_ADD, 8 + 8},
    {Vesk_Admin_Action_Type::WHITELIST_REMOVE, 8 + 11},
    {Vesk_Admin_Action_Type::BLACKLIST_ADD, 25 + 8},
    {Vesk_Admin_Action_Type::BLACKLIST_REMOVE, 8 + 0},
};

}  // namespace

// Compares the writer with bytes spelled out by hand, which fixes the layout itself; a round trip
// alone would also pass if writer and reader shared the same mistake.
TEST(Admin_Action, WorkedByteExamples) {
    Vesk_Admin_Action add;
    add.time = ONE_SECOND;
    add.user_id = 1;
    add.type = Vesk_Admin_Action_Type::WHITELIST_ADD;
    add.data.whitelist_add.ip = "10.0.0.1";
    // 10^15 is 0x00038D7EA4C68000, stored lowest byte first, followed by eight zero bytes for the
    // high half.
    const std::vector<uint8_t> time_bytes = bytes_of({0x00, 0x80, 0xc6, 0xa4, 0x7e, 0x8d, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> expected = time_bytes;
    for (int b : {0x01, 0x00, 0x00, 0x00, 0x0a, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x31, 0x30, 0x2e, 0x30, 0x2e, 0x30, 0x2e, 0x31})
        expected.push_back((uint8_t)b);
    ASSERT_EQ(expected.size(), 37u);
    EXPECT_EQ(binary_of(add), expected);

    Vesk_Admin_Action edited;
    edited.time = ONE_SECOND;
    edited.user_id = 3;
    edited.type = Vesk_Admin_Action_Type::CL_EDITED;
    edited.data.cl_edited = {2, 17};
    expected = time_bytes;
    // User id 3, type 0x09, then two four-byte numbers, 2 and 17 (0x11): 16 + 4 + 1 + 4 + 4 = 29.
    for (int b : {0x03, 0, 0, 0, 0x09, 0x02, 0, 0, 0, 0x11, 0, 0, 0}) expected.push_back((uint8_t)b);
    ASSERT_EQ(expected.size(), 29u);
    EXPECT_EQ(binary_of(edited), expected);

    Vesk_Admin_Action back;
    // The input is the handwritten array and not the writer's output, so the reader is held to the
    // same layout independently.
    ASSERT_TRUE(read_binary_all(expected, back));
    EXPECT_EQ(back.time, ONE_SECOND);
    EXPECT_EQ(back.user_id, 3u);
    EXPECT_EQ(back.data.cl_edited, (Vesk_Project_Cl_Edited{2, 17}));
}

TEST(Admin_Action, EveryTypeRoundTripsWithItsExactSize) {
    for (const Action_Case &c : ACTION_CASES) {
        Vesk_Admin_Action a = filled_action(c.type);
        std::vector<uint8_t> bytes = binary_of(a);
        EXPECT_EQ((int64_t)bytes.size(), 21 + c.payload_size) << (int)c.type;
        // The type is the last byte of the head, at index 16 + 4 = 20, and tells the reader which
        // payload follows.
        EXPECT_EQ(bytes[20], (uint8_t)c.type);
        Vesk_Admin_Action back;
        int64_t offset = 0;
        ASSERT_TRUE(read_binary(bytes, offset, back)) << (int)c.type;
        // The reader has to stop exactly at the end of the payload, since actions stored one after
        // another have nothing else to mark where the next begins.
        EXPECT_EQ(offset, 21 + c.payload_size);
        EXPECT_EQ(back.time, a.time);
        EXPECT_EQ(back.user_id, 42u);
        EXPECT_EQ(back.type, c.type);
        EXPECT_TRUE(same_payload(back, a)) << (int)c.type;
        // Decoding may have allocated strings in the selected alternative; freeing has to leave
        // the record without any of them.
        dv_free(back);
        EXPECT_TRUE(owns_nothing(back)) << (int)c.type;
    }
}

TEST(Admin_Action, FixedSizesAndEmptyStrings) {
    EXPECT_EQ(binary_of(filled_action(Vesk_Admin_Action_Type::USER_RESET_PASSWORD)).size(), 25u);
    EXPECT_EQ(binary_of(filled_action(Vesk_Admin_Action_Type::CL_EDITED)).size(), 29u);
    Vesk_Admin_Action empty_ip = filled_action(Vesk_Admin_Action_Type::WHITELIST_ADD);
    // An empty string still contributes its 8-byte length, so the action is 21 + 8 = 29 bytes and
    // the payload is eight zeros. The tag removal below likewise keeps 4 bytes of project id and 8
    // of length.
    empty_ip.data.whitelist_add.ip.clear();
    std::vector<uint8_t> bytes = binary_of(empty_ip);
    ASSERT_EQ(bytes.size(), 29u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 21, bytes.end()), std::vector<uint8_t>(8, 0));
    Vesk_Admin_Action empty_tag = filled_action(Vesk_Admin_Action_Type::TAG_REMOVE);
    empty_tag.data.tag_remove.tag_name.clear();
    EXPECT_EQ(binary_of(empty_tag).size(), 21u + 12u);
}

TEST(Admin_Action, TypeWithoutPayloadIsTheHeadAlone) {
    // None of these values selects an alternative. They must still be written and read without
    // error, so that a reader can step over such an action.
    for (int t : {14, 100, 255}) {
        Vesk_Admin_Action a = filled_action(Vesk_Admin_Action_Type::TAG_ADD);
        // The tag data stays filled in while the type no longer selects it, which shows that the
        // writer goes by the type and not by what the alternatives contain.
        a.type = (Vesk_Admin_Action_Type)t;
        std::vector<uint8_t> bytes = binary_of(a);
        ASSERT_EQ(bytes.size(), 21u) << t;
        // The target starts with a filled tag so that a read touching the payload would show, and
        // its time is cleared so that the matching time afterwards can only have come from the
        // bytes.
        Vesk_Admin_Action back = filled_action(Vesk_Admin_Action_Type::TAG_ADD);
        back.time = {};
        ASSERT_TRUE(read_binary_all(bytes, back)) << t;
        EXPECT_EQ((int)back.type, t);
        EXPECT_EQ(back.time, a.time);
        EXPECT_EQ(back.data.tag_add, filled_action(Vesk_Admin_Action_Type::TAG_ADD).data.tag_add);  // untouched
        dv_free(back);
        EXPECT_EQ(back.data.tag_add.tag_name, "gold");  // selects nothing, frees nothing
    }
}

TEST(Admin_Action, ActionsBackToBackDecodeOneAfterAnother) {
    std::vector<Vesk_Admin_Action> actions;
    for (const Action_Case &c : ACTION_CASES) actions.push_back(filled_action(c.type));
    Vesk_Admin_Action headless = filled_action(Vesk_Admin_Action_Type::USER_ADD);
    headless.type = (Vesk_Admin_Action_Type)20;
    // Index 3 puts the action without a payload between USER_RESET_PASSWORD and PROJECT_ADD, so
    // its bare 21-byte head is followed directly by the head of another action.
    actions.insert(actions.begin() + 3, headless);
    std::vector<int64_t> ends;
    int64_t total = 0;
    // Each entry is the running total after adding that action, which is the offset where the next
    // one starts: USER_ADD ends at 21 + 37 = 58 and USER_EDIT at 58 + 21 + 35 = 114.
    for (const Vesk_Admin_Action &a : actions) ends.push_back(total += dv_binary_size(a));
    std::vector<uint8_t> log((size_t)total);
    int64_t offset = 0;
    for (const Vesk_Admin_Action &a : actions) ASSERT_TRUE(write_binary(log, offset, a));
    ASSERT_EQ(offset, total);

    offset = 0;
    for (size_t i = 0; i < actions.size(); i++) {
        Vesk_Admin_Action back;
        ASSERT_TRUE(read_binary(log, offset, back)) << i;
        EXPECT_EQ(offset, ends[i]) << i;  // at the first byte of the next action
        EXPECT_EQ(back.type, actions[i].type);
        EXPECT_TRUE(same_payload(back, actions[i])) << i;
        dv_free(back);
    }
    Vesk_Admin_Action past_end;
    // The offset now equals the buffer size, so a loop over such a log ends with a failed read and
    // not with an empty action.
    EXPECT_FALSE(read_binary(log, offset, past_end));
}

TEST(Admin_Action, CutBuffers) {
    Vesk_Admin_Action a = filled_action(Vesk_Admin_Action_Type::BRANCH_EDIT);
    std::vector<uint8_t> bytes = binary_of(a);
    // The whole action is 21 + 44 = 65 bytes, so the cuts run from 0 to 64 and fall inside every
    // field as well as between fields.
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)n);
        Vesk_Admin_Action back;
        int64_t offset = 0;
        EXPECT_FALSE(read_binary(cut, offset, back)) << n;
        EXPECT_LE(offset, (int64_t)n);
        // The time is stored whole or not at all: with 8 to 15 bytes the low half is complete, yet
        // the record keeps its default time.
        if (n < 16) {
            EXPECT_EQ(back.time, Vesk_Time{}) << n;  // nothing stored
        }
        if (n >= 21) {
            // The head was complete: it stays in the record, the payload fails the read.
            EXPECT_EQ(back.type, Vesk_Admin_Action_Type::BRANCH_EDIT);
            EXPECT_EQ(back.user_id, 42u);
        }
        // A failed read can leave a partly filled record, so freeing it must work just as it does
        // after a successful one.
        dv_free(back);
        EXPECT_TRUE(owns_nothing(back));

        // Writing into too small a buffer fails and never cuts a string.
        std::vector<uint8_t> small(n, 0xEE);
        offset = 0;
        EXPECT_FALSE(write_binary(small, offset, a)) << n;
        EXPECT_LE(offset, (int64_t)n);
        // The three four-byte numbers before the name end at 33, and the name needs 8 + 7 = 15
        // bytes, up to 48. For sizes 33 to 47 the offset stays at 33, even from 41 on, where the
        // length alone would fit.
        if (n >= 21 + 4 + 4 + 4 && n < 21 + 4 + 4 + 4 + 8 + 7) {
            EXPECT_EQ(offset, 21 + 4 + 4 + 4) << n;
        }
    }
}

TEST(Admin_Action, BlacklistKeepsTheWholeSignedExpiry) {
    Vesk_Admin_Action a = filled_action(Vesk_Admin_Action_Type::BLACKLIST_ADD);
    // The extremes of both halves: all bits set in the unsigned low one, only the sign bit in the
    // high one. Narrowing or a lost sign would change them.
    a.data.blacklist_add.time_expires = {18446744073709551615ull, INT64_MIN};
    std::vector<uint8_t> bytes = binary_of(a);
    ASSERT_EQ(bytes.size(), 21u + 25u + 8u);
    // Head 21, length 8 and address 8 put the time at index 37; its sixteenth byte is at 52, just
    // before the reason in the last byte, 53.
    EXPECT_EQ(bytes[21 + 8 + 8 + 15], 0x80);  // the high half's top byte, after the low half
    EXPECT_EQ(bytes.back(), (uint8_t)Vesk_Blacklist_Reason::LOGIN_FAILED);
    Vesk_Admin_Action back;
    ASSERT_TRUE(read_binary_all(bytes, back));
    EXPECT_EQ(back.data.blacklist_add.time_expires, a.data.blacklist_add.time_expires);
}

TEST(Admin_Action, ConstructorStampsTheClockAndZeroesTheRest) {
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    Vesk_Admin_Action a = vesk_admin_action(9, Vesk_Admin_Action_Type::PROJECT_ADD);
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    // The halves are joined in 128 bits because the femtoseconds since the epoch no longer fit in
    // 64; the low half is unsigned, so it adds no sign bits to the high one.
    __int128 fs = ((__int128)a.time.high << 64) | (__int128)a.time.low;
    __int128 seconds = fs / (__int128)1000000000000000 - 14182941;  // back to Unix time
    // The clock is read before and after the constructor, and the stamp must lie between the two.
    // Both bounds are inclusive because all three can fall within the same second.
    EXPECT_GE((int64_t)seconds, (int64_t)before.tv_sec);
    EXPECT_LE((int64_t)seconds, (int64_t)after.tv_sec);
    EXPECT_GT(a.time.high, 0);  // about 2^64 femtoseconds pass in five hours
    EXPECT_EQ(a.user_id, 9u);
    EXPECT_EQ(a.type, Vesk_Admin_Action_Type::PROJECT_ADD);
    const Vesk_Admin_Action_Data &d = a.data;
    const Vesk_Admin_Action_Data zero;
    // Every alternative is compared with a default one, not only the selected project_add, so
    // leftovers in an unselected alternative would also fail the test.
    EXPECT_TRUE(d.user_add == zero.user_add && d.user_edit == zero.user_edit && d.user_reset_password == 0 &&
                d.project_add == zero.project_add && d.project_edit == zero.project_edit &&
                d.branch_add == zero.branch_add && d.branch_edit == zero.branch_edit && d.tag_add == zero.tag_add &&
                d.tag_remove == zero.tag_remove && d.cl_edited == zero.cl_edited &&
                d.whitelist_add == zero.whitelist_add && d.whitelist_remove == zero.whitelist_remove &&
                d.blacklist_add == zero.blacklist_add && d.blacklist_remove == zero.blacklist_remove);
    // The caller fills the selected alternative; the action is then 21 + 21 + name bytes.
    a.data.project_add = {3, Vesk_Project_State::ACTIVE, "art", 0};
    EXPECT_EQ(binary_of(a).size(), 21u + 21u + 3u);
}

TEST(Admin_Action, FreeingReleasesOnlyTheSelectedAlternative) {
    Vesk_Admin_Action branch;
    ASSERT_TRUE(read_binary_all(binary_of(filled_action(Vesk_Admin_Action_Type::BRANCH_EDIT)), branch));
    // At 64 characters the text is long enough to need heap memory in the usual std::string
    // implementations, and its size is checked again after the free.
    branch.data.tag_add.tag_name = std::string(64, 't');  // not selected: left alone
    dv_free(branch);
    EXPECT_TRUE(branch.data.branch_edit.branch_data.name.empty());
    // Freeing empties the strings of the selected alternative but leaves its plain numbers as they
    // were read.
    EXPECT_EQ(branch.data.branch_edit.project_id, 2u);
    EXPECT_EQ(branch.data.branch_edit.branch_data.root_cl_id, 12u);
    EXPECT_EQ(branch.data.tag_add.tag_name.size(), 64u);
    // A second free of the same record has to be harmless, as the name is already empty.
    dv_free(branch);

    // These two payloads are plain numbers without strings, so freeing has nothing to release and
    // the record must encode to the same bytes as before.
    for (Vesk_Admin_Action_Type t : {Vesk_Admin_Action_Type::USER_RESET_PASSWORD, Vesk_Admin_Action_Type::CL_EDITED}) {
        Vesk_Admin_Action a = filled_action(t);
        std::vector<uint8_t> before = binary_of(a);
        dv_free(a);
        EXPECT_EQ(binary_of(a), before);
    }
}
