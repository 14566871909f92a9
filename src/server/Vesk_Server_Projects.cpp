// Project, branch and tag commands on the server: PROJECT_ADD and PROJECT_EDIT (ADMIN only),
// BRANCH_ADD and BRANCH_EDIT, TAG_ADD and TAG_REMOVE (every logged-in user), and the making of a
// project with its first branch that the first-user set-up shares. Every change follows one order:
// the checks, the admin action written to the admin log, then the change in memory, the save of the
// affected file and ADMIN_LOG_CHANGED to the other connections. A refused admin-log write changes
// nothing (a folder made for the new project or branch is taken away again); a failed save keeps
// the change in memory (the admin log already holds it, the next save writes it) and is answered
// DISK_SAVE_FAIL.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "wire/Vesk_Record_Print.h"
#include "server/Vesk_Server.h"

// ---- Shared checks ------------------------------------------------------------------------------

namespace {

// Counted in bytes, not characters: a name made of three-byte UTF-8 characters can have 85 of
// them.
constexpr size_t MAX_NAME_SIZE = 256;

// Names stand on one line of the store's text files and of reports.
bool name_is_storable(std::string_view name) {
    // An empty name passes this test, so the edit handlers check for emptiness themselves.
    if (name.size() > MAX_NAME_SIZE) return false;
    // Each byte is compared as unsigned. Where char is signed, the bytes of a UTF-8 character
    // would otherwise be negative, fall below 0x20 and be refused.
    for (char c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    return true;
}

// This works as long as DELETED is the highest value of the enum; a state added after it would be
// refused here. The same goes for branches below.
bool project_state_is_known(Vesk_Project_State state) { return (uint8_t)state <= (uint8_t)Vesk_Project_State::DELETED; }
bool branch_state_is_known(Vesk_Branch_State state) { return (uint8_t)state <= (uint8_t)Vesk_Branch_State::DELETED; }

// Creates the folder of a new project or branch; `made` tells whether it was not there before,
// so a command refused afterwards can take it away again.
bool make_folder(const std::string &folder, bool &made) {
    struct stat st;
    // This has to be found out before the creation, since afterwards the folder exists either way.
    made = ::stat(folder.c_str(), &st) != 0;
    // The creation also succeeds when a plain file already holds the name.
    return vesk_create_directory_recursive(folder) && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void unmake_folder(const std::string &folder, bool made) {
    // A folder that was there before is left alone. rmdir removes only an empty directory, so
    // files that have appeared in it meanwhile are not lost; parent folders made along the way
    // stay.
    if (made) ::rmdir(folder.c_str());
}

bool write_admin_action(Vesk_Server &server, const Vesk_Admin_Action &action) {
    // The log takes a list of actions, and the span passes this one without copying it.
    return vesk_admin_log_write(server.admin_log, std::span<const Vesk_Admin_Action>(&action, 1));
}

// The first failure of a command is the one answered.
void keep_first_error(Vesk_Command_Error &error, Vesk_Command_Error next) {
    // Later steps still run after a failure, so a second error must not hide the first.
    if (error == Vesk_Command_Error::NONE) error = next;
}

}  // namespace

// ---- Branch creation ----------------------------------------------------------------------------

// Makes branch (number of branches + 1) of the project with its folder, owned by the requester.
// `branch_id` is the new id once the branch exists (also when a save failed afterwards), else 0.
static Vesk_Command_Error vesk_server_create_branch(Vesk_Server &server, Vesk_Connection &client_connection,
                                                   Vesk_Project &project, std::string_view name, uint32_t root_cl_id,
                                                   Vesk_Branch_State state, bool skip_notification,
                                                   uint32_t &branch_id) {
    // Cleared first, so that each early return leaves the caller with "no branch".
    branch_id = 0;
    // An unknown state gets the same answer as a bad name. Whether the name is already taken is
    // not tested here; BRANCH_ADD does that before it calls, and a new project has no other
    // branch.
    if (!name_is_storable(name) || !branch_state_is_known(state)) return Vesk_Command_Error::BRANCH_INVALID_NAME;
    // Zero means a branch without a root. Any other root must be a known changelist whose own
    // branch is known too.
    if (root_cl_id != 0) {
        Vesk_Changelist *root = vesk_project_get_cl(&project, root_cl_id);
        if (!root || !vesk_project_get_branch(&project, root->branch_id))
            return Vesk_Command_Error::BRANCH_UNKNOWN_ROOT_CL_ID;
    }

    // Ids follow from the number of entries, so entries must never be taken out of the list: with
    // three branches the next id is 4, even when one of them is DELETED. Deleting only sets the
    // state, which keeps this true.
    uint32_t new_id = (uint32_t)project.branch_db.branches.size() + 1;
    std::string folder(vesk_project_get_branch_path_talloc(&project, new_id));
    bool made_folder = false;
    // Nothing has been logged or changed yet, so a failure here can simply return.
    if (!make_folder(folder, made_folder)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection, "Failed to create branch folder %", folder);
        return Vesk_Command_Error::BRANCH_CANNOT_CREATE_FOLDER;
    }

    Vesk_Branch branch;
    branch.data.id = new_id;
    branch.data.owner_id = client_connection.user_id;
    branch.data.name = std::string(name);
    branch.data.permissions = 0;
    branch.data.root_cl_id = root_cl_id;
    branch.data.state = state;
    branch.data.color = vesk_branch_get_default_color(new_id);
    // A new branch starts with its head on the root changelist, or on 0 when it has none.
    branch.info.head_cl_id = root_cl_id;
    branch.info.merged_to_cl_id = 0;

    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::BRANCH_ADD);
    action.data.branch_add.project_id = project.data.id;
    action.data.branch_add.branch_data = branch.data;
    // This is the point of no return. Up to here only the folder has to be undone; once the log
    // holds the action, the function goes on even when a save fails.
    if (!write_admin_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                            "Failed to create branch %:%, couldn't write to admin log", project.data.name, name);
        unmake_folder(folder, made_folder);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }

    // From here on the work is done on the project's own entry; changes to the local `branch`
    // would no longer reach it.
    Vesk_Branch *stored = vesk_project_add_branch(&project, branch);
    if (!stored) return Vesk_Command_Error::INTERNAL_ERROR;  // only for id 0, which cannot happen here
    // Set before the saves, so that a requester who is answered DISK_SAVE_FAIL still learns the id
    // of the branch that now exists.
    branch_id = new_id;
    // A branch with a root builds its file table from its parent; a failed build is retried when
    // the branch is next used.
    if (!vesk_branch_init(stored, &project, folder))
        vesk_connection_log(Vesk_Log_Level::WARN, client_connection, "Branch %:% is not loaded yet",
                            project.data.name, name);

    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    // Both saves are tried even when the first fails, so that as much as possible reaches the
    // disk.
    if (!vesk_project_save(&project)) keep_first_error(error, Vesk_Command_Error::DISK_SAVE_FAIL);
    if (!vesk_branch_save(stored, &project, folder)) keep_first_error(error, Vesk_Command_Error::DISK_SAVE_FAIL);

    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Created branch %:%", project.data.name, name);
    // Project creation skips this and sends a single notification for both of its log entries.
    if (!skip_notification) vesk_server_send_admin_log_changed_notification(server, client_connection);
    return error;
}

