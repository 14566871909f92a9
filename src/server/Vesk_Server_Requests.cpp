// The request dispatcher: the single entry of client requests on the server. Each call takes the
// oldest request of one connection, checks that the connection may send it (login state and
// token), applies the role rules of the administrative commands, runs the command and pushes
// exactly one response; a finished request (every single-response command, and any request
// answered with an error) is popped. Also the project and branch lookups the handlers share.
#include <arpa/inet.h>

#include "app/Vesk_App.h"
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

static std::string_view command_type_name(Vesk_Command_Type type) {
    for (const auto &value : Dv_Enum<Vesk_Command_Type>::values)
        if (value.value == type) return value.name;
    return vesk_tprint("%", (int64_t)type);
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

// USER_ADD and USER_EDIT: a MANAGER hands out NORMAL and MANAGER only; NORMAL and INACTIVE users
// administer nobody. The handlers add the checks on the user being edited.
static Vesk_Command_Error require_user_administrator(Vesk_Server &server, const Vesk_Connection &connection,
                                                    Vesk_User_Role new_role) {
    const Vesk_User *user = vesk_user_db_get(server.user_db, connection.user_id);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_User_Role role = user->data.role;
    if (role != Vesk_User_Role::ADMIN && role != Vesk_User_Role::MANAGER)
        return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
    if (!is_known_role(new_role)) return Vesk_Command_Error::NO_PERMISSION;
    if (role == Vesk_User_Role::MANAGER && new_role != Vesk_User_Role::NORMAL && new_role != Vesk_User_Role::MANAGER)
        return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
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
    login_server.app_version = app->version;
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

static Vesk_Command_Error server_login_start(Vesk_Server &server, Vesk_Connection &connection,
                                             Vesk_Command_Request &request, Vesk_Command_Response &response) {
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

static Vesk_Command_Error server_login(Vesk_Server &server, Vesk_Connection &connection, Vesk_Command_Request &request,
                                       Vesk_Command_Response &response) {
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
    vesk_server_send_locks_notification(server, connection);
    return Vesk_Command_Error::NONE;
}

static Vesk_Command_Error server_firewall_edit(Vesk_Server &server, Vesk_Connection &connection,
                                               const Vesk_Firewall_Edit_Request &edit) {
    Vesk_Command_Error error = require_admin(server, connection);
    if (error != Vesk_Command_Error::NONE) return error;
    if (edit.is_adding)
        return edit.to_whitelist ? vesk_server_add_whitelist(server, connection, edit.ip)
                                 : vesk_server_add_blacklist(server, connection, edit.ip,
                                                             Vesk_Blacklist_Reason::MANUALLY_ADDED);
    return edit.to_whitelist ? vesk_server_remove_whitelist(server, connection, edit.ip)
                             : vesk_server_remove_blacklist(server, connection, edit.ip);
}

static Vesk_Command_Error server_config(Vesk_Server &server, Vesk_Connection &connection,
                                        Vesk_Server_Config_Request &request, Vesk_Server_Config_Response &response) {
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
                             vesk_server_config_tprint(server.config));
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

static Vesk_Command_Error server_maintenance(Vesk_Server &server, Vesk_Connection &connection,
                                             const Vesk_Maintenance_Request &request,
                                             Vesk_Maintenance_Response &response) {
    Vesk_Command_Error error = require_admin(server, connection);
    if (error != Vesk_Command_Error::NONE) return error;
    Vesk_Project *project = vesk_server_get_project(server, request.project_id);
    if (!project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    response.num_freed_cls = vesk_project_free_old_cls(project, -1.0);
    response.num_freed_manifests = vesk_project_free_old_manifests(project, -1.0);
    return Vesk_Command_Error::NONE;
}

// Keeps a response within one frame of at most 65,536 bytes, headers included.
constexpr int64_t ADMIN_LOG_SYNC_PAYLOAD_BUDGET = 65332;

// One response carries the actions that fit the payload budget; the request keeps the position
// reached and is answered again until the client has every action.
static Vesk_Command_Error server_admin_log_sync(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Admin_Log_Sync_Request &request,
                                                Vesk_Admin_Log_Sync_Response &response, bool &remove_request) {
    const Vesk_Admin_Log &log = server.admin_log;
    int64_t server_count = (int64_t)log.index.size();
    response.server_index_count = server_count;
    if (request.client_index_count < 0) return Vesk_Command_Error::NO_PERMISSION;
    if (request.client_index_count >= server_count) return Vesk_Command_Error::NONE;

    int64_t first = request.client_index_count;
    uint32_t start_offset = first == 0 ? 0 : log.index[(size_t)first - 1];
    uint32_t end_offset = start_offset;
    int64_t bytes_available = ADMIN_LOG_SYNC_PAYLOAD_BUDGET;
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
    remove_request = request.client_index_count >= server_count;
    return Vesk_Command_Error::NONE;
}

// ---- The dispatcher -----------------------------------------------------------------------------

static bool is_known_command(Vesk_Command_Type type) {
    for (const auto &value : Dv_Enum<Vesk_Command_Type>::values)
        if (value.value == type) return true;
    return false;
}

bool vesk_server_handle_request(Vesk_Server &server, Vesk_Connection &connection) {
    Vesk_Command_Request *head = queue_get_first(connection.requests);
    if (!head) return false;
    Vesk_Command_Request &request = *head;
    Vesk_Command_Response response;
    response.request_id = request.id;
    response.type = request.type;
    bool remove_request = true;
    bool exit = false;

    if (request.time_started_processing == 0) {
        request.time_started_processing = vesk_app_clock_now();
        conn_log(Vesk_Log_Level::DEBUG, connection, "Started processing % (%) - time waiting: %", request.id,
                 command_type_name(request.type), vesk_time_tprint(request.time_started_processing - request.time_created));
    }

    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    switch (connection.state) {
    case Vesk_Connection_State::AUTHENTICATED:
        error = vesk_vault_check_request_token(server.vault, server.user_db, connection.user_id, request.auth_token,
                                               vesk_time_get_real_time());
        break;
    case Vesk_Connection_State::AUTHENTICATING:
        if (request.type != Vesk_Command_Type::LOGIN_START && request.type != Vesk_Command_Type::LOGIN)
            error = Vesk_Command_Error::NOT_LOGGED_IN;
        break;
    default: error = Vesk_Command_Error::NOT_LOGGED_IN; break;
    }

    if (error == Vesk_Command_Error::NONE && is_known_command(request.type)) {
        switch (request.type) {
        case Vesk_Command_Type::LOGIN_START: error = server_login_start(server, connection, request, response); break;
        case Vesk_Command_Type::LOGIN: error = server_login(server, connection, request, response); break;
        case Vesk_Command_Type::LOGOUT: break;
        case Vesk_Command_Type::SHUTDOWN:
            error = require_admin(server, connection);
            if (error == Vesk_Command_Error::NONE) {
                conn_log(Vesk_Log_Level::INFO, connection, "Shutdown requested by %",
                         vesk_user_tag_tprint(connection.user_id));
                exit = true;
            }
            break;
        case Vesk_Command_Type::SERVER_CONFIG:
            error = server_config(server, connection, request.data.server_config, response.data.server_config);
            break;
        case Vesk_Command_Type::MAINTENANCE:
            error = server_maintenance(server, connection, request.data.maintenance, response.data.maintenance);
            break;
        case Vesk_Command_Type::ADMIN_LOG_SYNC:
            error = server_admin_log_sync(server, connection, request.data.admin_log_sync, response.data.admin_log_sync,
                                          remove_request);
            break;
        case Vesk_Command_Type::FIREWALL_EDIT:
            error = server_firewall_edit(server, connection, request.data.firewall_edit);
            break;
        case Vesk_Command_Type::CHECK_INTEGRITY:
            error = require_admin(server, connection);
            if (error == Vesk_Command_Error::NONE)
                error = vesk_server_handle_check_integrity(server, connection, request, response, remove_request);
            break;

        case Vesk_Command_Type::USER_ADD:
            request.data.user_add.user_data.id = 0;
            error = require_user_administrator(server, connection, request.data.user_add.user_data.role);
            if (error == Vesk_Command_Error::NONE)
                error = vesk_server_handle_user_add(server, connection, request, response);
            break;
        case Vesk_Command_Type::USER_EDIT:
            error = require_user_administrator(server, connection, request.data.user_edit.user_data.role);
            if (error == Vesk_Command_Error::NONE)
                error = vesk_server_handle_user_edit(server, connection, request, response);
            break;
        case Vesk_Command_Type::USER_RESET_PASSWORD:
            error = vesk_server_handle_user_reset_password(server, connection, request, response);
            break;

        case Vesk_Command_Type::PROJECT_ADD:
            error = vesk_server_handle_project_add(server, connection, request, response);
            break;
        case Vesk_Command_Type::PROJECT_EDIT:
            error = vesk_server_handle_project_edit(server, connection, request, response);
            break;
        case Vesk_Command_Type::PROJECT_SYNC: {
            Vesk_Project *project = vesk_server_get_project(server, request.data.project_sync.project_id);
            if (!project) error = Vesk_Command_Error::PROJECT_UNKNOWN_ID;
            else error = vesk_server_handle_project_sync(server, connection, *project, request, response, remove_request);
            break;
        }
        case Vesk_Command_Type::BRANCH_ADD: {
            Vesk_Project *project = vesk_server_get_project(server, request.data.branch_add.project_id);
            if (!project) error = Vesk_Command_Error::PROJECT_UNKNOWN_ID;
            else if (vesk_project_get_branch(project, std::string_view(request.data.branch_add.name)))
                error = Vesk_Command_Error::BRANCH_EXISTING_NAME;
            else error = vesk_server_handle_branch_add(server, connection, *project, request, response);
            break;
        }
        case Vesk_Command_Type::BRANCH_EDIT:
            error = vesk_server_handle_branch_edit(server, connection, request, response);
            break;
        case Vesk_Command_Type::TAG_ADD: error = vesk_server_handle_tag_add(server, connection, request, response); break;
        case Vesk_Command_Type::TAG_REMOVE:
            error = vesk_server_handle_tag_remove(server, connection, request, response);
            break;
        case Vesk_Command_Type::SHELVE_SYNC: {
            Vesk_Project *project = vesk_server_get_project(server, request.data.shelve_sync.project_id);
            if (!project) error = Vesk_Command_Error::PROJECT_UNKNOWN_ID;
            else error = vesk_server_handle_shelve_sync(server, connection, *project, request, response, remove_request);
            break;
        }

        case Vesk_Command_Type::GET_BEGIN: {
            Vesk_Project *project = nullptr;
            Vesk_Branch *branch = vesk_server_get_branch(server, request.data.get_begin.project_id,
                                                         request.data.get_begin.branch_id, &project);
            if (!project) error = Vesk_Command_Error::PROJECT_UNKNOWN_ID;
            else if (!branch) error = Vesk_Command_Error::BRANCH_UNKNOWN_ID;
            else error = vesk_server_handle_get_begin(server, connection, *project, *branch, request, response);
            break;
        }
        case Vesk_Command_Type::GET_UPDATE:
            error = vesk_server_handle_get_update(server, connection, request, response);
            break;
        case Vesk_Command_Type::DOWNLOAD_ASSETS:
            error = vesk_server_handle_download_assets(server, connection, request, response, remove_request);
            break;

        case Vesk_Command_Type::SHELVE_BEGIN:
            error = vesk_server_handle_shelve_begin(server, connection, request, response);
            break;
        case Vesk_Command_Type::SHELVE_RENAMES:
            error = vesk_server_handle_shelve_renames(server, connection, request, response);
            break;
        case Vesk_Command_Type::SHELVE_REVERTS:
            error = vesk_server_handle_shelve_reverts(server, connection, request, response);
            break;
        case Vesk_Command_Type::SHELVE: error = vesk_server_handle_shelve(server, connection, request, response); break;
        case Vesk_Command_Type::SHELVE_END:
            error = vesk_server_handle_shelve_end(server, connection, request, response);
            break;
        case Vesk_Command_Type::SHELVE_ABORT:
            error = vesk_server_handle_shelve_abort(server, connection, request, response);
            break;
        case Vesk_Command_Type::UPLOAD_ASSET:
            error = vesk_server_handle_upload_asset(server, connection, request, response);
            break;
        case Vesk_Command_Type::SHELF_REMOVE:
            error = vesk_server_handle_shelf_remove(server, connection, request, response);
            break;
        case Vesk_Command_Type::COMMIT: error = vesk_server_handle_commit(server, connection, request, response); break;

        case Vesk_Command_Type::LOCK_ASSETS:
        case Vesk_Command_Type::UNLOCK_ASSETS:
        case Vesk_Command_Type::ASK_LOCK:
        case Vesk_Command_Type::GIVE_LOCK: {
            // The four lock requests start with the same project and branch ids.
            uint32_t project_id = 0, branch_id = 0;
            switch (request.type) {
            case Vesk_Command_Type::LOCK_ASSETS:
                project_id = request.data.lock_assets.project_id;
                branch_id = request.data.lock_assets.branch_id;
                break;
            case Vesk_Command_Type::UNLOCK_ASSETS:
                project_id = request.data.unlock_assets.project_id;
                branch_id = request.data.unlock_assets.branch_id;
                break;
            case Vesk_Command_Type::ASK_LOCK:
                project_id = request.data.ask_lock.project_id;
                branch_id = request.data.ask_lock.branch_id;
                break;
            default:
                project_id = request.data.give_lock.project_id;
                branch_id = request.data.give_lock.branch_id;
                break;
            }
            Vesk_Project *project = nullptr;
            Vesk_Branch *branch = vesk_server_get_branch(server, project_id, branch_id, &project);
            if (!project) error = Vesk_Command_Error::PROJECT_UNKNOWN_ID;
            else if (!branch) error = Vesk_Command_Error::BRANCH_UNKNOWN_ID;
            else if (request.type == Vesk_Command_Type::LOCK_ASSETS)
                error = vesk_server_handle_lock_assets(server, connection, *branch, request, response, remove_request);
            else if (request.type == Vesk_Command_Type::UNLOCK_ASSETS)
                error = vesk_server_handle_unlock_assets(server, connection, *branch, request, response, remove_request);
            else if (request.type == Vesk_Command_Type::ASK_LOCK)
                error = vesk_server_handle_ask_lock(server, connection, *branch, request, response);
            else
                error = vesk_server_handle_give_lock(server, connection, *branch, request, response);
            break;
        }

        default:
            // Every request type has its case above and the frame reader refuses unknown types;
            // should one still arrive, it is refused, never answered as done.
            conn_log(Vesk_Log_Level::ERROR, connection, "Unknown request type %", command_type_name(request.type));
            error = Vesk_Command_Error::INTERNAL_ERROR;
            break;
        }
    }

    if (error != Vesk_Command_Error::NONE) {
        response.error = error;
        conn_log(Vesk_Log_Level::DEBUG, connection, "[FAIL] %: %", command_type_name(request.type),
                 vesk_command_error_to_string(error));
        if (vesk_server_should_error_disconnect_client(error)) vesk_connection_mark_as_untrusted(connection);
        remove_request = true;  // the client ends a request on any error response
    }
    vesk_connection_push_response(connection, response);

    if (remove_request) {
        conn_log(Vesk_Log_Level::DEBUG, connection, "Finished processing % (%) - time processing: %", request.id,
                 command_type_name(request.type), vesk_time_tprint(vesk_app_clock_now() - request.time_started_processing));
        vesk_command_reset(request);
        queue_pop(connection.requests);
    }
    return exit;
}
