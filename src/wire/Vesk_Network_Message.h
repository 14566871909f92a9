// The message frame: one request, response or notification behind a 13-byte header. This file
// owns the frame layout, the only calls to the body writers and readers of the three records, and
// the reader that takes whole frames out of a socket's incoming ring.
//
// Frame, little-endian:
//   0   u32  total size, header included (14 .. 65,536)
//   4   u8   Vesk_Network_Message_Type
//   5   u64  XXH64, seed 0, of the body
//   13  ...  body: the binary form of the record that the type names
#pragma once

#include <cstdint>
#include <span>

#include <string_view>
#include <vector>

#include "wire/Vesk_Command.h"
#include "wire/Vesk_Notification.h"
#include "base/Vesk_Ring_Buffer.h"

enum class Vesk_Network_Message_Type : uint8_t { INVALID = 0, REQUEST = 1, RESPONSE = 2, NOTIFICATION = 3 };
VESK_ENUM_NAMES(Vesk_Network_Message_Type, false, DV_ENUM(INVALID), DV_ENUM(REQUEST), DV_ENUM(RESPONSE),
                DV_ENUM(NOTIFICATION))

enum class Vesk_Message_Deserialize_Result : uint8_t {
    NOTHING_DESERIALIZED = 0,  // no whole frame buffered yet
    DESERIALIZED = 1,
    CORRUPT_MESSAGE = 2,
};

constexpr int64_t VESK_NETWORK_MESSAGE_HEADER_SIZE = 13;
constexpr int64_t VESK_NETWORK_MESSAGE_MIN_SIZE = 14;
constexpr int64_t VESK_NETWORK_MESSAGE_MAX_SIZE = 65536;

// A message; `type` says which record is valid. The records sit side by side since they own memory.
struct Vesk_Network_Message {
    uint64_t hash = 0;
    Vesk_Network_Message_Type type = Vesk_Network_Message_Type::INVALID;
    Vesk_Command_Request request;
    Vesk_Command_Response response;
    Vesk_Notification notification;
};

// Writes the frame of `msg` at the start of `window`, using at most 65,536 bytes of it, and gives
// its size in `frame_size`. False (and `frame_size` 0) when the type is none of the three or the
// body does not fit in one frame.
bool vesk_network_message_serialize(const Vesk_Network_Message &msg, std::span<uint8_t> window, int64_t &frame_size);

// Reads the frame at the start of `incoming` into `msg`. NOTHING_DESERIALIZED while the frame is
// not whole (nothing consumed); CORRUPT_MESSAGE for a size out of range (nothing consumed), an
// unknown type, a hash that does not match the body, or a body that does not read exactly to the
// frame's end (the frame consumed, the record reset). `consumed` is the number of bytes taken. A
// received request's `time_created` is the receiver's application clock. Lines about a connection
// other than 0 carry its tag.
Vesk_Message_Deserialize_Result vesk_network_message_deserialize(uint64_t connection_id, std::span<const uint8_t> incoming,
                                                                 Vesk_Network_Message &msg, int64_t &consumed);

// The same, one frame at a time out of a socket's incoming ring: the size is peeked without
// consuming anything, and the frame is read out whole once all of it has arrived (through
// `scratch`, at least 65,536 bytes, when it straddles the end of the ring). After
// CORRUPT_MESSAGE nothing more may be parsed from the ring: the caller closes the connection.
Vesk_Message_Deserialize_Result vesk_network_message_deserialize(uint64_t connection_id, Vesk_Network_Buffer &incoming,
                                                                 std::vector<uint8_t> &scratch, Vesk_Network_Message &msg);

// The message as one log line: "{type: %}" for INVALID, "{type: %; request: %}",
// "{type: %; response: %}" or "{type: %; notification: %}", empty for any other type; in temporary
// storage.
std::string_view vesk_network_message_tprint(const Vesk_Network_Message &msg);
