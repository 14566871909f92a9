// The repository server: the server record with its folder, databases, firewall and sessions (one
// per connection, see Vesk_Server_Session.h), start-up and shutdown, the configuration file, the
// tick, the request dispatcher, connection handling with its notifications, and the firewall
// edits. The configuration record itself, with its text for the log, lives in
// store/Vesk_Server_Config.h.
#pragma once

#include "store/Vesk_Server_Config.h"

// =================================================================================================
// The server record
// =================================================================================================
// One per process, made by the application, which keeps it as its mode's record and hands it to
// start-up, the tick and shutdown; never freed. It holds the configuration in force, the server
// folder, the server's logger, the admin log and the firewall, and the lock that keeps a second
// server off the same folder.

#include <string_view>

#include "store/Vesk_Admin_Log.h"
#include "wire/Vesk_Connection.h"
#include "base/Vesk_File_System.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Integrity.h"
#include "wire/Vesk_Network.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "server/Vesk_Server_Session.h"
#include "server/Vesk_Vault.h"

constexpr std::string_view VESK_SERVER_CONFIG_FILE = "vesk_server.cfg";
constexpr std::string_view VESK_SERVER_DEFAULT_PORT = "9000";
constexpr std::string_view VESK_SERVER_CRASH_DUMPS_FOLDER = "crashdumps/";
constexpr std::string_view VESK_SSL_PRIVATE_KEY_FILE = "ssl_private_key.pem";
constexpr std::string_view VESK_SSL_CERTIFICATE_FILE = "ssl_certificate.pem";

struct Vesk_Server {
    App_Version app_version;  // of the running application, given at start-up
    Vesk_Server_Config config;
    int config_file = -1;  // "vesk_server.cfg", opened by start-up; saves need it open
    std::string path;      // the server folder, ending in '/'
    Vesk_Logger_Data<0> logger_data;
    Vesk_Admin_Log admin_log;
    Vesk_Firewall firewall;
    Vesk_User_Db user_db;
    Vesk_Project_Db project_db;
    Vesk_Vault vault;
    Vesk_Socket listen_socket;
    uint64_t last_connection_id = 0;  // ids count up from 1 and are never reused
    std::vector<Vesk_Server_Session *> sessions;  // one per connection, owned; removal moves the last in
    Vesk_Instance_Lock instance_lock;  // held for the life of the process
    bool allow_dv_upgrade = false;     // files of an older data version may be upgraded (-allow_dv_upgrade)
    std::vector<Vesk_Server_Integrity_Check *> integrity_checks;  // owned; at most one per project
    // The seconds a peer has, from its connection, for the TLS handshake and for its login; then it
    // is dropped. Only tests shorten them (see vesk_cli_handle_server).
    int64_t handshake_time_limit_seconds = 20;
    int64_t login_time_limit_seconds = 60;
};

// True when "vesk_server.cfg" exists directly in `path` (a folder path ending in '/').
bool vesk_is_server(std::string_view path);

// Paths inside the server folder, in temporary storage: the project folder (or the branch folder)
// followed by `sub_path`.
std::string_view vesk_server_get_path_talloc(const Vesk_Server &server, uint32_t project_id, std::string_view sub_path);
std::string_view vesk_server_get_path_talloc(const Vesk_Server &server, uint32_t project_id, uint32_t branch_id,
                                             std::string_view sub_path);

// The file's whole text: the data-version header and the "config" property.
std::string vesk_server_config_to_text(const Vesk_Server_Config &config);

// Rewrites "vesk_server.cfg" from `server.config`. False when start-up never opened the file, or
// the save failed (the previous file then stays whole).
bool vesk_server_save_config(Vesk_Server &server);

// The identity of a new server: FNV-1a 64 of "<host>|<folder>|<time>".
uint64_t vesk_server_make_uid(std::string_view host_name, std::string_view path, Vesk_Time time);

