// User commands of the server: adding a user (also the first administrator of a new server),
// editing a user's e-mail, name, role and permissions, and resetting passwords. The dispatcher has
// already checked the requester's role against the role asked for; the checks on the user being
// edited or reset are made here.
//
// Every change follows one order: all checks first, then the admin action is written to the admin
// log; only when that worked is the change made in memory, its file saved and the other
// connections told. A refused command changes nothing; a refused admin-log write answers
// INTERNAL_ERROR, like the project and firewall commands. A failed save keeps the change (the admin
// log already holds it) and is answered DISK_SAVE_FAIL.
#include "server/Vesk_Server.h"

#include <span>

#include "base/Vesk_Utils.h"

// ---- Checks on what a peer sends ----------------------------------------------------------------

static bool is_known_role(Vesk_User_Role role) { return (uint8_t)role <= (uint8_t)Vesk_User_Role::INACTIVE; }

static bool is_normal_or_manager(Vesk_User_Role role) {
    return role == Vesk_User_Role::NORMAL || role == Vesk_User_Role::MANAGER;
}

static bool write_action(Vesk_Server &server, const Vesk_Admin_Action &action) {
    return vesk_admin_log_write(server.admin_log, std::span<const Vesk_Admin_Action>(&action, 1));
}

// ---- USER_ADD -----------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_add_user(Vesk_Server &server, Vesk_Connection &client_connection,
                                        Vesk_User_Data user_data, uint32_t &user_id) {
    user_id = 0;
    if (!vesk_user_email_is_acceptable(user_data.email)) return Vesk_Command_Error::USER_INVALID_EMAIL;
    if (!vesk_user_username_is_acceptable(user_data.username)) return Vesk_Command_Error::USER_INVALID_USERNAME;
    if (!is_known_role(user_data.role)) return Vesk_Command_Error::NO_PERMISSION;
    if (vesk_user_db_get_by_email(server.user_db, user_data.email)) return Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS;
    if (!user_data.username.empty() && vesk_user_db_get_by_username(server.user_db, user_data.username))
        return Vesk_Command_Error::USER_USERNAME_ALREADY_EXISTS;

    Vesk_User user;
    user.data = std::move(user_data);
    user.data.id = (uint32_t)server.user_db.users.size() + 1;

    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::USER_ADD);
    action.data.user_add = user.data;
    if (!write_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection, "Failed to add %, couldn't write to admin log",
                            vesk_user_text_tprint(user.data));
        return Vesk_Command_Error::INTERNAL_ERROR;
    }

    uint32_t new_id = user.data.id;
    Vesk_User *stored = vesk_user_db_add(server.user_db, std::move(user));
    if (!stored) return Vesk_Command_Error::INTERNAL_ERROR;
    // The admin log already holds the user, so memory keeps it too; the next save writes it.
    bool saved = vesk_user_db_save(server.user_db, server.path);
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Added %", vesk_user_text_tprint(stored->data));
    user_id = new_id;
    return saved ? Vesk_Command_Error::NONE : Vesk_Command_Error::DISK_SAVE_FAIL;
}

Vesk_Command_Error vesk_server_handle_user_add(Vesk_Server &server, Vesk_Connection &connection,
                                               Vesk_Command_Request &request, Vesk_Command_Response &response,
                                               Vesk_Server_Command_Context &) {
    // A new user's id is the server's to give.
    request.data.user_add.user_data.id = 0;
    uint32_t user_id = 0;
    Vesk_Command_Error error = vesk_server_add_user(server, connection, request.data.user_add.user_data, user_id);
    // Also with DISK_SAVE_FAIL: the user exists by then, and a retry would only find its e-mail taken.
    response.data.user_add.user_id = user_id;
    return error;
}

