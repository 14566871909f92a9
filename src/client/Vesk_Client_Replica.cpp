// The administration replica: loading it from the workspace's data folder (damaged files moved
// aside and brought back from the server), the checks every admin action passes before it is
// applied, and the replay of admin actions into users, projects, branches, tags and the firewall
// with the saves they call for.
#include <filesystem>
#include <map>

#include "Debug_Helper.h"
#include "Dv_Types.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "store/Vesk_Admin_Log.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Firewall.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Record_Print.h"

// =================================================================================================
// Checks
// =================================================================================================

bool vesk_client_text_is_storable(std::string_view text, int64_t max_bytes) {
    if ((int64_t)text.size() > max_bytes) return false;
    for (char c : text)
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    return true;
}

namespace {

bool name_is_storable(std::string_view name) { return vesk_client_text_is_storable(name, VESK_CLIENT_NAME_MAX_BYTES); }
bool ip_is_storable(std::string_view ip) { return vesk_client_text_is_storable(ip, VESK_CLIENT_IP_MAX_BYTES); }

bool user_data_is_sound(const Vesk_User_Data &user) {
    return (uint8_t)user.role <= (uint8_t)Vesk_User_Role::INACTIVE && name_is_storable(user.email) &&
           name_is_storable(user.username);
}

bool project_data_is_sound(const Vesk_Project_Data &project) {
    return (uint8_t)project.state <= (uint8_t)Vesk_Project_State::DELETED && name_is_storable(project.name);
}

bool branch_data_is_sound(const Vesk_Branch_Data &branch) {
    return branch.id != 0 && (uint8_t)branch.state <= (uint8_t)Vesk_Branch_State::DELETED &&
           name_is_storable(branch.name);
}

// What makes an action unusable before it touches the replica; empty when it may be applied. Ids
// are checked against the replica as the actions before it in the batch left it: the lists are
// dense, so a new id is exactly one past the end.
std::string_view admin_action_fault(Vesk_Client *client, const Vesk_Admin_Action &action) {
    using T = Vesk_Admin_Action_Type;
    const Vesk_Admin_Action_Data &d = action.data;
    switch (action.type) {
    case T::USER_ADD:
        if (d.user_add.id == 0 || d.user_add.id > client->user_db.users.size() + 1) return "user id out of range";
        return user_data_is_sound(d.user_add) ? "" : "bad user record";
    case T::USER_EDIT: return user_data_is_sound(d.user_edit) ? "" : "bad user record";
    case T::USER_RESET_PASSWORD:
    case T::CL_EDITED: return "";
    case T::PROJECT_ADD:
        if (d.project_add.id == 0 || d.project_add.id > client->project_db.projects.size() + 1)
            return "project id out of range";
        return project_data_is_sound(d.project_add) ? "" : "bad project record";
    case T::PROJECT_EDIT: return project_data_is_sound(d.project_edit) ? "" : "bad project record";
    case T::BRANCH_ADD: {
        Vesk_Project *project = vesk_client_get_project(client, d.branch_add.project_id);
        if (!project) return "branch of an unknown project";
        if (d.branch_add.branch_data.id > project->branch_db.branches.size() + 1) return "branch id out of range";
        return branch_data_is_sound(d.branch_add.branch_data) ? "" : "bad branch record";
    }
    case T::BRANCH_EDIT: {
        Vesk_Project *project = nullptr;
        if (!vesk_client_get_branch(client, d.branch_edit.project_id, d.branch_edit.branch_data.id, project))
            return "edit of an unknown branch";
        return branch_data_is_sound(d.branch_edit.branch_data) ? "" : "bad branch record";
    }
    case T::TAG_ADD: return vesk_tag_name_is_valid(d.tag_add.tag_name) && name_is_storable(d.tag_add.tag_name) ? "" : "bad tag name";
    case T::TAG_REMOVE: return name_is_storable(d.tag_remove.tag_name) ? "" : "bad tag name";
    case T::WHITELIST_ADD: return ip_is_storable(d.whitelist_add.ip) ? "" : "bad address";
    case T::WHITELIST_REMOVE: return ip_is_storable(d.whitelist_remove.ip) ? "" : "bad address";
    case T::BLACKLIST_ADD:
        if ((uint8_t)d.blacklist_add.reason > (uint8_t)Vesk_Blacklist_Reason::LOGIN_FAILED) return "unknown ban reason";
        return ip_is_storable(d.blacklist_add.ip) ? "" : "bad address";
    case T::BLACKLIST_REMOVE: return ip_is_storable(d.blacklist_remove.ip) ? "" : "bad address";
    }
    return "unknown action type";
}

// =================================================================================================
// Replay
// =================================================================================================

// What one replay must write, each file at most once.
struct Replay_Saves {
    bool firewall = false;
    bool user_db = false;
    bool project_db = false;
    std::map<uint32_t, uint64_t> projects;  // project id -> Vesk_Project_Save_Mask, ascending
};

void apply_user_add(Vesk_Client *client, const Vesk_User_Data &user_data, Replay_Saves &saves) {
    if (vesk_user_db_get(client->user_db, user_data.id)) {
        vesk_client_log(Vesk_Log_Level::WARN, client,
                        "Received admin log action to add user, however this user already exists in our db, ignoring: %",
                        vesk_user_text_tprint(user_data));
        return;
    }
    vesk_user_db_add(client->user_db, Vesk_User{user_data});
    saves.user_db = true;
}

void apply_user_edit(Vesk_Client *client, const Vesk_User_Data &user_data, Replay_Saves &saves) {
    Vesk_User *user = vesk_user_db_get(client->user_db, user_data.id);
    if (!user) {
        vesk_client_log_fail(client,
                             "Received admin log action to edit user, however this user doesn't exists in our db, ignoring: %",
                             vesk_user_text_tprint(user_data));
        return;
    }
    if (user->data.email != user_data.email) user->data.email = user_data.email;
    if (user->data.username != user_data.username) user->data.username = user_data.username;
    user->data.role = user_data.role;
    // The server stores the permissions the edit carries; the replica keeps the same record.
    user->data.permissions = user_data.permissions;
    saves.user_db = true;
}

void apply_project_add(Vesk_Client *client, const Vesk_Project_Data &data, Replay_Saves &saves) {
    Vesk_Project project;
    project.data = data;
    project.path = std::string(vesk_client_get_path_talloc(client, data.id));
    if (!vesk_create_directory_recursive(project.path))
        vesk_client_fail_current(client, "Failed to create directory %", project.path);
    vesk_project_db_add(&client->project_db, project);
    saves.project_db = true;
}

void apply_project_edit(Vesk_Client *client, const Vesk_Project_Data &data, Replay_Saves &saves) {
    Vesk_Project *project = vesk_client_get_project(client, data.id);
    if (!project) {
        vesk_client_log_fail(client,
                             "Received admin log action to edit project, however this project doesn't exist in our db, "
                             "ignoring: %",
                             vesk_struct_tprint(data));
        return;
    }
    project->data.id = data.id;
    project->data.state = data.state;
    if (project->data.name != data.name) project->data.name = data.name;
    project->data.permissions = data.permissions;
    saves.project_db = true;
}

void apply_branch_add(Vesk_Client *client, const Vesk_Project_Branch_Data &add, Replay_Saves &saves) {
    Vesk_Project *project = vesk_client_get_project(client, add.project_id);
    Vesk_Branch branch;
    branch.data = add.branch_data;
    branch.info.head_cl_id = add.branch_data.root_cl_id;
    // An existing slot (a replay over a kept project) takes the data and keeps its heads.
    Vesk_Branch *stored = vesk_project_add_branch(project, branch);
    saves.projects[project->data.id] |= VESK_PROJECT_SAVE_BRANCH_DB;
    std::string folder(vesk_client_get_path_talloc(client, project->data.id, stored->data.id));
    vesk_branch_save(stored, project, folder);
}

void apply_branch_edit(Vesk_Client *client, const Vesk_Project_Branch_Data &edit, Replay_Saves &saves) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_get_branch(client, edit.project_id, edit.branch_data.id, project);
    const Vesk_Branch_Data &data = edit.branch_data;
    branch->data.owner_id = data.owner_id;
    if (branch->data.name != data.name) branch->data.name = data.name;
    branch->data.permissions = data.permissions;
    branch->data.root_cl_id = data.root_cl_id;
    branch->data.state = data.state;
    branch->data.color = data.color;
    saves.projects[project->data.id] |= VESK_PROJECT_SAVE_BRANCH_DB;
}

