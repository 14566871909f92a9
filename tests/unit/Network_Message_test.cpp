// Message frames: the 13-byte header in front of a body, and reading a frame back into a message.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "base/Vesk_Clock.h"
#include "wire/Vesk_Network_Message.h"
#include "base/Vesk_Ring_Buffer.h"
#include "Wire_Records_Test_Helpers.h"

static std::vector<uint8_t> frame_of(const Vesk_Network_Message &msg) {
    std::vector<uint8_t> window(VESK_NETWORK_MESSAGE_MAX_SIZE + 100, 0xEE);
    int64_t size = 0;
    EXPECT_TRUE(vesk_network_message_serialize(msg, window, size));
    window.resize((size_t)size);
    return window;
}

static Vesk_Network_Message shelve_request_message() {
    Vesk_Network_Message msg;
    msg.type = Vesk_Network_Message_Type::REQUEST;
    msg.request.id = 42;
    msg.request.type = Vesk_Command_Type::SHELVE_RENAMES;
    msg.request.auth_token.machine_id = 7;
    msg.request.data.shelve_renames = {5, {"a.txt", "b/"}, {{9, "C.txt"}}};
    return msg;
}

// Rewrites the size and hash fields after the body was changed.
static void seal(std::vector<uint8_t> &frame) {
    uint32_t size = (uint32_t)frame.size();
    uint64_t hash = XXH64(frame.data() + 13, frame.size() - 13, 0);
    std::memcpy(frame.data(), &size, 4);
    std::memcpy(frame.data() + 5, &hash, 8);
}

TEST(Network_Message, HeaderFieldsAndBodyAtThirteen) {
    Vesk_Network_Message msg = shelve_request_message();
    std::vector<uint8_t> frame = frame_of(msg);
    std::vector<uint8_t> body = wire_write(msg.request);
    ASSERT_EQ(frame.size(), 13 + body.size());
    uint32_t size = 0;
    std::memcpy(&size, frame.data(), 4);
    EXPECT_EQ(size, frame.size());
    EXPECT_EQ(frame[4], 1);
    uint64_t hash = 0;
    std::memcpy(&hash, frame.data() + 5, 8);
    EXPECT_EQ(hash, XXH64(body.data(), body.size(), 0));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 13, frame.end()), body);
}

TEST(Network_Message, EachKindComesBack) {
    Vesk_Network_Message request = shelve_request_message();
    Vesk_Network_Message response;
    response.type = Vesk_Network_Message_Type::RESPONSE;
    response.response.request_id = 42;
    response.response.type = Vesk_Command_Type::SHELVE_RENAMES;
    response.response.data.shelve_renames.new_asset_ids = {100, 101};
    Vesk_Network_Message notification;
    notification.type = Vesk_Network_Message_Type::NOTIFICATION;
    notification.notification.type = Vesk_Notification_Type::LOCK_CHANGES;
    notification.notification.data.lock_changes.locks = {{100, 3, {{4, Vesk_Lock_Request_Type::FORCED}}}};

    for (const Vesk_Network_Message *sent : {&request, &response, &notification}) {
        std::vector<uint8_t> frame = frame_of(*sent);
        Vesk_Network_Message got;
        int64_t consumed = -1;
        ASSERT_EQ(vesk_network_message_deserialize(3, frame, got, consumed), Vesk_Message_Deserialize_Result::DESERIALIZED);
        EXPECT_EQ(consumed, (int64_t)frame.size());
        EXPECT_EQ(got.type, sent->type);
        uint64_t hash = 0;
        std::memcpy(&hash, frame.data() + 5, 8);
        EXPECT_EQ(got.hash, hash);
        EXPECT_EQ(frame_of(got), frame);
    }
}

