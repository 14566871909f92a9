// The request dispatcher: the single entry of client requests on the server. Each call takes the
// oldest request of one connection, makes the checks that the command's row in the command list
// asks for (login state and token, role, project, branch), runs the command's handler from the
// handler table made from the same list and pushes exactly one response; a finished request
// (every single-response command, and any request answered with an error) is popped. Also the
// project and branch lookups the handlers share, and the handlers of the login, server and
// admin-log commands.
#include <arpa/inet.h>

#include <array>

#include "base/Vesk_Clock.h"
#include "store/Vesk_Manifest.h"
#include "wire/Vesk_Record_Print.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Utils.h"

// ---- Log lines about a connection ---------------------------------------------------------------

template <typename... Args>
static void conn_log(Vesk_Log_Level level, const Vesk_Connection &connection, std::string_view format,
                     const Args &...args) {
    if (level == Vesk_Log_Level::DEBUG && !vesk_log_get_verbosity()) return;
    vesk_connection_log(level, connection, format, args...);
}

// ---- Lookups ------------------------------------------------------------------------------------

Vesk_Project *vesk_server_get_project(Vesk_Server &server, uint32_t project_id) {
    if (project_id == 0 || project_id > server.project_db.projects.size()) return nullptr;
    return &server.project_db.projects[project_id - 1];
}

Vesk_Project *vesk_server_get_project(Vesk_Server &server, std::string_view project_name) {
    for (Vesk_Project &project : server.project_db.projects)
        if (vesk_string_equals_ascii_nocase(project.data.name, project_name)) return &project;
    return nullptr;
}

Vesk_Branch *vesk_server_get_branch(Vesk_Server &server, uint32_t project_id, uint32_t branch_id,
                                    Vesk_Project **project) {
    Vesk_Project *found = vesk_server_get_project(server, project_id);
    if (project) *project = found;
    if (!found || branch_id == 0 || branch_id > found->branch_db.branches.size()) return nullptr;
    return &found->branch_db.branches[branch_id - 1];
}