void apply_tag_add(Vesk_Client *client, const Vesk_Project_Add_Tag &add, Replay_Saves &saves) {
    Vesk_Project *project = vesk_client_get_project(client, add.project_id);
    if (!project) {
        vesk_client_fail_current(client,
                                 "Received an admin action to add tag % to a changelist on project id %, but this project doesn't "
                                 "exist. This should never happen!",
                                 add.tag_name, add.project_id);
        return;
    }
    // The tag moved away from that changelist.
    if (add.cl_id_lost_tag != 0) vesk_project_remove_tag(project, add.tag_name);
    vesk_project_add_tag(project, add.cl_id_has_tag, add.tag_name);
    saves.projects[project->data.id] |= VESK_PROJECT_SAVE_TAG_DB;
}

void apply_tag_remove(Vesk_Client *client, const Vesk_Project_Remove_Tag &remove, Replay_Saves &saves) {
    Vesk_Project *project = vesk_client_get_project(client, remove.project_id);
    if (!project) {
        vesk_client_fail_current(client,
                                 "Received an admin action to remove tag % from a changelist on project id %, but this project "
                                 "doesn't exist. This should never happen!",
                                 remove.tag_name, remove.project_id);
        return;
    }
    vesk_project_remove_tag(project, remove.tag_name);
    saves.projects[project->data.id] |= VESK_PROJECT_SAVE_TAG_DB;
}

