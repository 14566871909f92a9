// Writing and reading message frames: the 13-byte header and the body behind it.
#include "wire/Vesk_Network_Message.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Debug_Helper.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "wire/Vesk_Record_Print.h"
#include "base/Vesk_Utils.h"

namespace {

// The size is the first field of a frame, so these four bytes are enough to decide whether to
// wait, refuse or read on. It counts the header too: a 20-byte body behind the 13-byte header is
// stored as 33.
constexpr int64_t SIZE_FIELD_BYTES = 4;

// Connection lines carry "[conn:%]" in front, except for the client's own connection (id 0).
template <typename... Args>
void log_connection_error(uint64_t connection_id, std::string_view format, const Args &...args) {
    // The finished text is handed to the log as an argument, never as the format, so a "%" inside
    // a printed message is not taken for a placeholder.
    std::string message = vesk_print(format, args...);
    if (connection_id != 0) vesk_log(Vesk_Log_Level::ERROR, "% %", vesk_print("[conn:%]", connection_id), message);
    else vesk_log(Vesk_Log_Level::ERROR, "%", message);
}

// Hashes the body alone, with seed 0; the size and type fields are not covered. `frame_size` must
// be at least the header size, or the subtraction goes negative and the cast turns it into a huge
// length. Writer and reader both call this, so a change here makes frames unreadable to peers that
// still hash the old way.
uint64_t frame_body_hash(std::span<const uint8_t> frame, int64_t frame_size) {
    return XXH64(frame.data() + VESK_NETWORK_MESSAGE_HEADER_SIZE,
                 (size_t)(frame_size - VESK_NETWORK_MESSAGE_HEADER_SIZE), 0);
}

}  // namespace

// ---- Writing ------------------------------------------------------------------------------------

bool vesk_network_message_serialize(const Vesk_Network_Message &msg, std::span<uint8_t> window, int64_t &frame_size) {
    // Stays 0 on every failing path. The window may by then hold part of a body, so only a true
    // result makes its bytes a frame.
    frame_size = 0;
    // The window may be larger than a frame is allowed to be. Capping it here makes an oversized
    // body fail to fit, rather than produce a frame that the reader would refuse by its size.
    int64_t limit = std::min<int64_t>((int64_t)window.size(), VESK_NETWORK_MESSAGE_MAX_SIZE);
    if (limit < VESK_NETWORK_MESSAGE_MIN_SIZE) return false;
    std::span<uint8_t> frame = window.first((size_t)limit);

    // The body is written first, leaving a gap for the header, because the size and the hash are
    // known only once the body is complete. `offset` ends as the length of the whole frame.
    int64_t offset = VESK_NETWORK_MESSAGE_HEADER_SIZE;
    bool written = false;
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST: written = write_binary(frame, offset, msg.request); break;
        case Vesk_Network_Message_Type::RESPONSE: written = write_binary(frame, offset, msg.response); break;
        case Vesk_Network_Message_Type::NOTIFICATION: written = write_binary(frame, offset, msg.notification); break;
        default:
            assert_and_break(false, "Serializing a message of type %", (int64_t)msg.type);
            return false;
    }
    // A body that does not fit is never sent cut short; senders keep their payloads within budget.
    assert_and_break(written, "Message body does not fit in one frame of % bytes", limit);
    if (!written) return false;

    uint32_t size = (uint32_t)offset;
    uint64_t hash = frame_body_hash(frame, offset);
    // Header layout: size in bytes 0 to 3, type in byte 4, hash in bytes 5 to 12. The hash starts
    // at an odd offset, so it is copied with memcpy rather than stored through a wider pointer.
    frame[4] = (uint8_t)msg.type;
    std::memcpy(frame.data(), &size, 4);
    std::memcpy(frame.data() + 5, &hash, 8);
    frame_size = offset;
    return true;
}

// ---- Reading ------------------------------------------------------------------------------------