// How start-up takes the configuration text it found: CURRENT fills `config` (missing members keep
// what `config` had); every other state is a refusal that start-up has already logged, naming
// `app_version` as the running version.
enum class Vesk_Server_Config_Read : uint8_t { CURRENT = 0, EMPTY = 1, OLDER = 2, NEWER = 3, DAMAGED = 4 };
Vesk_Server_Config_Read vesk_server_read_config(std::string_view path, std::string_view bytes,
                                                Vesk_Server_Config &config, App_Version app_version);

// ---- Start-up and shutdown ----------------------------------------------------------------------

// Whether start-up may load the folder's data files: true when none is of an older data version,
// or when `allow_dv_upgrade` lets the loaders upgrade them. False after an ERROR naming the folder,
// its oldest data version, each older file and the way to upgrade.
bool vesk_server_check_data_versions(const Vesk_Server &server);

// Turns the folder `path` (ending in '/') into the running server `server`, a new record, for the
// application of version `app_version`, and adds the crash hook that lets go of its port and
// configuration file. False when the folder is refused (logged); fatal problems (a second server
// on the folder, the log, the configuration file, the key or certificate, TLS, the port, the admin
// log) end the process with status 1. `port` empty keeps the configured port; `log_level` null
// keeps the configured level.
bool vesk_server_init(Vesk_Server &server, App_Version app_version, std::string_view port, std::string_view path,
                      const Vesk_Log_Level *log_level, bool upgrade_permission);
// Makes whichever of "ssl_private_key.pem" and "ssl_certificate.pem" is missing.
void vesk_server_create_ssl_certificate_if_doesnt_exist(Vesk_Server &server);
// After a refused start-up: removes the crash hook, closes the admin log and the listening socket.
void vesk_server_deinit(Vesk_Server &server);
// The orderly end of a running server (signal or SHUTDOWN): the crash hook is removed, every
// connection, the admin log, the listening socket and the configuration file are closed, then the
// folder lock is released.
void vesk_server_shutdown(Vesk_Server &server);
// The start-up check of the stored contents of one project, or of every project for 0.
void vesk_server_check_integrity(Vesk_Server &server, uint32_t project_id);

// ---- The tick and connections -------------------------------------------------------------------

// One tick of the server: accepts at most one peer, then passes over the connections while any has
// work and the tick's budget lasts. `exit` is set when an accepted SHUTDOWN was handled.
void vesk_server_update(Vesk_Server &server, float delta_time, double &update_time, bool &is_idle, bool &exit);

// Handles the request at the head of the session's connection's queue, pushing its response, and
// pops it when it is finished. True when it was an accepted SHUTDOWN.
bool vesk_server_handle_request(Vesk_Server &server, Vesk_Server_Session &session);

// Project by id (1-based; 0 or past the end: none) and by name (ASCII case-insensitive).
Vesk_Project *vesk_server_get_project(Vesk_Server &server, uint32_t project_id);
Vesk_Project *vesk_server_get_project(Vesk_Server &server, std::string_view project_name);
// The project by id and its branch by id (1-based, not loaded here); branch 0 or past the end gives
// no branch but still the project.
Vesk_Branch *vesk_server_get_branch(Vesk_Server &server, uint32_t project_id, uint32_t branch_id,
                                    Vesk_Project **project);
// The project and branch that shelving and committing work on: both must exist and be neither
// DELETED nor INACTIVE. NONE, or the error that names what is missing or closed.
Vesk_Command_Error vesk_server_get_open_branch(Vesk_Server &server, uint32_t project_id, uint32_t branch_id,
                                               Vesk_Project *&project, Vesk_Branch *&branch);
// The peer's address is the server's own machine (127.0.0.0/8, ::1, or IPv4 loopback in IPv6 form).
bool vesk_server_is_loopback_peer(std::string_view host);