// ---- USER_EDIT ----------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_edit_user(Vesk_Server &server, Vesk_Connection &client_connection,
                                         const Vesk_User_Data &user_data) {
    const Vesk_User *requester = vesk_user_db_get(server.user_db, client_connection.user_id);
    if (!requester) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_User_Role requester_role = requester->data.role;

    Vesk_User *user = vesk_user_db_get(server.user_db, user_data.id);
    if (!user) return Vesk_Command_Error::USER_UNKNOWN;
    if (requester_role == Vesk_User_Role::MANAGER && !is_normal_or_manager(user->data.role))
        return Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    if (!vesk_user_email_is_acceptable(user_data.email)) return Vesk_Command_Error::USER_INVALID_EMAIL;
    if (!vesk_user_username_is_acceptable(user_data.username)) return Vesk_Command_Error::USER_INVALID_USERNAME;
    if (!is_known_role(user_data.role)) return Vesk_Command_Error::NO_PERMISSION;
    // Its own e-mail in other letters counts as taken: the lookup finds the user itself.
    if (user_data.email != user->data.email && vesk_user_db_get_by_email(server.user_db, user_data.email))
        return Vesk_Command_Error::USER_EMAIL_ALREADY_EXISTS;
    if (!user_data.username.empty() && user_data.username != user->data.username &&
        vesk_user_db_get_by_username(server.user_db, user_data.username))
        return Vesk_Command_Error::USER_USERNAME_ALREADY_EXISTS;
    if (user->data.role == Vesk_User_Role::ADMIN && user_data.role != Vesk_User_Role::ADMIN &&
        vesk_user_db_get_num_active_admins(server.user_db) <= 1)
        return Vesk_Command_Error::USER_REQUIRE_ONE_ADMIN;

    Vesk_User_Data edited = user_data;
    edited.id = user->data.id;
    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::USER_EDIT);
    action.data.user_edit = edited;
    if (!write_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection, "Failed to edit %, couldn't write to admin log",
                            vesk_user_text_tprint(user->data));
        return Vesk_Command_Error::INTERNAL_ERROR;
    }

    std::string before(vesk_user_text_tprint(user->data));
    user->data = std::move(edited);
    bool saved = vesk_user_db_save(server.user_db, server.path);
    // An inactive user keeps no way back in: its logins on every machine end here.
    if (user->data.role == Vesk_User_Role::INACTIVE) {
        Vesk_User_Auth *auth = vesk_vault_get(server.vault, user->data.id);
        if (auth && !auth->tokens.empty()) {
            vesk_vault_drop_tokens(server.vault, user->data.id);
            saved = vesk_vault_save(server.vault, server.path) && saved;
        }
    }
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Edited % to %", before,
                        vesk_user_text_tprint(user->data));
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return saved ? Vesk_Command_Error::NONE : Vesk_Command_Error::DISK_SAVE_FAIL;
}

Vesk_Command_Error vesk_server_handle_user_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                Vesk_Server_Command_Context &) {
    (void)response;
    return vesk_server_edit_user(server, connection, request.data.user_edit.user_data);
}

// ---- USER_RESET_PASSWORD ------------------------------------------------------------------------

Vesk_Command_Error vesk_server_reset_user_passwords(Vesk_Server &server, Vesk_Connection &client_connection,
                                                    const std::vector<uint32_t> &user_ids,
                                                    std::vector<uint32_t> &failed_user_ids) {
    failed_user_ids.clear();
    const Vesk_User *requester = vesk_user_db_get(server.user_db, client_connection.user_id);
    if (!requester) return Vesk_Command_Error::USER_UNKNOWN;
    Vesk_User_Role requester_role = requester->data.role;

    failed_user_ids.reserve(user_ids.size());
    std::vector<uint32_t> to_reset;
    std::vector<Vesk_Admin_Action> actions;
    for (uint32_t id : user_ids) {
        const Vesk_User *user = vesk_user_db_get(server.user_db, id);
        if (!user) {
            failed_user_ids.push_back(id);
            vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                                "Asked to reset password for %, but this user doesn't exist", vesk_user_tag_tprint(id));
            continue;
        }
        if (requester_role == Vesk_User_Role::MANAGER && !is_normal_or_manager(user->data.role)) {
            failed_user_ids.push_back(id);
            vesk_connection_log(Vesk_Log_Level::DEBUG, client_connection,
                                "Asked to reset password for %, but this user has role % and the requester has %",
                                vesk_user_tag_tprint(id), vesk_user_role_tprint(user->data.role),
                                vesk_user_role_tprint(requester_role));
            continue;
        }
        // Never started a login: there is nothing to reset.
        if (!vesk_vault_get(server.vault, id)) continue;
        to_reset.push_back(id);
        Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::USER_RESET_PASSWORD);
        action.data.user_reset_password = id;
        actions.push_back(std::move(action));
    }
    if (to_reset.empty()) return Vesk_Command_Error::NONE;

    if (!vesk_admin_log_write(server.admin_log, actions)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                            "Failed to reset % password(s), couldn't write to admin log", (int64_t)to_reset.size());
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    for (uint32_t id : to_reset) {
        vesk_vault_reset_password(server.vault, id);
        vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Reset password for %", vesk_user_tag_tprint(id));
    }
    bool saved = vesk_vault_save(server.vault, server.path);
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return saved ? Vesk_Command_Error::NONE : Vesk_Command_Error::DISK_SAVE_FAIL;
}

Vesk_Command_Error vesk_server_handle_user_reset_password(Vesk_Server &server, Vesk_Connection &connection,
                                                          Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                          Vesk_Server_Command_Context &) {
    return vesk_server_reset_user_passwords(server, connection, request.data.user_reset_password.user_ids,
                                            response.data.user_reset_password.failed_user_ids);
}