void apply_action(Vesk_Client *client, const Vesk_Admin_Action &action, Replay_Saves &saves, Vesk_Time now) {
    using T = Vesk_Admin_Action_Type;
    const Vesk_Admin_Action_Data &d = action.data;
    switch (action.type) {
    case T::USER_ADD: apply_user_add(client, d.user_add, saves); break;
    case T::USER_EDIT: apply_user_edit(client, d.user_edit, saves); break;
    case T::USER_RESET_PASSWORD:
    case T::CL_EDITED: break;
    case T::PROJECT_ADD: apply_project_add(client, d.project_add, saves); break;
    case T::PROJECT_EDIT: apply_project_edit(client, d.project_edit, saves); break;
    case T::BRANCH_ADD: apply_branch_add(client, d.branch_add, saves); break;
    case T::BRANCH_EDIT: apply_branch_edit(client, d.branch_edit, saves); break;
    case T::TAG_ADD: apply_tag_add(client, d.tag_add, saves); break;
    case T::TAG_REMOVE: apply_tag_remove(client, d.tag_remove, saves); break;
    case T::WHITELIST_ADD:
    case T::WHITELIST_REMOVE:
    case T::BLACKLIST_ADD:
    case T::BLACKLIST_REMOVE:
        // The server's own rule: a ban that has already ended is not kept.
        vesk_firewall_apply_action(client->firewall, action, now);
        saves.firewall = true;
        break;
    }
}

void write_replay_saves(Vesk_Client *client, const Replay_Saves &saves) {
    std::string folder(vesk_client_get_path_talloc(client, ""));
    if (saves.firewall) vesk_firewall_save(client->firewall, folder + std::string(VESK_FIREWALL_FILE_NAME));
    if (saves.user_db) vesk_user_db_save(client->user_db, folder);
    if (saves.project_db) vesk_project_db_save(&client->project_db, folder);
    for (const auto &[project_id, mask] : saves.projects) {
        Vesk_Project *project = vesk_client_get_project(client, project_id);
        if (!project) continue;
        if (mask & VESK_PROJECT_SAVE_BRANCH_DB) vesk_project_save_branch_db(project);
        if (mask & VESK_PROJECT_SAVE_TAG_DB) vesk_project_save_tag_db(project);
    }
}

