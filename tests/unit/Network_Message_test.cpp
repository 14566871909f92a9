// Message frames: the 13-byte header in front of a body, and reading a frame back into a message.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "Vesk_Network_Message.h"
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

    upload.request.data.upload_asset.bytes.push_back(1);
    std::vector<uint8_t> window(70000, 0);
    int64_t size = 5;
    EXPECT_FALSE(vesk_network_message_serialize(upload, window, size));
    EXPECT_EQ(size, 0);
}

TEST(Network_Message, SerializeRefusesNoTypeAndSmallWindows) {
    Vesk_Network_Message msg = shelve_request_message();
    msg.type = Vesk_Network_Message_Type::INVALID;
    std::vector<uint8_t> window(65536, 0);
    int64_t size = 5;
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
    } cases[] = {{13, "[conn:9] Received message with size 13"},
                 {0, "[conn:9] Received message with size 0"},
                 {65537, "[conn:9] Received message with size 65537"}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = frame;
        std::memcpy(bad.data(), &c.size, 4);
        bad.resize(70000, 0);
        Wire_Log_Capture log;
        Vesk_Network_Message got;
        int64_t consumed = -1;
        EXPECT_EQ(vesk_network_message_deserialize(9, bad, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
        EXPECT_EQ(consumed, 0);  // nothing taken
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.line);
    }
}

TEST(Network_Message, UnknownMessageTypesAreCorruptAndConsumed) {
    for (uint8_t type : {0, 4, 255}) {
        std::vector<uint8_t> frame = frame_of(shelve_request_message());
        frame[4] = type;
        Wire_Log_Capture log;
        Vesk_Network_Message got;
        int64_t consumed = 0;
        EXPECT_EQ(vesk_network_message_deserialize(0, frame, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
        EXPECT_EQ(consumed, (int64_t)frame.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Received message with invalid type (" + std::to_string(type) + ")");
    }
}

TEST(Network_Message, BodyThatDoesNotEndAtTheFrameEndIsCorrupt) {
    // One byte more than the record.
    std::vector<uint8_t> longer = frame_of(shelve_request_message());
    longer.push_back(0);
    seal(longer);
    {
        Wire_Log_Capture log;
        Vesk_Network_Message got;
        int64_t consumed = 0;
        EXPECT_EQ(vesk_network_message_deserialize(0, longer, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
        EXPECT_EQ(consumed, (int64_t)longer.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("Deserialized message still had content to be parsed (1 bytes). ", 0), 0u)
            << log.lines[0];
        // The record read from it owns nothing afterwards.
        EXPECT_EQ(wire_ownership(got.request).owning_members, 0);
    }
    // A body that ends inside a string: the count is there, its bytes are not. The read stops at
    // the frame end and still fails.
    std::vector<uint8_t> cut = frame_of(shelve_request_message());
    int64_t first_string = 13 + 65 + 8 + 8;  // body head, shelve id, list count
    cut.resize((size_t)first_string + 8);
    seal(cut);
    Wire_Log_Capture log;
    Vesk_Network_Message got;
    int64_t consumed = 0;
    EXPECT_EQ(vesk_network_message_deserialize(2, cut, got, consumed), Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE);
    EXPECT_EQ(consumed, (int64_t)cut.size());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("[conn:2] Deserialized message still had content to be parsed (0 bytes). ", 0), 0u)
        << log.lines[0];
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
    Wire_Log_Capture log;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> m = frame;
        for (int k = 0; k < 3; k++) m[4 + random.next() % (m.size() - 4)] = (uint8_t)random.next();
        if (random.next() % 2) m[4] = (uint8_t)(1 + random.next() % 3);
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
