// The command line's client half: the run's client, the work each command queues, the terminal
// login and the per-tick drive of the client (see the header for how a run ends).
#include "cli/Vesk_Cli_Client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/Vesk_App.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Queued_Request.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// The run's logger
// =================================================================================================

// Every line goes to the client's logger (console and the workspace's log file). ERROR lines count
// against the run, except those logged while the connection is still being made or logged into:
// a login that fails is asked again or ends the run for the lost connection anyway.
static void cli_client_logger(std::string_view message, void *data, Vesk_Log_Level level) {
    Vesk_Cli *cli = (Vesk_Cli *)data;
    Vesk_Client *client = cli->client;
    if (!client) return;
    if (level == Vesk_Log_Level::ERROR) {
        const Vesk_Connection *connection = client->connection;
        bool is_logging_in = connection && (connection->state == Vesk_Connection_State::CONNECTING ||
                                            connection->state == Vesk_Connection_State::AUTHENTICATING);
        if (!is_logging_in) cli->errors_logged++;
    }
    logger<VESK_CLIENT_LOG_ENTRIES>(message, &client->logger_data, level);
}

// =================================================================================================
// Making the run's client
// =================================================================================================

static bool cli_current_folder(std::string &folder) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    folder = cwd;
    if (!folder.ends_with('/')) folder.push_back('/');
    return true;
}

bool vesk_cli_find_workspace(std::string_view folder, std::string &workspace_path) {
    return vesk_workspace_find_path(folder, workspace_path);
}

Vesk_Client *vesk_cli_create_client_from_workspace(Vesk_Cli *cli, std::string_view workspace_path,
                                                   bool listen_to_filesystem, bool auto_connect, bool auto_sync,
                                                   Vesk_Cli_Error &error) {
    error = Vesk_Cli_Error::NONE;
    Vesk_Client *client = vesk_client_create_from_workspace(workspace_path, listen_to_filesystem, false,
                                                            Vesk_Logger_Output::CONSOLE, nullptr, auto_connect,
                                                            auto_sync);
    if (!client || !client->workspace) {
        vesk_client_destroy(client);
        error = Vesk_Cli_Error::NO_WORKSPACE;
        return nullptr;
    }
    client->workspace->auto_sync = auto_sync;
    cli->client = client;
    cli->errors_logged = 0;
    vesk_log_set_current_logger({cli_client_logger, cli});
    if (auto_connect && client->connection->state == Vesk_Connection_State::DISCONNECTED)
        error = Vesk_Cli_Error::COULDNT_CONNECT_TO_SERVER;
    return client;
}

// The client of a command that works in an existing workspace: the one around the current folder.
// Nothing is created where there is none.
static Vesk_Client *cli_create_client_for_command(Vesk_Cli *cli, const Vesk_Cli_Work &work, Vesk_Cli_Error &error) {
    std::string folder, workspace_path;
    if (!cli_current_folder(folder) || !vesk_cli_find_workspace(folder, workspace_path)) {
        error = Vesk_Cli_Error::NO_WORKSPACE;
        return nullptr;
    }
    return vesk_cli_create_client_from_workspace(cli, workspace_path, work.listen_to_filesystem, work.auto_connect,
                                                 work.auto_sync, error);
}

// =================================================================================================
// The commands' work
// =================================================================================================

// init: the current folder becomes a workspace (or keeps being one) with the given connection
// settings, and the client connects and logs in.
static Vesk_Cli_Error cli_start_init(Vesk_Cli *cli, const Vesk_Cli_Work &work) {
    std::string folder;
    if (!cli_current_folder(folder)) return Vesk_Cli_Error::NO_WORKSPACE;
    bool was_workspace = vesk_is_workspace(folder);
    if (!was_workspace && work.built_in_server) {
        // The built-in server's folder holds its keys and repository: private like any server folder.
        std::string server_folder = folder + std::string(VESK_BUILT_IN_SERVER_FOLDER);
        if (mkdir(server_folder.c_str(), 0700) != 0 && errno != EEXIST) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to create %", server_folder);
            return Vesk_Cli_Error::NO_WORKSPACE;
        }
    }
    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    Vesk_Client *client = vesk_cli_create_client_from_workspace(cli, folder, work.listen_to_filesystem,
                                                                work.auto_connect, work.auto_sync, error);
    if (!client) return error;
    client->host = std::string(work.host);
    client->port = std::string(work.port);
    client->email = std::string(work.email);
    if (!vesk_workspace_save(client->workspace.get())) return Vesk_Cli_Error::NO_WORKSPACE;
    if (was_workspace)
        vesk_log(Vesk_Log_Level::INFO, "Workspace already existed on %, setting its connection settings to %|%:%",
                 folder, client->email, client->host, client->port);
    else
        vesk_log(Vesk_Log_Level::INFO, "Workspace created on % with connection settings %|%:%", folder,
                 client->email, client->host, client->port);
    vesk_client_connect(client);
    return Vesk_Cli_Error::NONE;
}