// Applies the actions up to the first unusable one and saves; the number applied. The firewall is
// marked as built from `log_count` actions and those applied.
int64_t replay(Vesk_Client *client, std::span<const Vesk_Admin_Action> actions, int64_t log_count) {
    Replay_Saves saves;
    Vesk_Time now = vesk_time_get_real_time();
    int64_t applied = 0;
    for (const Vesk_Admin_Action &action : actions) {
        std::string_view fault = admin_action_fault(client, action);
        if (!fault.empty()) {
            vesk_client_log_fail(client, "Refused admin log action % (%): %", applied,
                                 fault, vesk_struct_tprint(action));
            break;
        }
        apply_action(client, action, saves, now);
        applied++;
    }
    client->firewall.built_from_admin_log_index_count = log_count + applied;
    write_replay_saves(client, saves);
    return applied;
}

}  // namespace

int64_t vesk_client_process_admin_actions(Vesk_Client *client, std::span<const Vesk_Admin_Action> actions) {
    // The firewall reflects the log as it will be once the caller has appended what was applied.
    return replay(client, actions, vesk_admin_log_get_count(client->admin_log));
}

Vesk_Changelist *vesk_client_get_cl(Vesk_Project *project, uint32_t cl_id) {
    if (cl_id == 0) return nullptr;
    auto loaded = project->cls_loaded.find(cl_id);
    if (loaded != project->cls_loaded.end()) return &loaded->second;
    if (cl_id <= project->cl_db.cl_entries.size()) return vesk_project_get_cl(project, cl_id);
    Vesk_Changelist cl;
    if (!vesk_project_load_cl(project, cl_id, cl)) return nullptr;
    return vesk_project_add_cl(project, cl);
}

// =================================================================================================
// Loading and repairing
// =================================================================================================

namespace {

bool file_exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Forgets everything the project learnt from its syncs, so the next PROJECT_SYNC brings it all
// again: asset paths, changelist entries and records, branch heads and histories. The files on
// disk are rewritten by that sync; the histories ("asset.db" of every branch folder) are removed,
// as they are built from the changelists and would otherwise be ahead of the emptied registry.
void reset_project_sync(Vesk_Project *project) {
    vesk_project_reset_asset_paths(project);
    for (auto &[id, cl] : project->cls_loaded) vesk_cl_free(&cl);
    project->cls_loaded.clear();
    std::shared_ptr<Vesk_Manifest_Cache> manifests = project->cl_db.manifests;
    project->cl_db = Vesk_Changelist_Db{};
    project->cl_db.manifests = manifests;
    for (Vesk_Branch &branch : project->branch_db.branches) {
        vesk_branch_deinit(&branch);
        branch.load_state = Vesk_Branch_Load_State::NOT_LOADED;
        branch.info = Vesk_Branch_Info{branch.data.root_cl_id, 0};
    }
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(project->path, ec)) {
        std::string name = entry.path().filename().string();
        bool is_branch_folder = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        std::error_code remove_ec;
        if (is_branch_folder) std::filesystem::remove(entry.path() / "asset.db", remove_ec);
    }
}

std::string_view file_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Files whose loss only a sync from the start makes good: the registry and its changelist
// records, the asset paths, the branch list and heads (a replayed branch list starts its heads
// at their roots).
bool needs_resync(std::string_view path) {
    std::string_view name = file_name_of(path);
    return name == "asset_path.db" || name == "cl.db" || name == "branch.db" || name == "branch_info" || name == "cl";
}

bool is_admin_file(std::string_view path) {
    std::string_view name = file_name_of(path);
    return name == "branch.db" || name == "tag.db";
}

// The replica's users and projects seed an admin log that has none yet (a workspace of an older
// data version); a project whose branches got an owner saves its branch list again.
void seed_admin_log(Vesk_Client *client) {
    Vesk_Project_Db &project_db = client->project_db;
    std::vector<std::vector<Vesk_Branch_Data>> branch_datas(project_db.projects.size());
    std::vector<Vesk_Admin_Log_Seed_Project> seeds(project_db.projects.size());
    for (size_t i = 0; i < seeds.size(); i++) {
        Vesk_Project &project = project_db.projects[i];
        for (const Vesk_Branch &branch : project.branch_db.branches) branch_datas[i].push_back(branch.data);
        seeds[i].data = &project.data;
        seeds[i].branches = &branch_datas[i];
    }
    if (!vesk_admin_log_build_from_dv_upgrade(client->admin_log, client->user_db, seeds)) return;
    for (size_t i = 0; i < seeds.size(); i++) {
        if (!seeds[i].branches_changed) continue;
        Vesk_Project &project = project_db.projects[i];
        for (size_t b = 0; b < project.branch_db.branches.size() && b < branch_datas[i].size(); b++)
            project.branch_db.branches[b].data.owner_id = branch_datas[i][b].owner_id;
        vesk_project_save_branch_db(&project);
    }
}

}  // namespace

