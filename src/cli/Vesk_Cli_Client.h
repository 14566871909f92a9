// The command line's client half: opens the one client of a command-line run on the workspace
// around the current folder (or, for init, makes that folder a workspace), logs in from the
// terminal, and drives the client tick by tick until the work the command queued is done.
//
// The run follows every request its client makes; each tick it collects the outcomes that ended,
// prints the rows of reports and notes failures. How a run ends, and its exit status:
//   every request of the run done ....................................... 0
//   the dispatcher's option error that still lists (commit without -ws_cl) 2
//   a request failed (refused by the server, unknown names, a failed get)  1
//   the connection lost while work still needed the server ............. 1
//   the server silent for the run's time limit (30 s) while the run waited
//   for it: the connection, the handshake, the login or an answer ....... 1
//   the password prompt aborted ......................................... 1
// An init that leaves the workspace on no branch (the server has several) ends by saying how to
// choose one.
#pragma once

#include <string>
#include <string_view>

#include "cli/Vesk_Cli.h"

struct Vesk_Client;

// The workspace that holds `folder` (ending in '/'): the nearest of it and its parents with
// ".vesk/workspace.cfg". False when there is none up to the root.
bool vesk_cli_find_workspace(std::string_view folder, std::string &workspace_path);

// Makes the run's client on the workspace at `workspace_path` and installs its logger as the run's
// logger. `error` is NO_WORKSPACE (null client) when the workspace cannot be opened, and
// COULDNT_CONNECT_TO_SERVER when the options ask to connect and the connection could not be started.
Vesk_Client *vesk_cli_create_client_from_workspace(Vesk_Cli *cli, std::string_view workspace_path,
                                                   const Vesk_Cli_Client_Options &options, Vesk_Cli_Error &error);

// The run's client for a command that works in an existing workspace: the one around the current
// folder (nothing is created where there is none). Null, with the error that ends the command, when
// it cannot be opened or (asked to connect) cannot connect; a run has one client.
Vesk_Client *vesk_cli_open_client(Vesk_Cli *cli, const Vesk_Cli_Client_Options &options, Vesk_Cli_Error &error);

// init: the current folder becomes a workspace (or keeps being one) with the given connection
// settings (a private ".vesk_server/" folder first when it is to have a built-in server), and the
// client connects and logs in.
Vesk_Cli_Error vesk_cli_init_workspace(Vesk_Cli *cli, const Vesk_Cli_Client_Options &options, std::string_view email,
                                       std::string_view host, std::string_view port, bool built_in_server);

// The login step, run while the connection waits for a login the server has asked for: the saved
// token when one fits, else the password typed at the terminal (twice when the server asks for a
// new one). An error of the prompt sends nothing; the step runs again on a later tick.
Vesk_Cli_Error vesk_cli_login(Vesk_Cli *cli);

// One tick of the run's client; true when the run is over (its status then in `exit_status`).
bool vesk_cli_client_update(Vesk_Cli *cli, float delta_time, double &update_time);
// Releases the run's client (its workspace lock, log file and connection) and puts the console
// logger back. Nothing without a client.
void vesk_cli_client_finish(Vesk_Cli *cli);