// The user a user command describes: id 0, no permissions.
static Vesk_User_Data cli_user_data(const Vesk_Cli_Work &work) {
    Vesk_User_Data user;
    user.role = work.role;
    user.email = std::string(work.email);
    user.username = std::string(work.name);
    return user;
}

Vesk_Cli_Error vesk_cli_client_start(Vesk_Cli *cli, const Vesk_Cli_Work &work) {
    if (cli->client) return Vesk_Cli_Error::NO_CLIENT;  // a run has one client
    if (work.type == Vesk_Cli_Work_Type::INIT) return cli_start_init(cli, work);

    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    Vesk_Client *client = cli_create_client_for_command(cli, work, error);
    if (!client || error != Vesk_Cli_Error::NONE) return error;

    switch (work.type) {
    case Vesk_Cli_Work_Type::INIT: break;
    case Vesk_Cli_Work_Type::SWITCH_BRANCH: vesk_client_queue_switch_branch(client, work.project, work.branch); break;
    case Vesk_Cli_Work_Type::GET: {
        Vesk_Project *project = nullptr;
        Vesk_Branch *branch = vesk_client_get_branch(client, project);
        if (!project || !branch) return Vesk_Cli_Error::NO_WORKSPACE;
        vesk_client_queue_get(client, project->data.id, branch->data.id, work.text);
        break;
    }
    case Vesk_Cli_Work_Type::CHANGES: vesk_client_queue_changes(client, work.ws_cl_id, work.limit); break;
    case Vesk_Cli_Work_Type::COMMIT:
        vesk_client_queue_commit(client, work.ws_cl_id, work.message, !work.keep_locks, 0, Vesk_Time{});
        break;
    case Vesk_Cli_Work_Type::REVERT: vesk_client_queue_revert(client, work.ws_cl_id); break;
    case Vesk_Cli_Work_Type::LIST:
        vesk_client_queue_admin_log_sync(client, false, work.print_mask, work.project, work.cl_id);
        break;
    case Vesk_Cli_Work_Type::USER_ADD: vesk_client_queue_user_add(client, cli_user_data(work)); break;
    case Vesk_Cli_Work_Type::USER_EDIT:
        vesk_client_queue_user_edit(client, work.text, cli_user_data(work), work.change_role);
        break;
    case Vesk_Cli_Work_Type::USER_RESET_PASSWORD: vesk_client_queue_user_reset_password(client, work.users); break;
    case Vesk_Cli_Work_Type::BRANCH_ADD:
        vesk_client_queue_branch_add(client, work.project, work.name, Vesk_Branch_State::ACTIVE, work.cl_id,
                                     work.auto_switch);
        break;
    case Vesk_Cli_Work_Type::TAG_ADD:
        vesk_client_queue_tag_add(client, work.project, work.cl_id, work.name, work.allow_move);
        break;
    case Vesk_Cli_Work_Type::TAG_REMOVE: vesk_client_queue_tag_remove(client, work.project, work.name); break;
    case Vesk_Cli_Work_Type::CL_LIST:
        vesk_client_queue_cl_list(client, work.project, work.cl_id, work.limit, work.git_format, work.output);
        break;
    case Vesk_Cli_Work_Type::PRINT_CL: vesk_client_queue_print_cl(client, work.text, work.use_utc, work.offline); break;
    case Vesk_Cli_Work_Type::PRINT_USER: vesk_client_queue_print_user(client, work.text, work.offline); break;
    case Vesk_Cli_Work_Type::PRINT_ASSET: vesk_client_queue_print_asset(client, work.text, work.offline); break;
    }
    return Vesk_Cli_Error::NONE;
}

