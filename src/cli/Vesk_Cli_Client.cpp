// The command line's client half: the run's client, init, the terminal login and the per-tick drive
// of the client (see the header for how a run ends).
#include "cli/Vesk_Cli_Client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/Vesk_App.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "cli/Vesk_Cli.h"
#include "cli/Vesk_Run.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Request_Outcome.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Connection.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Scan.h"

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
                                                   const Vesk_Cli_Client_Options &options, Vesk_Cli_Error &error) {
    error = Vesk_Cli_Error::NONE;
    Vesk_Client *client =
        vesk_client_create_from_workspace(&vesk_run->app, workspace_path, options.watch_files, false,
                                          Vesk_Logger_Output::CONSOLE, nullptr, options.connect, options.sync);
    if (!client || !client->workspace) {
        vesk_client_destroy(client);
        error = Vesk_Cli_Error::NO_WORKSPACE;
        return nullptr;
    }
    client->workspace->auto_sync = options.sync;
    if (options.look_once && !client->root_file_watcher) {
        client->reconciles_unwatched = true;
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    }
    cli->client = client;
    cli->needs_login = options.connect;
    // The run's lines go to the client's log: the console and the workspace's log file.
    vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
    // Whatever the run asks of the client, and whatever that asks for in turn, is part of its work.
    vesk_client_follow_all_requests(client);
    if (options.connect && client->connection->state == Vesk_Connection_State::DISCONNECTED)
        error = Vesk_Cli_Error::COULDNT_CONNECT_TO_SERVER;
    return client;
}

Vesk_Client *vesk_cli_open_client(Vesk_Cli *cli, const Vesk_Cli_Client_Options &options, Vesk_Cli_Error &error) {
    if (cli->client) {
        error = Vesk_Cli_Error::NO_CLIENT;  // a run has one client
        return nullptr;
    }
    std::string folder, workspace_path;
    if (!cli_current_folder(folder) || !vesk_cli_find_workspace(folder, workspace_path)) {
        error = Vesk_Cli_Error::NO_WORKSPACE;
        return nullptr;
    }
    Vesk_Client *client = vesk_cli_create_client_from_workspace(cli, workspace_path, options, error);
    return error == Vesk_Cli_Error::NONE ? client : nullptr;
}

// =================================================================================================
// init
// =================================================================================================

Vesk_Cli_Error vesk_cli_init_workspace(Vesk_Cli *cli, const Vesk_Cli_Client_Options &options, std::string_view email,
                                       std::string_view host, std::string_view port, bool built_in_server) {
    if (cli->client) return Vesk_Cli_Error::NO_CLIENT;
    std::string folder;
    if (!cli_current_folder(folder)) return Vesk_Cli_Error::NO_WORKSPACE;
    bool was_workspace = vesk_is_workspace(folder);
    if (!was_workspace && built_in_server) {
        // The built-in server's folder holds its keys and repository: private like any server folder.
        std::string server_folder = folder + std::string(VESK_BUILT_IN_SERVER_FOLDER);
        if (mkdir(server_folder.c_str(), 0700) != 0 && errno != EEXIST) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to create %", server_folder);
            return Vesk_Cli_Error::NO_WORKSPACE;
        }
    }
    Vesk_Cli_Error error = Vesk_Cli_Error::NONE;
    Vesk_Client *client = vesk_cli_create_client_from_workspace(cli, folder, options, error);
    if (!client) return error;
    if (!vesk_client_set_connection_settings(client, host, port, email)) return Vesk_Cli_Error::NO_WORKSPACE;
    if (was_workspace)
        vesk_log(Vesk_Log_Level::INFO, "Workspace already existed on %, setting its connection settings to %|%:%",
                 folder, client->email, client->host, client->port);
    else
        vesk_log(Vesk_Log_Level::INFO, "Workspace created on % with connection settings %|%:%", folder,
                 client->email, client->host, client->port);
    // Its work is the login with the new settings.
    cli->needs_login = true;
    cli->tells_missing_branch = true;
    vesk_client_connect(client);
    return Vesk_Cli_Error::NONE;
}

// =================================================================================================
// Login
// =================================================================================================

Vesk_Cli_Error vesk_cli_login(Vesk_Cli *cli) {
    Vesk_Client *client = cli->client;
    if (client->login_state == Vesk_Login_State::NONE) {
        Vesk_Login *saved = vesk_app_get_login(client->app, client->host, client->port, client->email);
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

// Takes the outcomes of the requests that ended: their rows (reports) are printed, and a failure
// fails the run.
static void cli_collect_outcomes(Vesk_Cli *cli) {
    Vesk_Client *client = cli->client;
    std::vector<uint64_t> ended;
    for (const Vesk_Request_Outcome &outcome : client->request_outcomes.outcomes)
        if (outcome.state == Vesk_Request_Outcome_State::DONE || outcome.state == Vesk_Request_Outcome_State::FAILED)
            ended.push_back(outcome.request_id);
    for (uint64_t request_id : ended) {
        Vesk_Request_Outcome outcome;
        if (!vesk_client_collect_outcome(client, request_id, outcome)) continue;
        for (const std::string &row : outcome.rows) vesk_log_write_console(row);
        if (outcome.state == Vesk_Request_Outcome_State::FAILED) cli->has_failed_request = true;
    }
}

// The client has nothing left to do for the command.
static bool cli_work_is_done(const Vesk_Client *client) {
    const Vesk_Connection &connection = *client->connection;
    return client->state == Vesk_Client_State::IDLE && client->reconcile_request.type == Vesk_Reconcile_Type::NONE &&
           connection.state != Vesk_Connection_State::CONNECTING &&
           connection.state != Vesk_Connection_State::AUTHENTICATING && connection.requests.count == 0 &&
           !vesk_client_has_held_requests(client) &&
           client->request_queue.requests.empty() && client->request_queue.requests_waiting_add.empty();
}

// A workspace is put on a branch by itself only when the server has exactly one project with one
// branch; otherwise the user chooses, and init says how.
static void cli_tell_missing_branch(const Vesk_Client *client) {
    if (!client->workspace || client->workspace->branch_id != 0) return;
    vesk_log(Vesk_Log_Level::WARN,
             "No branch was chosen for this workspace: the server has more than one project or branch. Choose one "
             "with:\n"
             "  % switch-branch -project <project name/id> -branch <branch name/id>\n"
             "(% project-list and % branch-list -project <project name/id> list them)",
             VESK_CLI_EXECUTABLE_NAME, VESK_CLI_EXECUTABLE_NAME, VESK_CLI_EXECUTABLE_NAME);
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
    cli_collect_outcomes(cli);
    if (client->connection->state == Vesk_Connection_State::AUTHENTICATED) cli->was_logged_in = true;
    if (!exit) exit = cli_work_is_done(client);
    // A run that needed the server and never logged in did none of its work.
    bool failed = client->has_lost_server_work || cli->has_failed_request || (cli->needs_login && !cli->was_logged_in);
    if (exit && failed && cli->exit_status == VESK_EXIT_SUCCESS) cli->exit_status = VESK_EXIT_FAILURE;
    if (exit && !failed && cli->tells_missing_branch) cli_tell_missing_branch(client);
    return exit;
}

void vesk_cli_client_finish(Vesk_Cli *cli) {
    Vesk_Client *client = cli->client;
    if (!client) return;
    // The lines of the client's own shutdown still reach its log, but no longer count.
    vesk_log_set_current_logger(vesk_log_make_current_logger(&client->logger_data));
    vesk_client_destroy_for_exit(client);
    cli->client = nullptr;
    vesk_log_set_current_logger({cli_logger, nullptr});
}