// ---- Projects -----------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_create_project(Vesk_Server &server, Vesk_Connection &client_connection,
                                              std::string_view name, uint32_t &project_id) {
    project_id = 0;
    // The name is looked up before its form is checked, so a name in use is answered as such.
    if (vesk_server_get_project(server, name)) return Vesk_Command_Error::PROJECT_EXISTING_NAME;
    if (!name_is_storable(name)) return Vesk_Command_Error::PROJECT_INVALID_NAME;

    // As with branches, the id is the number of entries plus one. Projects are likewise deleted by
    // state, so no id is given twice.
    uint32_t new_id = (uint32_t)server.project_db.projects.size() + 1;
    std::string folder(vesk_server_get_path_talloc(server, new_id, ""));
    bool made_folder = false;
    if (!make_folder(folder, made_folder)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection, "Failed to create project folder %", folder);
        return Vesk_Command_Error::PROJECT_CANNOT_CREATE_FOLDER;
    }

    Vesk_Project project;
    project.data.id = new_id;
    project.data.state = Vesk_Project_State::ACTIVE;
    project.data.name = std::string(name);
    project.data.permissions = 0;
    project.path = folder;

    Vesk_Admin_Action action = vesk_admin_action(client_connection.user_id, Vesk_Admin_Action_Type::PROJECT_ADD);
    action.data.project_add = project.data;
    // The same order as for a branch: without the log entry the new folder is removed and the
    // project list stays untouched.
    if (!write_admin_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                            "Failed to create project %, couldn't write to admin log", name);
        unmake_folder(folder, made_folder);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }

    Vesk_Project *stored = vesk_project_db_add(&server.project_db, project);
    if (!stored) return Vesk_Command_Error::INTERNAL_ERROR;  // only for id 0, which cannot happen here
    project_id = new_id;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    // A failed save is only noted. The project already stands in memory and in the admin log, so
    // its first branch is made all the same.
    if (!vesk_project_db_save(&server.project_db, server.path)) keep_first_error(error, Vesk_Command_Error::DISK_SAVE_FAIL);
    vesk_connection_log(Vesk_Log_Level::INFO, client_connection, "Created project %", name);

    uint32_t branch_id = 0;
    // The first branch has no root. The returned id is not used, and the notification is held back
    // for the one sent at the end.
    Vesk_Command_Error branch_error = vesk_server_create_branch(server, client_connection, *stored, "dev", 0,
                                                                Vesk_Branch_State::ACTIVE, true, branch_id);
    // The project is kept even when its branch could not be made, and `project_id` still names it;
    // the caller gets the id together with the branch's error.
    if (branch_error != Vesk_Command_Error::NONE) {
        vesk_connection_log(Vesk_Log_Level::ERROR, client_connection,
                            "Failed to create the default branch for project %, this may be a critical failure", name);
        // The branch's own failure tells the requester more than a save of the project list.
        error = branch_error;
    }
    // One notification covers both PROJECT_ADD and BRANCH_ADD, and it is sent after a failure as
    // well, since the log has changed in any case.
    vesk_server_send_admin_log_changed_notification(server, client_connection);
    return error;
}

