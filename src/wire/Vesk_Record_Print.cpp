// The log lines of the three envelopes and the names of command errors (record text in the header).
#include "wire/Vesk_Record_Print.h"

// Each envelope line is built by a print function that appends to the caller's string: the fixed
// fields first, then payload_print, which picks the one payload that the envelope's type selects.
// The tprint forms run the same function on a local string and return a vesk_tcopy of it, since a
// view of the local would dangle. The quoting helper rewrites line feeds so that they do not split
// a log line.
void vesk_print_quoted(std::string &sb, std::string_view text) {
    sb.push_back('"');
    for (char c : text) {
        if (c == '\n') sb.append("\\n");
        else sb.push_back(c);
    }
    sb.push_back('"');
}

std::string_view vesk_command_error_to_string(Vesk_Command_Error error) {
    std::string sb;
    vesk_enum_print(sb, error);
    return vesk_tcopy(sb);
}

// Appends the payload that `type` selects; a type that selects none appends nothing.
template <typename Union, typename Tag>
static void payload_print(std::string &sb, const Union &data, Tag type) {
    // The lambda is generic because each alternative has its own payload type. Every alternative
    // must be a declared record, or the static_assert in struct_tprint stops the build.
    dv_detail::with_union_alternative<Union>(data, type, [&](const auto &payload) {
        struct_tprint(payload, sb, VESK_PRINT_FILTER_NOTE);
        return true;
    });
}

void vesk_command_request_print(std::string &sb, const Vesk_Command_Request &request) {
    vesk_print_append(sb, "id: %; type: ", request.id);
    vesk_enum_print(sb, request.type);
    sb.append("; content: ");
    payload_print(sb, request.data, request.type);
}

void vesk_command_response_print(std::string &sb, const Vesk_Command_Response &response) {
    vesk_print_append(sb, "request_id: %; type: ", response.request_id);
    vesk_enum_print(sb, response.type);
    sb.append("; error: ");
    vesk_enum_print(sb, response.error);
    sb.append("; content: ");
    payload_print(sb, response.data, response.type);
}

void vesk_notification_print(std::string &sb, const Vesk_Notification &notification) {
    sb.append("type: ");
    vesk_enum_print(sb, notification.type);
    sb.append("; content: ");
    // A SHUTTING_DOWN payload has no members, so the content reads "{ }"; a type outside the table
    // leaves nothing after "content: ".
    payload_print(sb, notification.data, notification.type);
}

std::string_view vesk_command_request_tprint(const Vesk_Command_Request &request) {
    std::string sb;
    vesk_command_request_print(sb, request);
    return vesk_tcopy(sb);
}

std::string_view vesk_command_response_tprint(const Vesk_Command_Response &response) {
    std::string sb;
    vesk_command_response_print(sb, response);
    return vesk_tcopy(sb);
}

std::string_view vesk_notification_tprint(const Vesk_Notification &notification) {
    std::string sb;
    vesk_notification_print(sb, notification);
    return vesk_tcopy(sb);
}