TEST(Network_Message, SmallestAndLargestFrames) {
    // A notification without payload is the smallest frame: 14 bytes.
    Vesk_Network_Message msg;
    msg.type = Vesk_Network_Message_Type::NOTIFICATION;
    msg.notification.type = Vesk_Notification_Type::SHUTTING_DOWN;
    std::vector<uint8_t> frame = frame_of(msg);
    EXPECT_EQ(frame.size(), 14u);
    Vesk_Network_Message got;
    int64_t consumed = 0;
    EXPECT_EQ(vesk_network_message_deserialize(0, frame, got, consumed), Vesk_Message_Deserialize_Result::DESERIALIZED);

    // An upload that fills the frame to 65,536 bytes exactly, and one byte more that does not fit.
    Vesk_Network_Message upload;
    upload.type = Vesk_Network_Message_Type::REQUEST;
    upload.request.type = Vesk_Command_Type::UPLOAD_ASSET;
    upload.request.data.upload_asset.bytes.assign(65536 - 13 - 65 - 8 - 8 - 8, 1);
    std::vector<uint8_t> big = frame_of(upload);
    EXPECT_EQ(big.size(), 65536u);
    EXPECT_EQ(vesk_network_message_deserialize(0, big, got, consumed), Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(got.request.data.upload_asset.bytes.size(), upload.request.data.upload_asset.bytes.size());

    // One byte more than a frame holds: the caller's error, refused.
    upload.request.data.upload_asset.bytes.push_back(1);
    std::vector<uint8_t> window(70000, 0);
    int64_t size = 5;
    {
        vesk_test::Expected_Assertions reported({"Message body does not fit in one frame of 65536 bytes"});
        EXPECT_FALSE(vesk_network_message_serialize(upload, window, size));
    }
    EXPECT_EQ(size, 0);
}

TEST(Network_Message, SerializeRefusesNoTypeAndSmallWindows) {
    Vesk_Network_Message msg = shelve_request_message();
    msg.type = Vesk_Network_Message_Type::INVALID;
    std::vector<uint8_t> window(65536, 0);
    int64_t size = 5;
    // Both are the caller's errors, refused.
    vesk_test::Expected_Assertions reported(
        {"Serializing a message of type 0", "Message body does not fit in one frame of 50 bytes"});
    EXPECT_FALSE(vesk_network_message_serialize(msg, window, size));
    EXPECT_EQ(size, 0);
    msg.type = Vesk_Network_Message_Type::REQUEST;
    std::vector<uint8_t> small(50, 0);
    EXPECT_FALSE(vesk_network_message_serialize(msg, small, size));
    EXPECT_EQ(size, 0);
}

TEST(Network_Message, PartialFramesWaitAndSizesOutOfRangeAreCorrupt) {
    std::vector<uint8_t> frame = frame_of(shelve_request_message());
    for (size_t n : {(size_t)0, (size_t)3, (size_t)4, frame.size() - 1}) {
        Vesk_Network_Message got;
        int64_t consumed = -1;
        EXPECT_EQ(vesk_network_message_deserialize(0, std::span<const uint8_t>(frame.data(), n), got, consumed),
                  Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED)
            << n;
        EXPECT_EQ(consumed, 0);
    }
    struct Case {
        uint32_t size;
        const char *line;
    } cases[] = {{13, "[conn:9] Received message with size 13 B"},
                 {0, "[conn:9] Received message with size 0 B"},
                 {65537, "[conn:9] Received message with size 64.00 KB"}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = frame;
        std::memcpy(bad.data(), &c.size, 4);
        bad.resize(70000, 0);
        vesk_test::Log_Capture log(false);
        Vesk_Network_Message got;
        int64_t consumed = -1;
        EXPECT_EQ(vesk_network_message_deserialize(9, bad, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
        EXPECT_EQ(consumed, 0);  // nothing taken
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, c.line);
    }
}

TEST(Network_Message, UnknownMessageTypesAreCorruptAndConsumed) {
    for (uint8_t type : {0, 4, 255}) {
        std::vector<uint8_t> frame = frame_of(shelve_request_message());
        frame[4] = type;
        vesk_test::Log_Capture log(false);
        Vesk_Network_Message got;
        int64_t consumed = 0;
        EXPECT_EQ(vesk_network_message_deserialize(0, frame, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
        EXPECT_EQ(consumed, (int64_t)frame.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Received message with invalid type (" + std::to_string(type) + ")");
    }
}

TEST(Network_Message, BodyThatDoesNotEndAtTheFrameEndIsCorrupt) {
    // One byte more than the record.
    std::vector<uint8_t> longer = frame_of(shelve_request_message());
    longer.push_back(0);
    seal(longer);
    {
        vesk_test::Log_Capture log(false);
        Vesk_Network_Message got;
        int64_t consumed = 0;
        EXPECT_EQ(vesk_network_message_deserialize(0, longer, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
        EXPECT_EQ(consumed, (int64_t)longer.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text.rfind("Deserialized message still had content to be parsed (1 bytes). ", 0), 0u)
            << log.lines[0].text;
        // The record read from it owns nothing afterwards.
        EXPECT_EQ(wire_ownership(got.request).owning_members, 0);
    }
    // A body that ends inside a string: the count is there, its bytes are not. The read stops at
    // the frame end and still fails.
    std::vector<uint8_t> cut = frame_of(shelve_request_message());
    int64_t first_string = 13 + 65 + 8 + 8;  // body head, shelve id, list count
    cut.resize((size_t)first_string + 8);
    seal(cut);
    vesk_test::Log_Capture log(false);
    Vesk_Network_Message got;
    int64_t consumed = 0;
    EXPECT_EQ(vesk_network_message_deserialize(2, cut, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
    EXPECT_EQ(consumed, (int64_t)cut.size());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text.rfind("[conn:2] Deserialized message still had content to be parsed (0 bytes). ", 0), 0u)
        << log.lines[0].text;
    EXPECT_EQ(wire_ownership(got.request).owning_members, 0);
}

TEST(Network_Message, TwoFramesInOneBufferComeOneAtATime) {
    Vesk_Network_Message first = shelve_request_message();
    Vesk_Network_Message second = shelve_request_message();
    second.request.id = 43;
    std::vector<uint8_t> stream = frame_of(first);
    std::vector<uint8_t> tail = frame_of(second);
    size_t first_size = stream.size();
    stream.insert(stream.end(), tail.begin(), tail.end());

    Vesk_Network_Message got;
    int64_t consumed = 0;
    ASSERT_EQ(vesk_network_message_deserialize(0, stream, got, consumed), Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(consumed, (int64_t)first_size);
    EXPECT_EQ(got.request.id, 42u);
    std::span<const uint8_t> rest(stream.data() + consumed, stream.size() - (size_t)consumed);
    ASSERT_EQ(vesk_network_message_deserialize(0, rest, got, consumed), Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(got.request.id, 43u);
    EXPECT_EQ(got.request.data.shelve_renames.new_asset_paths.size(), 2u);  // read into a fresh record
}

TEST(Network_Message, HostileFramesNeverCrash) {
    std::vector<uint8_t> frame = frame_of(shelve_request_message());
    Wire_Random random{5};
    vesk_test::Log_Capture log(false);
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> m = frame;
        for (int k = 0; k < 3; k++) m[4 + random.next() % (m.size() - 4)] = (uint8_t)random.next();
        if (random.next() % 2) m[4] = (uint8_t)(1 + random.next() % 3);
        // Mostly with a matching hash, so that the damage reaches the body reader.
        if (random.next() % 4 != 0) seal(m);
        Vesk_Network_Message got;
        int64_t consumed = 0;
        Vesk_Message_Deserialize_Result result = vesk_network_message_deserialize(1, m, got, consumed);
        EXPECT_EQ(consumed, (int64_t)m.size());
        if (result != Vesk_Message_Deserialize_Result::DESERIALIZED) {
            EXPECT_EQ(wire_ownership(got.request).owning_members, 0);
            EXPECT_EQ(wire_ownership(got.response).owning_members, 0);
            EXPECT_EQ(wire_ownership(got.notification).owning_members, 0);
        }
    }
}

TEST(Network_Message, HashThatDoesNotMatchTheBodyIsCorrupt) {
    std::vector<uint8_t> frame = frame_of(shelve_request_message());
    frame[20] ^= 1;  // inside the body, hash left as it was
    vesk_test::Log_Capture log(false);
    Vesk_Network_Message got;
    int64_t consumed = 0;
    EXPECT_EQ(vesk_network_message_deserialize(4, frame, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
    EXPECT_EQ(consumed, (int64_t)frame.size());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "[conn:4] Received message whose hash does not match its body");
    EXPECT_EQ(wire_ownership(got.request).owning_members, 0);
}

TEST(Network_Message, LeftoverBodyIsReportedInItsLogForm) {
    Vesk_Network_Message msg;
    msg.type = Vesk_Network_Message_Type::RESPONSE;
    msg.response.request_id = 12;
    msg.response.type = Vesk_Command_Type::TAG_ADD;
    msg.response.data.tag_add.cl_id_has_tag = 2;
    std::vector<uint8_t> frame = frame_of(msg);
    frame.insert(frame.end(), {0, 0, 0});
    seal(frame);
    vesk_test::Log_Capture log(false);
    Vesk_Network_Message got;
    int64_t consumed = 0;
    EXPECT_EQ(vesk_network_message_deserialize(0, frame, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text,
              "Deserialized message still had content to be parsed (3 bytes). Response: request_id: 12; type: TAG_ADD; "
              "error: NONE; content: { cl_id_has_tag: 2; cl_id_lost_tag: 0; }");
}

static double fixed_clock(void *) { return 77.5; }

TEST(Network_Message, ReceivedRequestTakesTheReceiversClock) {
    Vesk_Network_Message msg = shelve_request_message();
    msg.request.time_created = 12345;
    msg.request.client_request_id = 9;
    std::vector<uint8_t> frame = frame_of(msg);
    vesk_app_set_clock({fixed_clock, nullptr, nullptr});
    Vesk_Network_Message got;
    int64_t consumed = 0;
    Vesk_Message_Deserialize_Result result = vesk_network_message_deserialize(0, frame, got, consumed);
    vesk_app_set_clock({});
    ASSERT_EQ(result, Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(got.request.time_created, 77.5);
    EXPECT_EQ(got.request.client_request_id, 0u);  // local, never sent
}

// ---- Frames out of a socket's incoming ring -----------------------------------------------------

struct Ring_Reader {
    Vesk_Network_Buffer ring;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(VESK_NETWORK_MESSAGE_MAX_SIZE);

    explicit Ring_Reader(int64_t capacity) : ring(vesk_network_buffer_alloc(capacity)) {}

    // Bytes arriving as a receive does: into the free window, committed with use.
    void receive(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            std::span<uint8_t> window = vesk_network_buffer_get_available_continuous(ring);
            size_t n = std::min(window.size(), bytes.size());
            ASSERT_GT(n, 0u);
            std::memcpy(window.data(), bytes.data(), n);
            vesk_network_buffer_use(ring, (int64_t)n);
            bytes = bytes.subspan(n);
        }
    }
    // An empty ring whose next byte lands at `offset`, as after traffic that did not drain it.
    void start_at(int64_t offset) { ring.cursor = offset; }
    Vesk_Message_Deserialize_Result next(Vesk_Network_Message &msg) {
        return vesk_network_message_deserialize(6, ring, scratch, msg);
    }
};

TEST(Network_Message, RingFramesSplitAcrossReceivesWaitForTheirLastByte) {
    std::vector<uint8_t> frame = frame_of(shelve_request_message());
    Ring_Reader reader(1 << 20);
    Vesk_Network_Message got;
    for (size_t at = 0; at + 1 < frame.size(); at++) {
        reader.receive(std::span<const uint8_t>(frame.data() + at, 1));
        ASSERT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED) << at;
        EXPECT_EQ(reader.ring.length, (int64_t)at + 1);  // nothing taken
        EXPECT_EQ(reader.ring.pending_consume, 0);
    }
    reader.receive(std::span<const uint8_t>(&frame.back(), 1));
    ASSERT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(got.request.id, 42u);
    EXPECT_EQ(got.request.data.shelve_renames.asset_renames[0].true_name, "C.txt");
    EXPECT_EQ(reader.ring.length, 0);
}

TEST(Network_Message, RingFramesWrappingTheEndAreReassembled) {
    std::vector<uint8_t> frame = frame_of(shelve_request_message());
    const int64_t capacity = 4096;
    // The frame wraps after 2 bytes (size field split), after 4, after 13 (header whole) and in the body.
    for (int64_t before_end : {2, 3, 4, 13, 40}) {
        Ring_Reader reader(capacity);
        reader.start_at(capacity - before_end);
        reader.receive(frame);
        Vesk_Network_Message got;
        ASSERT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::DESERIALIZED) << before_end;
        EXPECT_EQ(frame_of(got), frame);
        EXPECT_EQ(reader.ring.length, 0);
    }
}

TEST(Network_Message, RingTwoFramesInOneReceiveComeInOrder) {
    Vesk_Network_Message first = shelve_request_message();
    Vesk_Network_Message second = shelve_request_message();
    second.request.id = 43;
    std::vector<uint8_t> bytes = frame_of(first);
    std::vector<uint8_t> tail = frame_of(second);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    Ring_Reader reader(1 << 16);
    reader.start_at((1 << 16) - (int64_t)tail.size() - 7);  // the second frame wraps
    reader.receive(bytes);
    Vesk_Network_Message got;
    ASSERT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(got.request.id, 42u);
    ASSERT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::DESERIALIZED);
    EXPECT_EQ(got.request.id, 43u);
    EXPECT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED);
}

TEST(Network_Message, RingSizesOutOfRangeConsumeNothingAndBoundsAreAccepted) {
    struct Case {
        uint32_t size;
        Vesk_Message_Deserialize_Result result;
    } cases[] = {{13, Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE},
                 {65537, Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE},
                 {14, Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED},
                 {65536, Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED}};
    for (const Case &c : cases) {
        Ring_Reader reader(1 << 20);
        std::vector<uint8_t> head(13, 0);
        std::memcpy(head.data(), &c.size, 4);
        head[4] = 1;
        reader.receive(head);
        vesk_test::Log_Capture log(false);
        Vesk_Network_Message got;
        EXPECT_EQ(reader.next(got), c.result) << c.size;
        EXPECT_EQ(reader.ring.length, 13);
        EXPECT_EQ(reader.ring.cursor, 0);
        EXPECT_EQ(reader.ring.pending_consume, 0);
    }
    // 14 and 65,536 are whole frames once their bytes are there.
    Vesk_Network_Message smallest;
    smallest.type = Vesk_Network_Message_Type::NOTIFICATION;
    smallest.notification.type = Vesk_Notification_Type::SHUTTING_DOWN;
    Vesk_Network_Message largest;
    largest.type = Vesk_Network_Message_Type::REQUEST;
    largest.request.type = Vesk_Command_Type::UPLOAD_ASSET;
    largest.request.data.upload_asset.bytes.assign(65536 - 13 - 65 - 8 - 8 - 8, 3);
    for (const Vesk_Network_Message *msg : {&smallest, &largest}) {
        std::vector<uint8_t> frame = frame_of(*msg);
        Ring_Reader reader(1 << 17);
        reader.start_at((1 << 17) - 5);
        reader.receive(frame);
        Vesk_Network_Message got;
        EXPECT_EQ(reader.next(got), Vesk_Message_Deserialize_Result::DESERIALIZED) << frame.size();
        EXPECT_EQ(reader.ring.length, 0);
    }
}

TEST(Network_Message, MessageLogForm) {
    Vesk_Network_Message msg;
    EXPECT_EQ(vesk_network_message_tprint(msg), "{type: INVALID}");
    msg.type = Vesk_Network_Message_Type::NOTIFICATION;
    msg.notification.type = Vesk_Notification_Type::SHUTTING_DOWN;
    EXPECT_EQ(vesk_network_message_tprint(msg), "{type: NOTIFICATION; notification: type: SHUTTING_DOWN; content: { }}");
    msg.type = Vesk_Network_Message_Type::REQUEST;
    msg.request.id = 3;
    msg.request.type = Vesk_Command_Type::LOGOUT;
    EXPECT_EQ(vesk_network_message_tprint(msg), "{type: REQUEST; request: id: 3; type: LOGOUT; content: { }}");
    msg.type = Vesk_Network_Message_Type::RESPONSE;
    msg.response.request_id = 3;
    msg.response.type = Vesk_Command_Type::LOGOUT;
    msg.response.error = Vesk_Command_Error::NOT_LOGGED_IN;
    EXPECT_EQ(vesk_network_message_tprint(msg),
              "{type: RESPONSE; response: request_id: 3; type: LOGOUT; error: NOT_LOGGED_IN; content: { }}");
    msg.type = (Vesk_Network_Message_Type)9;
    EXPECT_EQ(vesk_network_message_tprint(msg), "");
}