Vesk_Command_Error vesk_server_handle_project_add(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                  Vesk_Server_Command_Context &) {
    uint32_t project_id = 0;
    Vesk_Command_Error error = vesk_server_create_project(server, connection, request.data.project_add.name, project_id);
    // Filled in whatever the result: after a failed save or a failed first branch the project
    // exists and its id is not 0.
    response.data.project_add.project_id = project_id;
    response.data.project_add.project_db_version = 0;
    return error;
}

Vesk_Command_Error vesk_server_handle_project_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                   Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                   Vesk_Server_Command_Context &) {
    (void)response;
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    const Vesk_Project_Data &asked = request.data.project_edit.project;
    Vesk_Project *project = vesk_project_db_get(&server.project_db, asked.id);
    if (!project) return Vesk_Command_Error::PROJECT_UNKNOWN_ID;
    // A state outside the known range is answered like an unusable name.
    if (asked.name.empty() || !name_is_storable(asked.name) || !project_state_is_known(asked.state))
        return Vesk_Command_Error::PROJECT_INVALID_NAME;

    // The edit is worked out on a copy: nothing changes before the admin log has it.
    Vesk_Project_Data edited = project->data;
    // The lookup is made only for a changed name; otherwise it would find the project itself and
    // refuse every edit that keeps the name.
    if (asked.name != edited.name) {
        if (vesk_project_db_get(&server.project_db, std::string_view(asked.name)))
            return Vesk_Command_Error::PROJECT_EXISTING_NAME;
        edited.name = asked.name;
    }
    // DELETED is final.
    if (asked.state != edited.state && edited.state != Vesk_Project_State::DELETED) edited.state = asked.state;
    // Asking for ACTIVE on a DELETED project is not refused: the state is quietly kept, and if
    // nothing else differs the edit ends here with success and no log entry. A new name sent along
    // with it is still applied.
    if (edited == project->data) {
        vesk_connection_log(Vesk_Log_Level::WARN, connection, "% edit generated no changes, ignoring", project->data.name);
        return Vesk_Command_Error::NONE;
    }

    Vesk_Admin_Action action = vesk_admin_action(connection.user_id, Vesk_Admin_Action_Type::PROJECT_EDIT);
    // The log receives the complete data as it will be after the edit, not just the fields that
    // differ.
    action.data.project_edit = edited;
    if (!write_admin_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Failed to edit project %, couldn't write to admin log",
                            project->data.name);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // Name and state are the only fields that `edited` can differ in. A further editable field has
    // to be carried over here too, or the log would hold a change that memory does not.
    project->data.name = edited.name;
    vesk_project_set_state(project, edited.state);

    if (!vesk_project_db_save(&server.project_db, server.path)) error = Vesk_Command_Error::DISK_SAVE_FAIL;
    // The others are told even after a failed save, because the admin log has already grown.
    vesk_server_send_admin_log_changed_notification(server, connection);
    vesk_connection_log(Vesk_Log_Level::INFO, connection, "% edited: %", vesk_project_id_tprint(project->data.id),
                        vesk_struct_tprint(project->data));
    return error;
}

