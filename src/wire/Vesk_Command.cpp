// The resets of requests and responses: what a record still owns after it was read, built or taken
// over in part is given back here, following the payload that its type selects.
#include "wire/Vesk_Command.h"

// Frees the alternative of `data` that `type` selects; a type without a payload frees nothing.
template <typename Union, typename Tag>
static void free_selected_payload(Union &data, Tag type) {
    dv_detail::with_union_alternative<Union>(data, type, [](auto &payload) {
        dv_free(payload);
        return true;
    });
}

void vesk_command_reset(Vesk_Command_Request &request) {
    request.auth_token = Vesk_Auth_Token{};
    free_selected_payload(request.data, request.type);
    // The one local member that owns memory.
    if (request.type == Vesk_Command_Type::ADMIN_LOG_SYNC) dv_free(request.data.admin_log_sync.project_id_or_name);
}

void vesk_command_reset(Vesk_Command_Response &response) {
    free_selected_payload(response.data, response.type);
}