bool vesk_client_repair_project(Vesk_Client *client, Vesk_Project *project) {
    (void)client;
    if (project->refused_files.empty()) return false;
    bool resync = false;
    for (const std::string &path : project->refused_files) {
        if (file_exists(path)) vesk_file_move_aside(path, VESK_CLIENT_REPLICA_CORRUPT_SUFFIX);
        resync = resync || needs_resync(path);
    }
    project->refused_files.clear();
    if (resync) {
        vesk_log(Vesk_Log_Level::WARN, "Project % will be synced again from the start", project->data.name);
        reset_project_sync(project);
    }
    return true;
}

bool vesk_client_load_replica(Vesk_Client *client) {
    std::string folder(vesk_client_get_path_talloc(client, ""));
    bool rebuild_admin = false;

    if (!vesk_admin_log_open(client->admin_log, folder)) {
        std::string path = folder + std::string(ADMIN_LOG_DB);
        if (!file_exists(path) || !vesk_file_move_aside(path, VESK_CLIENT_REPLICA_CORRUPT_SUFFIX)) return false;
        if (!vesk_admin_log_open(client->admin_log, folder)) return false;
        // Every admin file was built from the lost log: they start over with the next sync.
        rebuild_admin = true;
    }
    vesk_firewall_load_or_build(client->firewall, client->admin_log, folder);

    if (!vesk_user_db_load(client->user_db, folder)) {
        vesk_file_move_aside(folder + std::string(VESK_USER_DB_FILE_NAME), VESK_CLIENT_REPLICA_CORRUPT_SUFFIX);
        rebuild_admin = true;
    }
    vesk_project_db_load(&client->project_db, folder);
    if (client->project_db.is_refused) {
        vesk_file_move_aside(folder + "project.db", VESK_CLIENT_REPLICA_CORRUPT_SUFFIX);
        client->project_db = Vesk_Project_Db{};
        rebuild_admin = true;
    }
    // A damaged admin file is rebuilt from the server's log, never seeded from what is left.
    if (!rebuild_admin) seed_admin_log(client);
    for (Vesk_Project &project : client->project_db.projects) {
        for (const std::string &path : project.refused_files) rebuild_admin = rebuild_admin || is_admin_file(path);
        vesk_client_repair_project(client, &project);
    }

    if (rebuild_admin) {
        // The replica's admin part is a replay of the admin log: start it over from the local log.
        // The projects keep what their syncs brought; their branch and tag lists are replayed.
        vesk_log(Vesk_Log_Level::WARN, "Rebuilding the replica of users, projects, branches, tags and firewall from %",
                 client->admin_log.file_path);
        client->user_db.users.clear();
        client->firewall = Vesk_Firewall{};
        for (Vesk_Project &project : client->project_db.projects) {
            project.tag_db.tags.clear();
            project.cl_tags.clear();
        }
        bool projects_lost = client->project_db.projects.empty();
        std::vector<Vesk_Admin_Action> actions = vesk_admin_log_create_actions_from_bytes(client->admin_log);
        replay(client, actions, 0);
        // Projects made anew by the replay sync from the start; what their folders hold is
        // rewritten by that sync.
        if (projects_lost)
            for (Vesk_Project &project : client->project_db.projects) reset_project_sync(&project);
        Replay_Saves saves;
        saves.firewall = saves.user_db = saves.project_db = true;
        for (const Vesk_Project &project : client->project_db.projects)
            saves.projects[project.data.id] = VESK_PROJECT_SAVE_BRANCH_DB | VESK_PROJECT_SAVE_TAG_DB;
        write_replay_saves(client, saves);
    }
    return true;
}