// ---- Branches -----------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_branch_add(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                 Vesk_Server_Command_Context &context) {
    const Vesk_Branch_Add_Request &add = request.data.branch_add;
    Vesk_Project &project = *context.project;
    // Duplicate names are caught here, as vesk_server_create_branch does not look for them.
    if (vesk_project_get_branch(&project, std::string_view(add.name))) return Vesk_Command_Error::BRANCH_EXISTING_NAME;
    uint32_t branch_id = 0;
    Vesk_Command_Error error =
        vesk_server_create_branch(server, connection, project, add.name, add.root_cl_id, add.state, false, branch_id);
    // The id is also passed on when a save failed; it is 0 only when no branch was made.
    response.data.branch_add.branch_id = branch_id;
    return error;
}

Vesk_Command_Error vesk_server_handle_branch_edit(Vesk_Server &server, Vesk_Connection &connection,
                                                  Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                  Vesk_Server_Command_Context &context) {
    (void)response;
    const Vesk_Branch_Edit_Request &asked = request.data.branch_edit;
    Vesk_Project *project = context.project;
    Vesk_Branch *branch = context.branch;
    // Unlike a project edit, which keeps the state and goes on, an attempt to bring a branch back
    // is refused as a whole. A DELETED branch can still be renamed or recoloured if the request
    // keeps it DELETED.
    if (branch->data.state == Vesk_Branch_State::DELETED && asked.branch_state != Vesk_Branch_State::DELETED)
        return Vesk_Command_Error::BRANCH_CANNOT_BE_UNDELETED;
    if (asked.branch_name.empty() || !name_is_storable(asked.branch_name) || !branch_state_is_known(asked.branch_state))
        return Vesk_Command_Error::BRANCH_INVALID_NAME;

    // As for projects, the edit is worked out on a copy, so that a refused log write leaves the
    // branch as it was.
    Vesk_Branch_Data edited = branch->data;
    if (asked.branch_name != edited.name) {
        // Only a changed name is looked up, since the branch would otherwise clash with itself.
        if (vesk_project_get_branch(project, std::string_view(asked.branch_name)))
            return Vesk_Command_Error::BRANCH_EXISTING_NAME;
        edited.name = asked.branch_name;
    }
    edited.state = asked.branch_state;
    edited.color = asked.branch_color;
    // An edit that changes nothing succeeds without a log entry, a save or a notification.
    if (edited == branch->data) return Vesk_Command_Error::NONE;

    Vesk_Admin_Action action = vesk_admin_action(connection.user_id, Vesk_Admin_Action_Type::BRANCH_EDIT);
    action.data.branch_edit.project_id = project->data.id;
    action.data.branch_edit.branch_data = edited;
    if (!write_admin_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Failed to edit branch %:%, couldn't write to admin log",
                            project->data.name, branch->data.name);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // These three fields are exactly those set on the copy above, and the two places must stay in
    // step.
    branch->data.name = edited.name;
    vesk_branch_set_state(branch, edited.state);
    branch->data.color = edited.color;

    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    if (!vesk_project_save_branch_db(project)) error = Vesk_Command_Error::DISK_SAVE_FAIL;
    vesk_server_send_admin_log_changed_notification(server, connection);
    return error;
}

// ---- Tags ---------------------------------------------------------------------------------------