// Rolls back what the session had in progress (shelves, shelf removals, its integrity check),
// abandons its get and syncs, and destroys it with its connection; it has already left the list.
void vesk_server_destroy_session(Vesk_Server &server, Vesk_Server_Session *session);
// Every connection but `client_connection`; with a project (and a branch), only those positioned
// there.
std::vector<Vesk_Connection *> vesk_server_get_other_connections(Vesk_Server &server,
                                                                 const Vesk_Connection &client_connection,
                                                                 uint32_t project_id, uint32_t branch_id);
void vesk_server_handle_notification(Vesk_Server &server, Vesk_Connection &connection, Vesk_Notification &notification);
bool vesk_server_should_error_disconnect_client(Vesk_Command_Error error);
// The user an admin action made for `connection` is recorded under, and that ADMIN_LOG_CHANGED
// names: its user once it has logged in, else 0. A peer that has only named a user (and is banned
// for its failed logins) acts for nobody. The first-user set-up names its new administrator itself.
uint32_t vesk_server_get_acting_user_id(const Vesk_Connection &connection);
void vesk_server_send_admin_log_changed_notification(Vesk_Server &server, const Vesk_Connection &changed_by);
void vesk_server_send_cl_shelved_notification(Vesk_Server &server, const Vesk_Branch &branch, uint32_t cl_id,
                                              const Vesk_Connection &shelved_by);
void vesk_server_send_cl_committed_notification(Vesk_Server &server, const Vesk_Branch &branch, uint32_t cl_id,
                                                const Vesk_Connection &committed_by);

// ---- Firewall edits (Vesk_Server_Firewall.cpp) --------------------------------------------------
// Each change is written to the admin log first; only then are the lists changed, "firewall.db"
// saved and the other connections told.

Vesk_Command_Error vesk_server_add_whitelist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                             std::string_view ip);
Vesk_Command_Error vesk_server_add_blacklist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                             std::string_view ip, Vesk_Blacklist_Reason reason);
Vesk_Command_Error vesk_server_remove_whitelist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                                std::string_view ip);
Vesk_Command_Error vesk_server_remove_blacklist(Vesk_Server &server, const Vesk_Connection &client_connection,
                                                std::string_view ip);
// Counts a failed login from the connection's address; the fifth within 1,200 s of each other bans
// the address for 30 days (while the firewall is enabled).
void vesk_server_register_failed_login(Vesk_Server &server, const Vesk_Connection &client_connection);

// ---- Command handlers -----------------------------------------------------------------------------
// One per command, `vesk_server_handle_<payload member>`, declared here from the command list and
// defined in the file of its subsystem. Each takes the head request of the connection, fills the
// response's payload and returns its error. The dispatcher has already made the checks of the
// command's row (login and token, role, project, branch) and passes what it found.

// What the dispatcher and a handler hand each other besides the request and its response.
struct Vesk_Server_Command_Context {
    Vesk_Server_Session *session = nullptr;  // the connection's session, with its work in progress
    Vesk_Project *project = nullptr;  // the request's project, where the command's row asks for one
    Vesk_Branch *branch = nullptr;    // the request's branch, where the row asks for one
    bool remove_request = true;       // a streamed command clears it while it has more to send
    bool exit = false;                // an accepted SHUTDOWN sets it
};

using Vesk_Server_Command_Handler = Vesk_Command_Error (*)(Vesk_Server &server, Vesk_Connection &connection,
                                                           Vesk_Command_Request &request,
                                                           Vesk_Command_Response &response,
                                                           Vesk_Server_Command_Context &context);

#define VESK_SERVER_HANDLER(TYPE, NUMBER, member, Request, Response, FLAGS)                                    \
    Vesk_Command_Error vesk_server_handle_##member(Vesk_Server &server, Vesk_Connection &connection,          \
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response, \
                                                   Vesk_Server_Command_Context &context);
VESK_COMMAND_LIST(VESK_SERVER_HANDLER)
#undef VESK_SERVER_HANDLER

// ---- What the handlers share with the rest of the server --------------------------------------------

