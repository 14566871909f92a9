// Writing and reading message frames: the 13-byte header and the body behind it.
#include "Vesk_Network_Message.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Vesk_Log.h"

// Connection lines carry "[conn:%]" in front, except for the client's own connection (id 0).
template <typename... Args>
static void log_connection_error(uint64_t connection_id, std::string_view format, const Args &...args) {
    // The text is formatted first and then passed on as an argument, not as a format, because it
    // may itself contain a '%'.
    std::string message = vesk_print(format, args...);
    if (connection_id != 0) vesk_log(Vesk_Log_Level::ERROR, "% %", vesk_print("[conn:%]", connection_id), message);
    else vesk_log(Vesk_Log_Level::ERROR, "%", message);
}

bool vesk_network_message_serialize(const Vesk_Network_Message &msg, std::span<uint8_t> window, int64_t &frame_size) {
    frame_size = 0;
    // Capping the window at the maximum keeps the writer from producing a frame that the reader
    // below would refuse for its size.
    int64_t limit = std::min<int64_t>((int64_t)window.size(), VESK_NETWORK_MESSAGE_MAX_SIZE);
    if (limit < VESK_NETWORK_MESSAGE_MIN_SIZE) return false;
    std::span<uint8_t> frame = window.first((size_t)limit);

    // The body goes in first, behind the space kept for the header, since size and hash are known
    // only once it is written. A 20-byte body moves `offset` from 13 to 33: the size field then
    // says 33, header included, and the hash covers the 20 bytes from byte 13 on.
    int64_t offset = VESK_NETWORK_MESSAGE_HEADER_SIZE;
    bool written = false;
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST: written = write_binary(frame, offset, msg.request); break;
        case Vesk_Network_Message_Type::RESPONSE: written = write_binary(frame, offset, msg.response); break;
        case Vesk_Network_Message_Type::NOTIFICATION: written = write_binary(frame, offset, msg.notification); break;
        default: return false;
    }
    // A body that does not fit is never sent cut short.
    if (!written) return false;

    uint32_t size = (uint32_t)offset;
    uint64_t hash = XXH64(frame.data() + VESK_NETWORK_MESSAGE_HEADER_SIZE,
                          (size_t)(offset - VESK_NETWORK_MESSAGE_HEADER_SIZE), 0);
    // Header layout: size in bytes 0 to 3, type in byte 4, hash in bytes 5 to 12. The hash starts
    // at an odd position, so it is copied with memcpy and not stored through a pointer.
    frame[4] = (uint8_t)msg.type;
    std::memcpy(frame.data(), &size, 4);
    std::memcpy(frame.data() + 5, &hash, 8);
    // Set only on success; after a false return `frame_size` is 0, though bytes of the window may
    // already be overwritten.
    frame_size = offset;
    return true;
}

Vesk_Message_Deserialize_Result vesk_network_message_deserialize(uint64_t connection_id, std::span<const uint8_t> incoming,
                                                                 Vesk_Network_Message &msg, int64_t &consumed) {
    consumed = 0;
    // With `consumed` still 0, the caller keeps these bytes and calls again once more have
    // arrived.
    if (incoming.size() < 4) return Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;
    uint32_t size = 0;
    std::memcpy(&size, incoming.data(), 4);
    // Checked before waiting for the rest, so a size out of range is reported at once. `consumed`
    // stays 0 on this path, unlike for the corrupt results further down.
    if (size < VESK_NETWORK_MESSAGE_MIN_SIZE || size > VESK_NETWORK_MESSAGE_MAX_SIZE) {
        log_connection_error(connection_id, "Received message with size %", size);
        return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
    }
    if (incoming.size() < size) return Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;

    // The whole frame is taken now, whatever its body holds.
    consumed = size;
    // Limits the body reader to this frame, as `incoming` may already hold the start of the next
    // one.
    std::span<const uint8_t> frame = incoming.first(size);
    uint8_t type = frame[4];
    msg.type = (Vesk_Network_Message_Type)type;
    std::memcpy(&msg.hash, frame.data() + 5, 8);

    int64_t offset = VESK_NETWORK_MESSAGE_HEADER_SIZE;
    bool read = false;
    std::string_view kind;
    int64_t record_type = 0;
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST:
            // A reused `msg` may hold an earlier message's fields, so the record is emptied before
            // it is read.
            msg.request = Vesk_Command_Request{};
            read = read_binary(frame, offset, msg.request);
            kind = "Request";
            record_type = (int64_t)msg.request.type;
            break;
        case Vesk_Network_Message_Type::RESPONSE:
            msg.response = Vesk_Command_Response{};
            read = read_binary(frame, offset, msg.response);
            kind = "Response";
            record_type = (int64_t)msg.response.type;
            break;
        case Vesk_Network_Message_Type::NOTIFICATION:
            msg.notification = Vesk_Notification{};
            read = read_binary(frame, offset, msg.notification);
            kind = "Notification";
            record_type = (int64_t)msg.notification.type;
            break;
        default:
            log_connection_error(connection_id, "Received message with invalid type (%)", type);
            return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
    }
    // A good read must also end exactly at the frame's end: with size 40 and `offset` 36, the
    // message is corrupt and 4 bytes are reported.
    if (read && offset == (int64_t)size) return Vesk_Message_Deserialize_Result::DESERIALIZED;

    log_connection_error(connection_id, "Deserialized message still had content to be parsed (% bytes). %",
                         (int64_t)size - offset, vesk_print("%: type %", kind, record_type));
    // What a part-way read allocated goes back now: the caller never uses a corrupt message.
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST: vesk_command_reset(msg.request); break;
        case Vesk_Network_Message_Type::RESPONSE: vesk_command_reset(msg.response); break;
        // Only a notification can arrive here, because an invalid type has already returned.
        default: vesk_notification_reset(msg.notification); break;
    }
    return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
}