Vesk_Command_Error vesk_server_handle_tag_add(Vesk_Server &server, Vesk_Connection &connection,
                                              Vesk_Command_Request &request, Vesk_Command_Response &response,
                                              Vesk_Server_Command_Context &context) {
    const Vesk_Tag_Add_Request &asked = request.data.tag_add;
    Vesk_Tag_Add_Response &answer = response.data.tag_add;
    Vesk_Project *project = context.project;
    Vesk_Changelist *cl = vesk_project_get_cl(project, asked.cl_id);
    if (!cl) return Vesk_Command_Error::CHANGELIST_UNKNOWN_ID;
    // Only a committed changelist can carry a tag.
    if (cl->state != Vesk_Changelist_State::COMMITTED) return Vesk_Command_Error::CHANGELIST_NOT_COMMITTED;
    // The length limit is tested apart from the validity check and is the same one that project
    // and branch names have.
    if (asked.tag_name.size() > MAX_NAME_SIZE || !vesk_tag_name_is_valid(asked.tag_name))
        return Vesk_Command_Error::TAG_INVALID_NAME;

    uint32_t cl_id_lost_tag = 0;
    // Zero means that no changelist of the project has the tag. A tag name belongs to one
    // changelist at a time, which the rest of this handler keeps up.
    uint32_t has_tag = vesk_project_get_cl_with_tag(project, asked.tag_name);
    // Repeating a finished TAG_ADD succeeds without a new log entry, whatever `allow_move` says.
    if (has_tag == asked.cl_id) {
        answer.cl_id_has_tag = asked.cl_id;
        answer.cl_id_lost_tag = 0;
        return Vesk_Command_Error::NONE;
    }
    // Suppose the tag is on changelist 12 and is asked for 15. Without `allow_move` the answer is
    // TAG_EXISTING_NAME; with it, 12 becomes the changelist that loses the tag and 15 the one that
    // has it.
    if (has_tag != 0) {
        if (!asked.allow_move) return Vesk_Command_Error::TAG_EXISTING_NAME;
        cl_id_lost_tag = has_tag;
    }

    // A move is logged as one action naming both changelists, so it needs no separate TAG_REMOVE
    // entry.
    Vesk_Admin_Action action = vesk_admin_action(connection.user_id, Vesk_Admin_Action_Type::TAG_ADD);
    action.data.tag_add.project_id = project->data.id;
    action.data.tag_add.tag_name = asked.tag_name;
    action.data.tag_add.cl_id_has_tag = asked.cl_id;
    action.data.tag_add.cl_id_lost_tag = cl_id_lost_tag;
    if (!write_admin_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Failed to add tag % to %, couldn't write to admin log",
                            asked.tag_name, vesk_cl_id_tprint(asked.cl_id));
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // The old tag goes first, so that the name never stands on two changelists.
    if (cl_id_lost_tag != 0) vesk_project_remove_tag(project, asked.tag_name);
    vesk_project_add_tag(project, asked.cl_id, asked.tag_name);
    // The answer is filled in before the save and describes the tags in memory, which stay changed
    // even when the save fails.
    answer.cl_id_has_tag = asked.cl_id;
    answer.cl_id_lost_tag = cl_id_lost_tag;

    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    if (!vesk_project_save_tag_db(project)) error = Vesk_Command_Error::DISK_SAVE_FAIL;
    vesk_server_send_admin_log_changed_notification(server, connection);
    return error;
}

Vesk_Command_Error vesk_server_handle_tag_remove(Vesk_Server &server, Vesk_Connection &connection,
                                                 Vesk_Command_Request &request, Vesk_Command_Response &response,
                                                 Vesk_Server_Command_Context &context) {
    const Vesk_Tag_Remove_Request &asked = request.data.tag_remove;
    Vesk_Project *project = context.project;
    // The tag must be found before anything is logged, or the admin log would record a removal
    // that never happened.
    if (vesk_project_get_cl_with_tag(project, asked.tag_name) == 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Cannot remove tag % from cl in project id %, the tag unknown", asked.tag_name,
                 asked.project_id);
        // The known tags are gathered into one comma-separated line and written straight to
        // standard output, not to the log. The flush makes the line appear at once even when the
        // output is buffered.
        std::string names;
        for (const Vesk_Tag &tag : project->tag_db.tags) {
            if (!names.empty()) names += ", ";
            names += tag.name;
        }
        std::string line = vesk_print("tags: %\n", names);
        fwrite(line.data(), 1, line.size(), stdout);
        fflush(stdout);
        return Vesk_Command_Error::TAG_UNKNOWN_NAME;
    }

    Vesk_Admin_Action action = vesk_admin_action(connection.user_id, Vesk_Admin_Action_Type::TAG_REMOVE);
    action.data.tag_remove.project_id = project->data.id;
    action.data.tag_remove.tag_name = asked.tag_name;
    if (!write_admin_action(server, action)) {
        vesk_connection_log(Vesk_Log_Level::ERROR, connection, "Failed to remove tag %, couldn't write to admin log",
                            asked.tag_name);
        return Vesk_Command_Error::INTERNAL_ERROR;
    }
    // The removal runs only after the log write has succeeded, and its result tells the requester
    // which changelist lost the tag.
    response.data.tag_remove.cl_id_lost_tag = vesk_project_remove_tag(project, asked.tag_name);

    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    // A failed save does not bring the tag back; the next successful save of the tags writes the
    // removal.
    if (!vesk_project_save_tag_db(project)) error = Vesk_Command_Error::DISK_SAVE_FAIL;
    vesk_server_send_admin_log_changed_notification(server, connection);
    return error;
}
