// The command table made from the command list, and the resets of requests and responses: what a
// record still owns after it was read, built or taken over in part is given back here, following
// the payload that its type selects.
#include "wire/Vesk_Command.h"

#include <array>

#include "base/Vesk_Print.h"

// =================================================================================================
// The command table
// =================================================================================================

namespace {

template <typename Request>
constexpr bool names_project = requires(const Request &r) { r.project_id; };
template <typename Request>
constexpr bool names_branch = requires(const Request &r) { r.branch_id; };

// A command that must name a project or branch has the ids to name it with.
#define CHECK_SCOPE(TYPE, NUMBER, member, Request, Response, FLAGS)                                          \
    static_assert(!((FLAGS) & (VESK_COMMAND_PROJECT | VESK_COMMAND_BRANCH | VESK_COMMAND_OPEN_BRANCH)) ||      \
                      names_project<Request>,                                                                  \
                  #TYPE " needs a project but its request has no project_id");                                \
    static_assert(!((FLAGS) & (VESK_COMMAND_BRANCH | VESK_COMMAND_OPEN_BRANCH)) || names_branch<Request>,     \
                  #TYPE " needs a branch but its request has no branch_id");
VESK_COMMAND_LIST(CHECK_SCOPE)
#undef CHECK_SCOPE

// Indexed by the type's number; a row without a name is no command.
constexpr std::array<Vesk_Command_Info, 256> COMMAND_TABLE = [] {
    std::array<Vesk_Command_Info, 256> table{};
#define ROW(TYPE, NUMBER, member, Request, Response, FLAGS) \
    table[NUMBER] = {Vesk_Command_Type::TYPE, #TYPE, (uint16_t)(FLAGS)};
    VESK_COMMAND_LIST(ROW)
#undef ROW
    return table;
}();

}  // namespace

const Vesk_Command_Info *vesk_command_info(Vesk_Command_Type type) {
    const Vesk_Command_Info &info = COMMAND_TABLE[(uint8_t)type];
    return info.name.empty() ? nullptr : &info;
}

std::string_view vesk_command_type_tprint(Vesk_Command_Type type) {
    const Vesk_Command_Info *info = vesk_command_info(type);
    if (info) return info->name;
    return vesk_tprint("%", (int64_t)type);
}

void vesk_command_request_scope(const Vesk_Command_Request &request, uint32_t &project_id, uint32_t &branch_id) {
    project_id = 0;
    branch_id = 0;
    dv_detail::with_union_alternative<Vesk_Command_Request_Data>(request.data, request.type, [&](const auto &payload) {
        if constexpr (names_project<std::remove_cvref_t<decltype(payload)>>) project_id = payload.project_id;
        if constexpr (names_branch<std::remove_cvref_t<decltype(payload)>>) branch_id = payload.branch_id;
        return true;
    });
}

// =================================================================================================
// Resets
// =================================================================================================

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
