// The command line's client half: makes the one client of a command-line run for the workspace
// around the current folder, turns each command's checked options into queued work (or, for init,
// into the workspace's connection settings), logs in from the terminal, and drives the client
// tick by tick until its work is done. The dispatcher (app/Vesk_Cli) reaches all of it through the
// client hooks that `vesk_cli_client_install` sets at start-up.
//
// How a run ends, and its exit status:
//   work done, nothing logged at ERROR after the login .................. 0
//   the dispatcher's option error that still lists (commit without -ws_cl) 2
//   an ERROR logged by the work (refused by the server, unknown names) ... 1
//   the connection lost while work still needed the server ............. 1
//   the password prompt aborted ......................................... 1
#pragma once

#include <string>
#include <string_view>

#include "app/Vesk_Cli.h"

struct Vesk_Client;

// Sets the dispatcher's client hooks to the procedures of this file. Called once by the entry point.
void vesk_cli_client_install();

// The workspace that holds `folder` (ending in '/'): the nearest of it and its parents with
// ".vesk/workspace.cfg". False when there is none up to the root.
bool vesk_cli_find_workspace(std::string_view folder, std::string &workspace_path);

// Makes the run's client on the workspace at `workspace_path` and installs its logger as the run's
// logger. `error` is NO_WORKSPACE (null client) when the workspace cannot be opened, and
// COULDNT_CONNECT_TO_SERVER when `auto_connect` is set and the connection could not be started.
Vesk_Client *vesk_cli_create_client_from_workspace(Vesk_Cli *cli, std::string_view workspace_path,
                                                   bool listen_to_filesystem, bool auto_connect, bool auto_sync,
                                                   Vesk_Cli_Error &error);

// The login step, run while the connection waits for a login the server has asked for: the saved
// token when one fits, else the password typed at the terminal (twice when the server asks for a
// new one). An error of the prompt sends nothing; the step runs again on a later tick.
Vesk_Cli_Error vesk_cli_login(Vesk_Cli *cli);

// The hooks themselves.
Vesk_Cli_Error vesk_cli_client_start(Vesk_Cli *cli, const Vesk_Cli_Work &work);
bool vesk_cli_client_update(Vesk_Cli *cli, float delta_time, double &update_time);
// Releases the run's client (its workspace lock, log file and connection) and puts the console
// logger back. Nothing without a client.
void vesk_cli_client_finish(Vesk_Cli *cli);