Vesk_Command_Error vesk_server_get_open_branch(Vesk_Server &server, uint32_t project_id, uint32_t branch_id,
                                               Vesk_Project *&project, Vesk_Branch *&branch) {
    branch = vesk_server_get_branch(server, project_id, branch_id, &project);
    if (!project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    if (project->data.state == Vesk_Project_State::DELETED) return Vesk_Command_Error::PROJECT_DELETED;
    if (project->data.state == Vesk_Project_State::INACTIVE) return Vesk_Command_Error::PROJECT_INACTIVE;
    if (!branch) return Vesk_Command_Error::BRANCH_UNKNOWN_ID;
    if (branch->data.state == Vesk_Branch_State::DELETED) return Vesk_Command_Error::BRANCH_DELETED;
    if (branch->data.state == Vesk_Branch_State::INACTIVE) return Vesk_Command_Error::BRANCH_INACTIVE;
    return Vesk_Command_Error::NONE;
}

// ---- Peers --------------------------------------------------------------------------------------

// The first-user set-up is offered only to the server's own machine: any 127.0.0.0/8 address,
// "::1", or an IPv4 loopback address written in IPv6 form.
bool vesk_server_is_loopback_peer(std::string_view host) {
    std::string text(host);
    in_addr v4 = {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 = {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// ---- Role rules ---------------------------------------------------------------------------------

static Vesk_Command_Error require_admin(Vesk_Server &server, const Vesk_Connection &connection) {
    const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    if (user->data.role != Vesk_User_Role::ADMIN) return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    return Vesk_Command_Error::NONE;
}

static bool is_known_role(Vesk_User_Role role) { return (uint8_t)role <= (uint8_t)Vesk_User_Role::INACTIVE; }

static Vesk_Command_Error require_manager(Vesk_Server &server, const Vesk_Connection &connection) {
    const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_User_Role role = user->data.role;
    if (role != Vesk_User_Role::ADMIN && role != Vesk_User_Role::MANAGER)
        return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
    return Vesk_Command_Error::NONE;
}

// The role that USER_ADD and USER_EDIT hand out.
static Vesk_User_Role granted_role(const Vesk_Command_Request &request) {
    return request.type == Vesk_Command_Type::USER_ADD ? request.data.user_add.user_data.role
                                                       : request.data.user_edit.user_data.role;
}

// USER_ADD and USER_EDIT: a MANAGER hands out NORMAL and MANAGER only; NORMAL and INACTIVE users
// administer nobody. The handlers add the checks on the user being edited.
static Vesk_Command_Error require_user_administrator(Vesk_Server &server, const Vesk_Connection &connection,
                                                    Vesk_User_Role new_role) {
    Vesk_Command_Error error = require_manager(server, connection);
    if (error != Vesk_Command_Error::NONE) return error;
    if (!is_known_role(new_role)) return Vesk_Command_Error::NO_PERMISSION;
    const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
    if (user->data.role == Vesk_User_Role::MANAGER && new_role != Vesk_User_Role::NORMAL &&
        new_role != Vesk_User_Role::MANAGER)
        return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    return Vesk_Command_Error::NONE;
}

// The role rule of the command's row.
static Vesk_Command_Error check_role(Vesk_Server &server, const Vesk_Connection &connection, uint16_t flags,
                                     const Vesk_Command_Request &request) {
    if (flags & VESK_COMMAND_ADMIN) return require_admin(server, connection);
    if (flags & VESK_COMMAND_MANAGER) return require_manager(server, connection);
    if (flags & VESK_COMMAND_GRANTS_ROLE) return require_user_administrator(server, connection, granted_role(request));
    return Vesk_Command_Error::NONE;
}

// The project and branch that the command's row asks the request to name, found for its handler.
static Vesk_Command_Error check_scope(Vesk_Server &server, uint16_t flags, const Vesk_Command_Request &request,
                                      Vesk_Server_Command_Context &context) {
    uint32_t project_id = 0, branch_id = 0;
    vesk_command_request_scope(request, project_id, branch_id);
    if (flags & VESK_COMMAND_OPEN_BRANCH)
        return vesk_server_get_open_branch(server, project_id, branch_id, context.project, context.branch);
    if (flags & VESK_COMMAND_BRANCH) {
        context.branch = vesk_server_get_branch(server, project_id, branch_id, &context.project);
        if (!context.project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
        if (!context.branch) return Vesk_Command_Error::BRANCH_UNKNOWN_ID;
    } else if (flags & VESK_COMMAND_PROJECT) {
        context.project = vesk_server_get_project(server, project_id);
        if (!context.project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    }
    return Vesk_Command_Error::NONE;
}

// ---- Commands answered here ---------------------------------------------------------------------

static Vesk_Login_Server login_server_of(Vesk_Server &server) {
    Vesk_Login_Server login_server;
    login_server.user_db = &server.user_db;
    login_server.vault = &server.vault;
    login_server.admin_log = &server.admin_log;
    login_server.folder = server.path;
    login_server.server_uid = server.config.uid;
    login_server.app_version = server.app_version;
    return login_server;
}

static Vesk_Login_Connection login_connection_of(const Vesk_Connection &connection) {
    Vesk_Login_Connection login_connection;
    login_connection.id = connection.id;
    login_connection.user_id = connection.user_id;
    login_connection.is_loopback_peer = vesk_server_is_loopback_peer(connection.socket.host);
    login_connection.is_authenticated = connection.state == Vesk_Connection_State::AUTHENTICATED;
    return login_connection;
}

// The names of a new server's first project.
static const std::string_view DEFAULT_PROJECT_NAMES[9] = {"Alpha",   "Beta",   "Gamma", "Delta", "Epsilon",
                                                          "Kappa",   "Lambda", "Sigma", "Omega"};

// A new server: the first e-mail to start a login from the server's own machine becomes its ADMIN,
// and a first project (with its branch "dev") is made for convenience. Peers from elsewhere are
// left to the login, which refuses them.
static Vesk_Command_Error server_first_user_setup(Vesk_Server &server, Vesk_Connection &connection,
                                                  std::string_view email) {
    std::string_view name;
    if (email.size() > 256 || !vesk_is_valid_email(email, name)) return Vesk_Command_Error::USER_INVALID_EMAIL;
    Vesk_User_Data user;
    user.role = Vesk_User_Role::ADMIN;
    user.email = std::string(email);
    user.username = std::string(name);
    // The first user gets id 1 and is the author of its own addition.
    connection.user_id = 1;
    conn_log(Vesk_Log_Level::INFO, connection, "No users yet, adding % and promoting to Admin",
             vesk_email_tag_tprint(email));
    uint32_t user_id = 0;
    Vesk_Command_Error error = vesk_server_add_user(server, connection, std::move(user), user_id);
    if (error != Vesk_Command_Error::NONE) return error;

    std::string_view project_name = DEFAULT_PROJECT_NAMES[vesk_random_u64() % 9];
    vesk_log(Vesk_Log_Level::INFO, "Creating default project '%' for convenience", project_name);
    uint32_t project_id = 0;
    return vesk_server_create_project(server, connection, project_name, project_id);
}

// Refusals of who is logging in count toward the failed-login ban, or an address could probe
// e-mails without limit.
static bool is_refused_login_start(Vesk_Command_Error error) {
    return error == Vesk_Command_Error::USER_UNKNOWN || error == Vesk_Command_Error::NO_PERMISSION ||
           error == Vesk_Command_Error::USER_INVALID_EMAIL;
}

Vesk_Command_Error vesk_server_handle_login_start(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                 Vesk_Server_Command_Context &) {
    if (connection.state != Vesk_Connection_State::AUTHENTICATING) return Vesk_Command_Error::ALREADY_LOGGED_IN;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    if (server.user_db.users.empty() && vesk_server_is_loopback_peer(connection.socket.host))
        error = server_first_user_setup(server, connection, request.data.login_start.email);
    if (error == Vesk_Command_Error::NONE) {
        Vesk_Login_Server login_server = login_server_of(server);
        Vesk_Login_Connection login_connection = login_connection_of(connection);
        error = vesk_vault_login_start(login_server, login_connection, request.data.login_start,
                                       response.data.login_start);
        connection.user_id = login_connection.user_id;
    }
    if (is_refused_login_start(error)) vesk_server_register_failed_login(server, connection);
    return error;
}

Vesk_Command_Error vesk_server_handle_login(Vesk_Server &server, Vesk_Connection &connection,
                                           Vesk_Command_Request &request, Vesk_Command_Response &response,
                                           Vesk_Server_Command_Context &) {
    if (connection.state != Vesk_Connection_State::AUTHENTICATING) return Vesk_Command_Error::ALREADY_LOGGED_IN;
    Vesk_Login_Server login_server = login_server_of(server);
    Vesk_Login_Connection login_connection = login_connection_of(connection);
    Vesk_Command_Error error = vesk_vault_login(login_server, login_connection, request.data.login, response.data.login);
    connection.user_id = login_connection.user_id;
    if (error != Vesk_Command_Error::NONE) {
        // Guessing passwords or tokens from one address ends in a ban.
        if (error != Vesk_Command_Error::DISK_SAVE_FAIL && error != Vesk_Command_Error::INTERNAL_ERROR)
            vesk_server_register_failed_login(server, connection);
        vesk_connection_mark_as_untrusted(connection);
        return error;
    }
    connection.state = Vesk_Connection_State::AUTHENTICATED;
    connection.full_cl_id = request.data.login.full_cl_id;
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_logout(Vesk_Server &, Vesk_Connection &, Vesk_Command_Request &,
                                            Vesk_Command_Response &, Vesk_Server_Command_Context &) {
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_shutdown(Vesk_Server &, Vesk_Connection &connection, Vesk_Command_Request &,
                                              Vesk_Command_Response &, Vesk_Server_Command_Context &context) {
    conn_log(Vesk_Log_Level::INFO, connection, "Shutdown requested by %", vesk_user_tag_tprint(connection.user_id));
    context.exit = true;
    return Vesk_Command_Error::NONE;
}

Vesk_Command_Error vesk_server_handle_firewall_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &,
                                                   Vesk_Server_Command_Context &) {
    const Vesk_Firewall_Edit_Request &edit = request.data.firewall_edit;
    if (edit.is_adding)
        return edit.to_whitelist ? vesk_server_add_whitelist(server, connection, edit.ip)
                                 : vesk_server_add_blacklist(server, connection, edit.ip,
                                                             Vesk_Blacklist_Reason::MANUALLY_ADDED);
    return edit.to_whitelist ? vesk_server_remove_whitelist(server, connection, edit.ip)
                             : vesk_server_remove_blacklist(server, connection, edit.ip);
}

// Anyone reads the configuration; only an ADMIN changes it.
Vesk_Command_Error vesk_server_handle_server_config(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &command, Vesk_Command_Response &answer,
                                                   Vesk_Server_Command_Context &) {
    Vesk_Server_Config_Request &request = command.data.server_config;
    Vesk_Server_Config_Response &response = answer.data.server_config;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    if (!request.is_reading) {
        error = require_admin(server, connection);
        if (error != Vesk_Command_Error::NONE) return error;
        Vesk_Server_Config &asked = request.config;
        if ((uint8_t)asked.check_integrity > (uint8_t)Vesk_Check_Integrity_Condition::ON_VERSION_UPGRADE ||
            (uint8_t)asked.log_level > (uint8_t)Vesk_Log_Level::ERROR) {
            error = Vesk_Command_Error::NO_PERMISSION;
        } else if (asked.port != server.config.port && !vesk_is_valid_port(asked.port)) {
            error = Vesk_Command_Error::PORT_INVALID;
        } else {
            Vesk_Server_Config before = server.config;
            bool needs_save = false;
            if (asked.port != server.config.port) {
                server.config.port = std::move(asked.port);
                asked.port.clear();
                needs_save = true;
            }
            if (asked.check_integrity != server.config.check_integrity) {
                server.config.check_integrity = asked.check_integrity;
                needs_save = true;
            }
            if (asked.log_level != server.config.log_level) {
                server.config.log_level = asked.log_level;
                needs_save = true;
            }
            if ((bool)asked.firewall_enabled != (bool)server.config.firewall_enabled) {
                server.config.firewall_enabled = (bool)asked.firewall_enabled;
                needs_save = true;
            }
            if (needs_save) {
                if (vesk_server_save_config(server)) {
                    conn_log(Vesk_Log_Level::INFO, connection, "Server config updated:\n%",
                             Vesk_Log_Lines{vesk_server_config_tprint(server.config)});
                    server.logger_data.filter_level = server.config.log_level;
                } else {
                    // What is not on disk is not in force either.
                    server.config = std::move(before);
                    error = Vesk_Command_Error::DISK_SAVE_FAIL;
                }
            }
        }
    }
    response.config = server.config;
    return error;
}

Vesk_Command_Error vesk_server_handle_maintenance(Vesk_Server &, Vesk_Connection &, Vesk_Command_Request &,
                                                 Vesk_Command_Response &answer, Vesk_Server_Command_Context &context) {
    Vesk_Maintenance_Response &response = answer.data.maintenance;
    Vesk_Project *project = context.project;
    response.num_freed_cls = vesk_project_free_old_cls(project, -1.0);
    response.num_freed_manifests = vesk_project_free_old_manifests(project, -1.0);
    return Vesk_Command_Error::NONE;
}

// One response carries the actions that fit the payload budget; the request keeps the position
// reached and is answered again until the client has every action.
Vesk_Command_Error vesk_server_handle_admin_log_sync(Vesk_Server &server, Vesk_Connection &connection,
                                                    Vesk_Command_Request &command, Vesk_Command_Response &answer,
                                                    Vesk_Server_Command_Context &context) {
    Vesk_Admin_Log_Sync_Request &request = command.data.admin_log_sync;
    Vesk_Admin_Log_Sync_Response &response = answer.data.admin_log_sync;
    const Vesk_Admin_Log &log = server.admin_log;
    int64_t server_count = (int64_t)log.index.size();
    response.server_index_count = server_count;
    if (request.client_index_count < 0) return Vesk_Command_Error::NO_PERMISSION;
    if (request.client_index_count >= server_count) return Vesk_Command_Error::NONE;

    int64_t first = request.client_index_count;
    uint32_t start_offset = first == 0 ? 0 : log.index[(size_t)first - 1];
    uint32_t end_offset = start_offset;
    int64_t bytes_available = VESK_COMMAND_PAYLOAD_BUDGET;
    int64_t count = 0;
    for (int64_t i = first; i < server_count; i++) {
        uint32_t end = log.index[(size_t)i];
        bytes_available -= (int64_t)end - (int64_t)end_offset;
        if (bytes_available < 0) break;
        end_offset = end;
        count++;
    }
    if (count == 0) {
        // An action larger than a whole response could never be sent: end the request instead of
        // answering it with nothing forever.
        conn_log(Vesk_Log_Level::ERROR, connection, "Admin action % is too large to be sent (% bytes)", first,
                 (int64_t)log.index[(size_t)first] - (int64_t)start_offset);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    if (end_offset > log.action_bytes.size() || end_offset < start_offset) {
        conn_log(Vesk_Log_Level::ERROR, connection, "Admin log index points past its actions (% of % bytes)",
                 (int64_t)end_offset, (int64_t)log.action_bytes.size());
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    request.client_index_count += count;
    response.num_actions = count;
    response.action_bytes.assign(log.action_bytes.begin() + start_offset, log.action_bytes.begin() + end_offset);
    context.remove_request = request.client_index_count >= server_count;
    return Vesk_Command_Error::NONE;
}

// ---- The dispatcher -----------------------------------------------------------------------------

// Indexed by the command's number; no handler for a number that names no command.
static constexpr std::array<Vesk_Server_Command_Handler, 256> HANDLERS = [] {
    std::array<Vesk_Server_Command_Handler, 256> table{};
#define HANDLER(TYPE, NUMBER, member, Request, Response, FLAGS) table[NUMBER] = vesk_server_handle_##member;
    VESK_COMMAND_LIST(HANDLER)
#undef HANDLER
    return table;
}();

bool vesk_server_handle_request(Vesk_Server &server, Vesk_Server_Session &session) {
    Vesk_Connection &connection = *session.connection;
    Vesk_Command_Request *head = queue_get_first(connection.requests);
    if (!head) return false;
    Vesk_Command_Request &request = *head;
    Vesk_Command_Response response;
    response.request_id = request.id;
    response.type = request.type;
    const Vesk_Command_Info *command = vesk_command_info(request.type);
    uint16_t flags = command ? command->flags : 0;
    Vesk_Server_Command_Context context;
    context.session = &session;

    if (request.time_started_processing == 0) {
        request.time_started_processing = vesk_app_clock_now();
        conn_log(Vesk_Log_Level::DEBUG, connection, "Started processing % (%) - time waiting: %", request.id,
                 vesk_command_type_tprint(request.type),
                 vesk_time_tprint(request.time_started_processing - request.time_created));
    }

    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    switch (connection.state) {
    case Vesk_Connection_State::AUTHENTICATED:
        error = vesk_vault_check_request_token(server.vault, server.user_db, connection.user_id, request.auth_token,
                                               vesk_time_get_real_time());
        break;
    case Vesk_Connection_State::AUTHENTICATING:
        if (!(flags & VESK_COMMAND_BEFORE_LOGIN)) error = Vesk_Command_Error::NOT_LOGGED_IN;
        break;
    default: error = Vesk_Command_Error::NOT_LOGGED_IN; break;
    }
    // A type that names no command is answered with an empty response.
    if (command) {
        if (error == Vesk_Command_Error::NONE) error = check_role(server, connection, flags, request);
        if (error == Vesk_Command_Error::NONE) error = check_scope(server, flags, request, context);
        if (error == Vesk_Command_Error::NONE)
            error = HANDLERS[(uint8_t)request.type](server, connection, request, response, context);
    }

    // Only a streamed command keeps its request for another response, and never after an error:
    // the client ends a request on any error response.
    bool remove_request = context.remove_request || !(flags & VESK_COMMAND_STREAMED);
    if (error != Vesk_Command_Error::NONE) {
        response.error = error;
        conn_log(Vesk_Log_Level::DEBUG, connection, "[FAIL] %: %", vesk_command_type_tprint(request.type),
                 vesk_command_error_to_string(error));
        if (vesk_server_should_error_disconnect_client(error)) vesk_connection_mark_as_untrusted(connection);
        remove_request = true;
    }
    vesk_connection_push_response(connection, response);
    // The branch's lock list follows the login's answer: a client takes notifications only once it
    // knows it is logged in, so a list sent ahead of the answer would be dropped.
    if (request.type == Vesk_Command_Type::LOGIN && error == Vesk_Command_Error::NONE)
        vesk_server_send_locks_notification(server, connection);

    if (remove_request) {
        conn_log(Vesk_Log_Level::DEBUG, connection, "Finished processing % (%) - time processing: %", request.id,
                 vesk_command_type_tprint(request.type),
                 vesk_time_tprint(vesk_app_clock_now() - request.time_started_processing));
        vesk_command_reset(request);
        queue_pop(connection.requests);
    }
    return context.exit;
}