// Vesk_Server_Users.cpp
// Stores a new user (id given here), writes the USER_ADD admin action and tells the others. No
// role rule: the first-user set-up calls it too.
Vesk_Command_Error vesk_server_add_user(Vesk_Server &server, Vesk_Connection &client_connection,
                                        Vesk_User_Data user_data, uint32_t &user_id);
// Replaces the e-mail, name, role and permissions of the user `user_data.id` after the checks on
// that user (a MANAGER edits only NORMAL and MANAGER users; one ADMIN always stays).
Vesk_Command_Error vesk_server_edit_user(Vesk_Server &server, Vesk_Connection &client_connection,
                                         const Vesk_User_Data &user_data);
// Clears password and tokens of each listed user that has credentials; refused ids (unknown, or
// beyond a MANAGER's reach) go to `failed_user_ids`. The requester is a MANAGER or an ADMIN.
Vesk_Command_Error vesk_server_reset_user_passwords(Vesk_Server &server, Vesk_Connection &client_connection,
                                                    const std::vector<uint32_t> &user_ids,
                                                    std::vector<uint32_t> &failed_user_ids);

// Vesk_Server_Projects.cpp
// Makes a project with its folder and its first branch "dev"; also the first-user set-up's.
Vesk_Command_Error vesk_server_create_project(Vesk_Server &server, Vesk_Connection &client_connection,
                                              std::string_view name, uint32_t &project_id);

// Vesk_Server_Shelve.cpp
// Rolls a shelve in progress back: its changelist's state, the content stored so far, the entry.
Vesk_Command_Error vesk_server_shelve_abort(Vesk_Server &server, Vesk_Server_Session &session, uint64_t shelve_id);

// Vesk_Server_Commit.cpp
// Commits revision `revision` of `cl` on `branch` (its own branch, loaded); the caller has checked
// the project, the branch, the owner and the overrides.
Vesk_Command_Error vesk_server_commit(Vesk_Server &server, Vesk_Branch &branch, Vesk_Changelist &cl, uint32_t revision,
                                      Vesk_Connection &connection, Vesk_Commit_Response &response,
                                      uint32_t override_user_id, Vesk_Time override_time);

// Vesk_Server_Shelf_Remove.cpp
// Writes the changelist's next revision without the record's assets, once all ids have arrived.
Vesk_Command_Error vesk_server_shelf_remove(Vesk_Server &server, Vesk_Connection &connection,
                                           Vesk_Shelf_Remove &shelf_remove, Vesk_Shelf_Remove_Response &response);
Vesk_Command_Error vesk_server_shelf_remove_abort(Vesk_Server &server, Vesk_Server_Session &session, uint64_t uid);

// Vesk_Server_Locks.cpp
// Sends the connection the lock list of the branch it is on (nothing for an unknown one).
void vesk_server_send_locks_notification(Vesk_Server &server, Vesk_Connection &connection);
// LOCK_CHANGES with the given locks (or the one lock) to every other connection on the branch.
void vesk_server_send_locks_notifications(Vesk_Server &server, const Vesk_Branch &branch,
                                          const std::vector<Vesk_Lock> &locks, const Vesk_Connection &skip_connection);
void vesk_server_send_lock_notifications(Vesk_Server &server, const Vesk_Branch &branch, const Vesk_Lock &lock,
                                         const Vesk_Connection &skip_connection, bool from_give);

// Vesk_Server_Integrity.cpp (the check records live in the server)
// One slice of a running check: fills the response with the changelists checked in it.
Vesk_Command_Error vesk_server_check_integrity(Vesk_Server &server, Vesk_Server_Integrity_Check &integrity_check,
                                               Vesk_Connection &client_connection,
                                               Vesk_Check_Integrity_Response &check_integrity_response);
// Ends the project's check in progress (there is at most one) and drops its record.
void vesk_server_remove_check_integrity(Vesk_Server &server, uint32_t project_id, Vesk_Connection &connection,
                                        bool was_aborted);