Vesk_Message_Deserialize_Result vesk_network_message_deserialize(uint64_t connection_id, std::span<const uint8_t> incoming,
                                                                 Vesk_Network_Message &msg, int64_t &consumed) {
    // Remains 0 while the frame is incomplete and also when its size is out of range, since such a
    // size gives no frame end to skip to. The later corrupt results report the full frame as
    // consumed.
    consumed = 0;
    if (incoming.size() < (size_t)SIZE_FIELD_BYTES) return Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;
    uint32_t size = 0;
    std::memcpy(&size, incoming.data(), 4);
    if (size < VESK_NETWORK_MESSAGE_MIN_SIZE || size > VESK_NETWORK_MESSAGE_MAX_SIZE) {
        log_connection_error(connection_id, "Received message with size %", vesk_size_tprint(size));
        return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
    }
    if (incoming.size() < size) return Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;

    // The whole frame is taken now, whatever its body holds.
    consumed = size;
    std::span<const uint8_t> frame = incoming.first(size);
    uint8_t type = frame[4];
    // Stored before it is checked, so after an invalid type `msg.type` can hold a value that
    // matches no enumerator.
    msg.type = (Vesk_Network_Message_Type)type;
    std::memcpy(&msg.hash, frame.data() + 5, 8);

    if (msg.type != Vesk_Network_Message_Type::REQUEST && msg.type != Vesk_Network_Message_Type::RESPONSE &&
        msg.type != Vesk_Network_Message_Type::NOTIFICATION) {
        log_connection_error(connection_id, "Received message with invalid type (%)", type);
        return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
    }
    // Every sender fills the hash: a mismatch is a damaged or forged frame, never parsed.
    if (frame_body_hash(frame, size) != msg.hash) {
        log_connection_error(connection_id, "Received message whose hash does not match its body");
        return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
    }

    int64_t offset = VESK_NETWORK_MESSAGE_HEADER_SIZE;
    bool read = false;
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST:
            // Starting from a fresh value keeps fields of an earlier message in a reused `msg`
            // from showing through.
            msg.request = Vesk_Command_Request{};
            read = read_binary(frame, offset, msg.request);
            // Stamped after the read, so the time is taken from this process's clock on arrival.
            msg.request.time_created = vesk_app_clock_now();
            break;
        case Vesk_Network_Message_Type::RESPONSE:
            msg.response = Vesk_Command_Response{};
            read = read_binary(frame, offset, msg.response);
            break;
        default:
            msg.notification = Vesk_Notification{};
            read = read_binary(frame, offset, msg.notification);
            break;
    }
    // The body must parse and also end exactly at the frame's end. With a size of 40 and a read
    // that stops at 36, the frame is corrupt and the log reports 4 bytes.
    if (read && offset == (int64_t)size) return Vesk_Message_Deserialize_Result::DESERIALIZED;

    // The text is built before the reset below, which would otherwise clear the content being
    // logged.
    std::string text;
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST:
            text = vesk_print("Request: %", vesk_command_request_tprint(msg.request));
            break;
        case Vesk_Network_Message_Type::RESPONSE:
            text = vesk_print("Response: %", vesk_command_response_tprint(msg.response));
            break;
        default: text = vesk_print("Notification: %", vesk_notification_tprint(msg.notification)); break;
    }
    log_connection_error(connection_id, "Deserialized message still had content to be parsed (% bytes). %",
                         (int64_t)size - offset, text);
    // What a part-way read allocated goes back now: the caller never uses a corrupt message.
    switch (msg.type) {
        case Vesk_Network_Message_Type::REQUEST: vesk_command_reset(msg.request); break;
        case Vesk_Network_Message_Type::RESPONSE: vesk_command_reset(msg.response); break;
        default: vesk_notification_reset(msg.notification); break;
    }
    return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
}

// Ring form of the function above: it waits until a whole frame has arrived, takes it out and
// passes it on for parsing. A corrupt size leaves the ring as it was, so calling again meets the
// same bytes; a frame refused later has already left the ring.
Vesk_Message_Deserialize_Result vesk_network_message_deserialize(uint64_t connection_id, Vesk_Network_Buffer &incoming,
                                                                 std::vector<uint8_t> &scratch, Vesk_Network_Message &msg) {
    if (incoming.length < SIZE_FIELD_BYTES) return Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;
    // A frame can straddle the end of the ring and then has to be joined in the scratch, so the
    // scratch must hold the largest frame even if the present one is small.
    bool scratch_fits = (int64_t)scratch.size() >= VESK_NETWORK_MESSAGE_MAX_SIZE;
    assert_and_break(scratch_fits, "Message scratch of % bytes is smaller than a frame", (int64_t)scratch.size());
    if (!scratch_fits) return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;

    // The size is looked at, not taken: the frame may still be arriving.
    vesk_network_buffer_clear_pending_consume(incoming);
    // Clearing the pending consume on both sides of the peek leaves the size bytes in the ring, so
    // the later read starts at the frame's first byte and returns the header whole.
    std::span<const uint8_t> size_bytes = vesk_network_buffer_peek(incoming, SIZE_FIELD_BYTES, scratch);
    vesk_network_buffer_clear_pending_consume(incoming);
    uint32_t size = 0;
    std::memcpy(&size, size_bytes.data(), 4);
    // This has to come before the wait for the full length: an oversized value would otherwise
    // keep the connection waiting for a frame larger than the scratch is required to hold.
    if (size < VESK_NETWORK_MESSAGE_MIN_SIZE || size > VESK_NETWORK_MESSAGE_MAX_SIZE) {
        log_connection_error(connection_id, "Received message with size %", vesk_size_tprint(size));
        return Vesk_Message_Deserialize_Result::CORRUPT_MESSAGE;
    }
    if (incoming.length < (int64_t)size) return Vesk_Message_Deserialize_Result::NOTHING_DESERIALIZED;

    // `frame` is only a view, so it is parsed at once, before the ring or the scratch is used
    // again.
    std::span<const uint8_t> frame = vesk_network_buffer_read(incoming, size, scratch);
    // Not needed by the caller here, because the ring read has already taken the frame out.
    int64_t consumed = 0;
    return vesk_network_message_deserialize(connection_id, frame, msg, consumed);
}

// ---- Log form -----------------------------------------------------------------------------------

std::string_view vesk_network_message_tprint(const Vesk_Network_Message &msg) {
    std::string sb;
    switch (msg.type) {
        case Vesk_Network_Message_Type::INVALID:
            sb.append("{type: ");
            vesk_enum_print(sb, msg.type);
            sb.append("}");
            break;
        case Vesk_Network_Message_Type::REQUEST:
            sb.append("{type: REQUEST; request: ");
            vesk_command_request_print(sb, msg.request);
            sb.append("}");
            break;
        case Vesk_Network_Message_Type::RESPONSE:
            sb.append("{type: RESPONSE; response: ");
            vesk_command_response_print(sb, msg.response);
            sb.append("}");
            break;
        case Vesk_Network_Message_Type::NOTIFICATION:
            sb.append("{type: NOTIFICATION; notification: ");
            vesk_notification_print(sb, msg.notification);
            sb.append("}");
            break;
        // Reached when the type matches no enumerator, as after a frame with an unknown type byte;
        // the result is an empty view.
        default: return {};
    }
    // `sb` ends with this function, so the returned view has to refer to a copy that outlives it.
    return vesk_tcopy(sb);
}