// =================================================================================================
// Login
// =================================================================================================

Vesk_Cli_Error vesk_cli_login(Vesk_Cli *cli) {
    Vesk_Client *client = cli->client;
    if (client->login_state == Vesk_Login_State::NONE) {
        Vesk_Login *saved = app ? vesk_app_get_login(app, client->host, client->port, client->email) : nullptr;
        if (saved && saved->token_hash != Vesk_Auth_Hash{}) {
            vesk_client_login(client, "");
            return Vesk_Cli_Error::NONE;
        }
        client->login_state = Vesk_Login_State::INPUT_PASSWORD;
    }
    bool confirm = client->login_state == Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD;
    std::string_view password;
    Vesk_Cli_Error error = vesk_cli_ask_password_talloc(cli, confirm, password);
    if (error == Vesk_Cli_Error::NONE) {
        vesk_client_login(client, password);
        client->login_state = Vesk_Login_State::NONE;
    } else if (!confirm) {
        client->login_state = Vesk_Login_State::NONE;
    }
    // A new password that was mistyped is asked again with its confirmation: it is the one the
    // server will keep.
    return error;
}

// =================================================================================================
// The run's ticks
// =================================================================================================

// The server asked how this user logs in and nothing about the login is on its way. Requests held
// in the backlog wait for the login and do not count.
static bool cli_login_is_due(const Vesk_Client *client) {
    const Vesk_Connection &connection = *client->connection;
    return connection.state == Vesk_Connection_State::AUTHENTICATING && connection.user_id != 0 &&
           connection.requests.count == 0;
}

// The client has nothing left to do for the command.
static bool cli_work_is_done(const Vesk_Client *client) {
    const Vesk_Connection &connection = *client->connection;
    return client->state == Vesk_Client_State::IDLE && client->reconcile_request.type == Vesk_Reconcile_Type::NONE &&
           connection.state != Vesk_Connection_State::CONNECTING &&
           connection.state != Vesk_Connection_State::AUTHENTICATING && connection.requests.count == 0 &&
           client->requests.current_index >= (int64_t)client->requests.entries.size() &&
           client->request_queue.requests.empty() && client->request_queue.requests_waiting_add.empty();
}

bool vesk_cli_client_update(Vesk_Cli *cli, float delta_time, double &update_time) {
    update_time = 0;
    Vesk_Client *client = cli->client;
    if (!client) return true;
    if (cli_login_is_due(client)) {
        Vesk_Cli_Error error = vesk_cli_login(cli);
        if (error != Vesk_Cli_Error::NONE) {
            vesk_cli_print_error(error);
            // Only a user who gave up ends the run; anything else is asked again.
            if (error == Vesk_Cli_Error::PASSWORD_ABORT) {
                if (cli->exit_status == VESK_EXIT_SUCCESS) cli->exit_status = VESK_EXIT_FAILURE;
                return true;
            }
        }
    }
    bool exit = false;
    update_time = vesk_client_update(client, delta_time, exit);
    if (!exit) exit = cli_work_is_done(client);
    if (exit && cli->exit_status == VESK_EXIT_SUCCESS && (client->has_lost_server_work || cli->errors_logged > 0))
        cli->exit_status = VESK_EXIT_FAILURE;
    return exit;
}

void vesk_cli_client_finish(Vesk_Cli *cli) {
    Vesk_Client *client = cli->client;
    if (!client) return;
    // The lines of the client's own shutdown still reach its log, but no longer count.
    vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
    vesk_client_destroy(client);
    cli->client = nullptr;
    vesk_log_set_current_logger({cli_logger, nullptr});
}

void vesk_cli_client_install() {
    Vesk_Cli_Client_Hooks hooks;
    hooks.start = vesk_cli_client_start;
    hooks.update = vesk_cli_client_update;
    hooks.finish = vesk_cli_client_finish;
    vesk_cli_set_client_hooks(hooks);
}
