// Commands between client and server: every request and response payload record, the request and
// response envelopes with their payload unions, the command table, and the resets that give back
// what a received (or built) record owns. The command list with its type, flag bits and errors is
// in Vesk_Command_Enums.h, which light headers include instead of this one.
//
// Only the binary form exists for these records. A request body is {id, type, 56-byte token,
// payload}; a response body is {request_id, type, error, payload}; the payload is the union
// alternative that `type` selects and is empty for a type without one. Records whose members are
// all fixed-width travel as their raw memory image, so their layout is checked below; padding is
// written as zero by the serializer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Integrity.h"
#include "store/Vesk_Lock.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Server_Config.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command_Enums.h"

// =================================================================================================
// Enumerations (the command list's own in Vesk_Command_Enums.h)
// =================================================================================================

// Each row below adds ", item"; the first comma is dropped to leave a list.
#define VESK_COMMAND_DROP_FIRST(...) VESK_COMMAND_DROP_FIRST_(__VA_ARGS__)
#define VESK_COMMAND_DROP_FIRST_(first, ...) __VA_ARGS__

#define VESK_COMMAND_DV_ENUM(TYPE, NUMBER, member, Request, Response, FLAGS) , DV_ENUM(TYPE)
VESK_DV_ENUM(Vesk_Command_Type, VESK_COMMAND_DROP_FIRST(VESK_COMMAND_LIST(VESK_COMMAND_DV_ENUM)))
#undef VESK_COMMAND_DV_ENUM

enum class Vesk_Login_Start_Response_Login_Type : uint8_t { TOKEN = 0, PASSWORD = 1, PASSWORD_WITH_CONFIRMATION = 2 };

// Flag bits of a shelve's kind.
enum class Vesk_Shelve_Begin_Request_Flags : uint8_t { UPDATE = 1, DELETE = 2 };

enum class Vesk_Ask_Lock_Response_Result : uint8_t { OWNER_NOTIFIED = 0, OWNER_OFFLINE = 1, OWNERSHIP_GRANTED = 2 };

// What the client does once a shelve sync has completed. Never sent.
struct Vesk_Post_Shelve_Options {
    bool commit = false;
    uint32_t override_user_id = 0;
    Vesk_Time override_time = {0, INT64_MIN};  // the smallest time value: no override
    bool unlock = false;
    bool revert = false;
};

// =================================================================================================
// Request payloads
// =================================================================================================

struct Vesk_Login_Start_Request {
    std::string email;
    uint64_t machine_id = 0;
    App_Version app_version;
};
VESK_DV_RECORD(Vesk_Login_Start_Request, DV(email, "dv"), DV(machine_id, "dv"), DV(app_version, "dv"))

struct Vesk_Login_Request {
    uint64_t machine_id = 0;
    Vesk_Auth_Hash hash;  // the password hash, or the token saved at the last login
    Vesk_Full_Changelist_Id full_cl_id;
    Dv_Bool is_hash_password;
};
VESK_DV_RECORD(Vesk_Login_Request, DV(machine_id, "dv"), DV(hash, "dv", "NoPrint"), DV(full_cl_id, "dv"), DV(is_hash_password, "dv"))
static_assert(sizeof(Vesk_Login_Request) == 56 && offsetof(Vesk_Login_Request, full_cl_id) == 40 &&
              offsetof(Vesk_Login_Request, is_hash_password) == 52);

struct Vesk_Logout_Request {};
VESK_DV_RECORD(Vesk_Logout_Request)

struct Vesk_Shutdown_Request {};
VESK_DV_RECORD(Vesk_Shutdown_Request)

struct Vesk_Server_Config_Request {
    Dv_Bool is_reading;
    Vesk_Server_Config config;  // sent whole, also when only reading; starts with the server's defaults
};
VESK_DV_RECORD(Vesk_Server_Config_Request, DV(is_reading, "dv"), DV(config, "dv"))

struct Vesk_Maintenance_Request {
    uint32_t project_id = 0;
    Dv_Bool free_cls;
    Dv_Bool free_manifests;
};
VESK_DV_RECORD(Vesk_Maintenance_Request, DV(project_id, "dv"), DV(free_cls, "dv"), DV(free_manifests, "dv"))
static_assert(sizeof(Vesk_Maintenance_Request) == 8 && offsetof(Vesk_Maintenance_Request, free_manifests) == 5);

struct Vesk_Check_Integrity_Request {
    uint32_t project_id = 0;
    uint32_t from_cl_id = 0;
    int64_t num_cls_can_check = 0;
};
VESK_DV_RECORD(Vesk_Check_Integrity_Request, DV(project_id, "dv"), DV(from_cl_id, "dv"), DV(num_cls_can_check, "dv"))
static_assert(sizeof(Vesk_Check_Integrity_Request) == 16);

// Only the count travels; the rest are the client's options for when the sync completes.
struct Vesk_Admin_Log_Sync_Request {
    int64_t client_index_count = 0;
    Vesk_Client_Print_Mask print_mask = {};
    std::string project_id_or_name;
    uint32_t cl_id = 0;
    bool sync_project = false;
};
VESK_DV_RECORD(Vesk_Admin_Log_Sync_Request, DV(client_index_count, "dv"), DV(print_mask), DV(project_id_or_name),
               DV(cl_id), DV(sync_project))

struct Vesk_Firewall_Edit_Request {
    std::string ip;
    Dv_Bool is_adding;
    Dv_Bool to_whitelist;
};
VESK_DV_RECORD(Vesk_Firewall_Edit_Request, DV(ip, "dv"), DV(is_adding, "dv"), DV(to_whitelist, "dv"))

struct Vesk_User_Add_Request {
    Vesk_User_Data user_data;
};
VESK_DV_RECORD(Vesk_User_Add_Request, DV(user_data, "dv"))

struct Vesk_User_Edit_Request {
    Vesk_User_Data user_data;
};
VESK_DV_RECORD(Vesk_User_Edit_Request, DV(user_data, "dv"))

struct Vesk_User_Reset_Password_Request {
    std::vector<uint32_t> user_ids;
};
VESK_DV_RECORD(Vesk_User_Reset_Password_Request, DV(user_ids, "dv"))

struct Vesk_Project_Add_Request {
    std::string name;
};
VESK_DV_RECORD(Vesk_Project_Add_Request, DV(name, "dv"))

struct Vesk_Project_Edit_Request {
    Vesk_Project_Data project;
};
VESK_DV_RECORD(Vesk_Project_Edit_Request, DV(project, "dv"))

// The four ids travel; the rest is the server's progress through its series of responses.
struct Vesk_Project_Sync_Request {
    uint32_t project_id = 0;
    uint32_t last_asset_id = 0;
    uint32_t last_cl_id = 0;
    uint32_t head_cl_id = 0;
    uint32_t client_branch_head_cl_id = 0;
    uint32_t sent_asset_id = 0;
    uint32_t sent_cl_id_entry = 0;
    uint32_t sent_cl_id = 0;
    int64_t sent_cl_rename_index = 0;
    int64_t sent_cl_change_index = 0;
    uint32_t cl_id_still_not_saved = 0;
};
VESK_DV_RECORD(Vesk_Project_Sync_Request, DV(project_id, "dv"), DV(last_asset_id, "dv"), DV(last_cl_id, "dv"),
               DV(head_cl_id, "dv"), DV(client_branch_head_cl_id), DV(sent_asset_id), DV(sent_cl_id_entry),
               DV(sent_cl_id), DV(sent_cl_rename_index), DV(sent_cl_change_index), DV(cl_id_still_not_saved))

struct Vesk_Branch_Add_Request {
    uint32_t project_id = 0;
    std::string name;
    uint32_t root_cl_id = 0;
    Vesk_Branch_State state = {};
    bool auto_switch = false;  // the client's own choice, never sent
};
VESK_DV_RECORD(Vesk_Branch_Add_Request, DV(project_id, "dv"), DV(name, "dv"), DV(root_cl_id, "dv"), DV(state, "dv"),
               DV(auto_switch))

struct Vesk_Branch_Edit_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    std::string branch_name;
    Vesk_Branch_State branch_state = {};
    uint32_t branch_color = 0;
};
VESK_DV_RECORD(Vesk_Branch_Edit_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(branch_name, "dv"),
               DV(branch_state, "dv"), DV(branch_color, "dv"))

struct Vesk_Tag_Add_Request {
    uint32_t project_id = 0;
    uint32_t cl_id = 0;
    std::string tag_name;
    Dv_Bool allow_move;
};
VESK_DV_RECORD(Vesk_Tag_Add_Request, DV(project_id, "dv"), DV(cl_id, "dv"), DV(tag_name, "dv"), DV(allow_move, "dv"))

struct Vesk_Tag_Remove_Request {
    uint32_t project_id = 0;
    std::string tag_name;
};
VESK_DV_RECORD(Vesk_Tag_Remove_Request, DV(project_id, "dv"), DV(tag_name, "dv"))

struct Vesk_Shelve_Sync_Request {
    uint32_t project_id = 0;
    uint32_t cl_id = 0;
    uint32_t synced_revision = 0;
    uint64_t uid = 0;
    Vesk_Post_Shelve_Options post_shelve_options;
    bool from_import = false;
};
VESK_DV_RECORD(Vesk_Shelve_Sync_Request, DV(project_id, "dv"), DV(cl_id, "dv"), DV(synced_revision, "dv"),
               DV(uid, "dv"), DV(post_shelve_options), DV(from_import))

struct Vesk_Get_Begin_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    Vesk_Shelf_Id shelf_id;
    int64_t num_transfers = 0;
};
VESK_DV_RECORD(Vesk_Get_Begin_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(shelf_id, "dv"),
               DV(num_transfers, "dv"))
static_assert(sizeof(Vesk_Get_Begin_Request) == 24 && offsetof(Vesk_Get_Begin_Request, shelf_id) == 8 &&
              offsetof(Vesk_Get_Begin_Request, num_transfers) == 16);

struct Vesk_Get_Update_Request {
    std::vector<int64_t> transfer_ids;
    std::vector<Vesk_Shelve_Asset> shelve_assets;  // one per transfer id, same order
};
VESK_DV_RECORD(Vesk_Get_Update_Request, DV(transfer_ids, "dv"), DV(shelve_assets, "dv"))

struct Vesk_Shelve_Begin_Request {
    uint64_t shelve_id = 0;
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    int64_t ws_cl_id = 0;
    Vesk_Shelve_Begin_Request_Flags flags = {};
    std::string comment;
    int64_t num_renames = 0;
    int64_t num_changes = 0;
    int64_t num_reverts = 0;
};
VESK_DV_RECORD(Vesk_Shelve_Begin_Request, DV(shelve_id, "dv"), DV(project_id, "dv"), DV(branch_id, "dv"),
               DV(cl_id, "dv"), DV(ws_cl_id, "dv"), DV(flags, "dv"), DV(comment, "dv"), DV(num_renames, "dv"),
               DV(num_changes, "dv"), DV(num_reverts, "dv"))

// The element of `asset_renames`; the same members as Vesk_Asset_Rename.
struct Vesk_Shelve_Renames_Request_Asset_Rename {
    uint32_t asset_id = 0;
    std::string true_name;
};
VESK_DV_RECORD(Vesk_Shelve_Renames_Request_Asset_Rename, DV(asset_id, "dv"), DV(true_name, "dv"))

struct Vesk_Shelve_Renames_Request {
    uint64_t shelve_id = 0;
    std::vector<std::string> new_asset_paths;
    std::vector<Vesk_Shelve_Renames_Request_Asset_Rename> asset_renames;
};
VESK_DV_RECORD(Vesk_Shelve_Renames_Request, DV(shelve_id, "dv"), DV(new_asset_paths, "dv"), DV(asset_renames, "dv"))

struct Vesk_Shelve_Reverts_Request {
    uint64_t shelve_id = 0;
    std::vector<uint32_t> asset_ids;
};
VESK_DV_RECORD(Vesk_Shelve_Reverts_Request, DV(shelve_id, "dv"), DV(asset_ids, "dv"))

struct Vesk_Shelve_Request {
    uint64_t shelve_id = 0;
    std::vector<Vesk_Asset_Change> changes;
};
VESK_DV_RECORD(Vesk_Shelve_Request, DV(shelve_id, "dv"), DV(changes, "dv"))

struct Vesk_Shelve_End_Request {
    uint64_t shelve_id = 0;
};
VESK_DV_RECORD(Vesk_Shelve_End_Request, DV(shelve_id, "dv"))
static_assert(sizeof(Vesk_Shelve_End_Request) == 8);

struct Vesk_Shelve_Abort_Request {
    uint64_t shelve_id = 0;
};
VESK_DV_RECORD(Vesk_Shelve_Abort_Request, DV(shelve_id, "dv"))
static_assert(sizeof(Vesk_Shelve_Abort_Request) == 8);

struct Vesk_Shelf_Remove_Request {
    uint64_t uid = 0;
    uint32_t project_id = 0;
    uint32_t cl_id = 0;
    int64_t total_num_asset_ids = 0;  // of the whole removal, which may come in several parts
    std::vector<uint32_t> asset_ids;
};
VESK_DV_RECORD(Vesk_Shelf_Remove_Request, DV(uid, "dv"), DV(project_id, "dv"), DV(cl_id, "dv"),
               DV(total_num_asset_ids, "dv"), DV(asset_ids, "dv"))

// `override_user_id` 0 keeps the owner; `override_time` at the smallest time value takes the
// server's clock.
struct Vesk_Commit_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    uint32_t override_user_id = 0;
    Vesk_Time override_time;
    bool unlock_assets = false;  // the client's own follow-up, never sent
};
VESK_DV_RECORD(Vesk_Commit_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(cl_id, "dv"), DV(cl_revision, "dv"),
               DV(override_user_id, "dv"), DV(override_time, "dv"), DV(unlock_assets))

// One slice of an upload: the transfer it belongs to and its length in bytes.
struct Vesk_Transfer_Info {
    int64_t transfer_id = 0;
    int64_t transfer_size = 0;
};
VESK_DV_RECORD(Vesk_Transfer_Info, DV(transfer_id, "dv"), DV(transfer_size, "dv"))
static_assert(sizeof(Vesk_Transfer_Info) == 16);

struct Vesk_Upload_Asset_Request {
    uint64_t shelve_id = 0;
    std::vector<Vesk_Transfer_Info> upload_transfers;
    std::vector<uint8_t> bytes;  // the slices back to back
};
VESK_DV_RECORD(Vesk_Upload_Asset_Request, DV(shelve_id, "dv"), DV(upload_transfers, "dv"), DV(bytes, "dv", "NoPrint"))

struct Vesk_Download_Assets_Request {};
VESK_DV_RECORD(Vesk_Download_Assets_Request)

struct Vesk_Lock_Assets_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    Vesk_Lock_Request_Type lock_request_type = {};
    std::vector<uint32_t> asset_ids;
    int64_t current_index = 0;  // the server's position while it answers in several responses
};
VESK_DV_RECORD(Vesk_Lock_Assets_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(lock_request_type, "dv"),
               DV(asset_ids, "dv"), DV(current_index))

struct Vesk_Unlock_Assets_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    std::vector<uint32_t> asset_ids;
    int64_t current_index = 0;
};
VESK_DV_RECORD(Vesk_Unlock_Assets_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(asset_ids, "dv"),
               DV(current_index))

struct Vesk_Ask_Lock_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t asset_id = 0;
};
VESK_DV_RECORD(Vesk_Ask_Lock_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(asset_id, "dv"))
static_assert(sizeof(Vesk_Ask_Lock_Request) == 12);

struct Vesk_Give_Lock_Request {
    uint32_t project_id = 0;
    uint32_t branch_id = 0;
    uint32_t asset_id = 0;
    uint32_t user_id = 0;  // who asked for the lock
    Dv_Bool give;
};
VESK_DV_RECORD(Vesk_Give_Lock_Request, DV(project_id, "dv"), DV(branch_id, "dv"), DV(asset_id, "dv"),
               DV(user_id, "dv"), DV(give, "dv"))
static_assert(sizeof(Vesk_Give_Lock_Request) == 20 && offsetof(Vesk_Give_Lock_Request, give) == 16);

// =================================================================================================
// Response payloads
// =================================================================================================

// Written member by member (41 bytes): its versions keep it from being a raw image.
struct Vesk_Login_Start_Response {
    uint32_t user_id = 0;
    uint64_t server_uid = 0;
    App_Version app_version;
    uint32_t net_version = 0;
    App_Version min_app_version;
    App_Version max_app_version;
    Vesk_Login_Start_Response_Login_Type login_type = {};
};
VESK_DV_RECORD(Vesk_Login_Start_Response, DV(user_id, "dv"), DV(server_uid, "dv"), DV(app_version, "dv"),
               DV(net_version, "dv"), DV(min_app_version, "dv"), DV(max_app_version, "dv"), DV(login_type, "dv"))

struct Vesk_Login_Response {
    Vesk_Auth_Hash new_token_hash;
    Vesk_Time time_expires;
};
VESK_DV_RECORD(Vesk_Login_Response, DV(new_token_hash, "dv", "NoPrint"), DV(time_expires, "dv"))
static_assert(sizeof(Vesk_Login_Response) == 48 && offsetof(Vesk_Login_Response, time_expires) == 32);

struct Vesk_Logout_Response {};
VESK_DV_RECORD(Vesk_Logout_Response)

struct Vesk_Shutdown_Response {};
VESK_DV_RECORD(Vesk_Shutdown_Response)

struct Vesk_Server_Config_Response {
    Vesk_Server_Config config;
};
VESK_DV_RECORD(Vesk_Server_Config_Response, DV(config, "dv"))

struct Vesk_Maintenance_Response {
    int64_t num_freed_cls = 0;
    int64_t num_freed_manifests = 0;
};
VESK_DV_RECORD(Vesk_Maintenance_Response, DV(num_freed_cls, "dv"), DV(num_freed_manifests, "dv"))
static_assert(sizeof(Vesk_Maintenance_Response) == 16);

// The element of `cls_checked`, a record without a name of its own.
struct Vesk_Check_Integrity_Response_Cl_Checked {
    uint32_t cl_id = 0;
    uint32_t asset_id_with_error = 0;
    Vesk_Changelist_Integrity integrity = {};
};
VESK_DV_RECORD_ANONYMOUS(Vesk_Check_Integrity_Response_Cl_Checked, DV(cl_id), DV(asset_id_with_error), DV(integrity))
static_assert(sizeof(Vesk_Check_Integrity_Response_Cl_Checked) == 12 &&
              offsetof(Vesk_Check_Integrity_Response_Cl_Checked, integrity) == 8);

struct Vesk_Check_Integrity_Response {
    uint32_t user_id_performing_check = 0;
    std::vector<Vesk_Check_Integrity_Response_Cl_Checked> cls_checked;
    Dv_Bool finished;
};
VESK_DV_RECORD(Vesk_Check_Integrity_Response, DV(user_id_performing_check, "dv"), DV(cls_checked, "dv"),
               DV(finished, "dv"))

// `action_bytes` holds `num_actions` whole admin actions back to back, each in its binary form.
struct Vesk_Admin_Log_Sync_Response {
    int64_t server_index_count = 0;
    int64_t num_actions = 0;
    std::vector<uint8_t> action_bytes;
};
VESK_DV_RECORD(Vesk_Admin_Log_Sync_Response, DV(server_index_count, "dv"), DV(num_actions, "dv"),
               DV(action_bytes, "dv"))

struct Vesk_Firewall_Edit_Response {};
VESK_DV_RECORD(Vesk_Firewall_Edit_Response)

struct Vesk_User_Add_Response {
    uint32_t user_id = 0;
};
VESK_DV_RECORD(Vesk_User_Add_Response, DV(user_id, "dv"))
static_assert(sizeof(Vesk_User_Add_Response) == 4);

struct Vesk_User_Edit_Response {};
VESK_DV_RECORD(Vesk_User_Edit_Response)

struct Vesk_User_Reset_Password_Response {
    std::vector<uint32_t> failed_user_ids;
};
VESK_DV_RECORD(Vesk_User_Reset_Password_Response, DV(failed_user_ids, "dv"))

struct Vesk_Project_Add_Response {
    uint32_t project_id = 0;
    int64_t project_db_version = 0;
};
VESK_DV_RECORD(Vesk_Project_Add_Response, DV(project_id, "dv"), DV(project_db_version, "dv"))
static_assert(sizeof(Vesk_Project_Add_Response) == 16 && offsetof(Vesk_Project_Add_Response, project_db_version) == 8);

struct Vesk_Project_Edit_Response {};
VESK_DV_RECORD(Vesk_Project_Edit_Response)

struct Vesk_Project_Sync_Response {
    int64_t branch_db_version = 0;
    uint32_t last_asset_id = 0;
    uint32_t last_cl_id = 0;
    uint32_t head_cl_id = 0;
    std::vector<Vesk_Asset_Path> asset_paths;
    std::vector<Vesk_Changelist_Entry> cl_entries;
    std::vector<Vesk_Changelist> cls;
    Dv_Bool finished;  // the last response of the series
};
VESK_DV_RECORD(Vesk_Project_Sync_Response, DV(branch_db_version, "dv"), DV(last_asset_id, "dv"), DV(last_cl_id, "dv"),
               DV(head_cl_id, "dv"), DV(asset_paths, "dv"), DV(cl_entries, "dv"), DV(cls, "dv"), DV(finished, "dv"))

struct Vesk_Branch_Add_Response {
    uint32_t branch_id = 0;
};
VESK_DV_RECORD(Vesk_Branch_Add_Response, DV(branch_id, "dv"))
static_assert(sizeof(Vesk_Branch_Add_Response) == 4);

struct Vesk_Branch_Edit_Response {};
VESK_DV_RECORD(Vesk_Branch_Edit_Response)

struct Vesk_Tag_Add_Response {
    uint32_t cl_id_has_tag = 0;
    uint32_t cl_id_lost_tag = 0;
};
VESK_DV_RECORD(Vesk_Tag_Add_Response, DV(cl_id_has_tag, "dv"), DV(cl_id_lost_tag, "dv"))
static_assert(sizeof(Vesk_Tag_Add_Response) == 8);

struct Vesk_Tag_Remove_Response {
    uint32_t cl_id_lost_tag = 0;
};
VESK_DV_RECORD(Vesk_Tag_Remove_Response, DV(cl_id_lost_tag, "dv"))
static_assert(sizeof(Vesk_Tag_Remove_Response) == 4);

struct Vesk_Shelve_Sync_Response {
    uint32_t branch_id = 0;
    uint32_t prev_cl_id = 0;
    uint32_t linked_id = 0;
    uint32_t owner = 0;
    Vesk_Changelist_State state = {};
    uint32_t num_revisions = 0;
    std::vector<Vesk_Changelist_Revision> cl_revisions;
    Dv_Bool finished;  // the last response of the series
};
VESK_DV_RECORD(Vesk_Shelve_Sync_Response, DV(branch_id, "dv"), DV(prev_cl_id, "dv"), DV(linked_id, "dv"),
               DV(owner, "dv"), DV(state, "dv"), DV(num_revisions, "dv"), DV(cl_revisions, "dv"), DV(finished, "dv"))

struct Vesk_Get_Begin_Response {};
VESK_DV_RECORD(Vesk_Get_Begin_Response)

struct Vesk_Get_Update_Response {
    std::vector<int64_t> transfer_sizes;
};
VESK_DV_RECORD(Vesk_Get_Update_Response, DV(transfer_sizes, "dv"))

struct Vesk_Shelve_Begin_Response {
    uint32_t cl_id = 0;
    uint32_t branch_id = 0;
    uint32_t prev_cl_id = 0;
    uint32_t owner = 0;
    Vesk_Changelist_State state = {};
    uint32_t cl_revision = 0;
};
VESK_DV_RECORD(Vesk_Shelve_Begin_Response, DV(cl_id, "dv"), DV(branch_id, "dv"), DV(prev_cl_id, "dv"), DV(owner, "dv"),
               DV(state, "dv"), DV(cl_revision, "dv"))
static_assert(sizeof(Vesk_Shelve_Begin_Response) == 24 && offsetof(Vesk_Shelve_Begin_Response, state) == 16 &&
              offsetof(Vesk_Shelve_Begin_Response, cl_revision) == 20);

struct Vesk_Shelve_Renames_Response {
    std::vector<uint32_t> new_asset_ids;
};
VESK_DV_RECORD(Vesk_Shelve_Renames_Response, DV(new_asset_ids, "dv"))

struct Vesk_Shelve_Reverts_Response {};
VESK_DV_RECORD(Vesk_Shelve_Reverts_Response)

// The element of `required_transfers`, a record without a name of its own.
struct Vesk_Shelve_Response_Required_Transfer {
    uint32_t asset_id = 0;
    uint32_t asset_revision = 0;
    int64_t transfer_id = 0;
};
VESK_DV_RECORD_ANONYMOUS(Vesk_Shelve_Response_Required_Transfer, DV(asset_id), DV(asset_revision), DV(transfer_id))
static_assert(sizeof(Vesk_Shelve_Response_Required_Transfer) == 16);

struct Vesk_Shelve_Response {
    std::vector<Vesk_Shelve_Response_Required_Transfer> required_transfers;
};
VESK_DV_RECORD(Vesk_Shelve_Response, DV(required_transfers, "dv"))

struct Vesk_Shelve_End_Response {
    uint32_t cl_id = 0;
    uint32_t cl_revision = 0;
    Vesk_Time shelve_time;
};
VESK_DV_RECORD(Vesk_Shelve_End_Response, DV(cl_id, "dv"), DV(cl_revision, "dv"), DV(shelve_time, "dv"))
static_assert(sizeof(Vesk_Shelve_End_Response) == 24 && offsetof(Vesk_Shelve_End_Response, shelve_time) == 8);

struct Vesk_Shelve_Abort_Response {};
VESK_DV_RECORD(Vesk_Shelve_Abort_Response)

struct Vesk_Shelf_Remove_Response {
    uint32_t cl_revision = 0;
};
VESK_DV_RECORD(Vesk_Shelf_Remove_Response, DV(cl_revision, "dv"))
static_assert(sizeof(Vesk_Shelf_Remove_Response) == 4);

struct Vesk_Commit_Response {
    uint32_t cl_id = 0;
};
VESK_DV_RECORD(Vesk_Commit_Response, DV(cl_id, "dv"))
static_assert(sizeof(Vesk_Commit_Response) == 4);

struct Vesk_Upload_Asset_Response {
    int64_t failed_transfer_id = 0;
};
VESK_DV_RECORD(Vesk_Upload_Asset_Response, DV(failed_transfer_id, "dv"))
static_assert(sizeof(Vesk_Upload_Asset_Response) == 8);

// Piece i of `bytes` is `transfer_sizes[i]` bytes long and belongs to transfer `transfer_ids[i]`.
struct Vesk_Download_Assets_Response {
    std::vector<int64_t> transfer_ids;
    std::vector<int64_t> transfer_sizes;
    std::vector<uint8_t> bytes;
};
VESK_DV_RECORD(Vesk_Download_Assets_Response, DV(transfer_ids, "dv"), DV(transfer_sizes, "dv"), DV(bytes, "dv", "NoPrint"))

struct Vesk_Lock_Assets_Response {
    std::vector<Vesk_Lock> locks;
};
VESK_DV_RECORD(Vesk_Lock_Assets_Response, DV(locks, "dv"))

struct Vesk_Unlock_Assets_Response {
    std::vector<Vesk_Lock> locks;
};
VESK_DV_RECORD(Vesk_Unlock_Assets_Response, DV(locks, "dv"))

struct Vesk_Ask_Lock_Response {
    Vesk_Ask_Lock_Response_Result result = {};
    uint32_t owner = 0;
};
VESK_DV_RECORD(Vesk_Ask_Lock_Response, DV(result, "dv"), DV(owner, "dv"))
static_assert(sizeof(Vesk_Ask_Lock_Response) == 8 && offsetof(Vesk_Ask_Lock_Response, owner) == 4);

struct Vesk_Give_Lock_Response {
    Vesk_Lock lock;
};
VESK_DV_RECORD(Vesk_Give_Lock_Response, DV(lock, "dv"))

// =================================================================================================
// Envelopes
// =================================================================================================

// One payload per command type, side by side; only the one that `type` selects is sent, read and
// reset.
#define VESK_COMMAND_REQUEST_MEMBER(TYPE, NUMBER, member, Request, Response, FLAGS) Request member;
struct Vesk_Command_Request_Data {
    VESK_COMMAND_LIST(VESK_COMMAND_REQUEST_MEMBER)
};
#undef VESK_COMMAND_REQUEST_MEMBER

// The union's alternatives: each type's payload member is the type in lower case.
#define VESK_COMMAND_DV_ALT(TYPE, NUMBER, member, Request, Response, FLAGS) , DV_ALT(TYPE, member)
VESK_DV_UNION(Vesk_Command_Request_Data, Vesk_Command_Type,
              VESK_COMMAND_DROP_FIRST(VESK_COMMAND_LIST(VESK_COMMAND_DV_ALT)))

// A request body is 65 bytes of head (id, type, token) and then the payload.
struct Vesk_Command_Request {
    uint64_t id = 0;
    Vesk_Command_Type type = {};
    Vesk_Auth_Token auth_token;  // all zero for LOGIN_START and LOGIN
    uint64_t client_request_id = 0;       // the client's queued request this one serves
    double time_created = 0;              // seconds of the local application clock
    double time_started_processing = 0;   // seconds; 0 until taken up
    Vesk_Command_Request_Data data;
};
VESK_DV_RECORD(Vesk_Command_Request, DV(id, "dv"), DV(type, "dv"), DV(auth_token, "dv"), DV(client_request_id),
               DV(time_created), DV(time_started_processing), DV(data, "dv,union:type"))

constexpr int64_t VESK_COMMAND_REQUEST_HEAD_SIZE = 65;

#define VESK_COMMAND_RESPONSE_MEMBER(TYPE, NUMBER, member, Request, Response, FLAGS) Response member;
struct Vesk_Command_Response_Data {
    VESK_COMMAND_LIST(VESK_COMMAND_RESPONSE_MEMBER)
};
#undef VESK_COMMAND_RESPONSE_MEMBER
VESK_DV_UNION(Vesk_Command_Response_Data, Vesk_Command_Type,
              VESK_COMMAND_DROP_FIRST(VESK_COMMAND_LIST(VESK_COMMAND_DV_ALT)))
#undef VESK_COMMAND_DV_ALT

// A response body is 11 bytes of head (request_id, type, error) and then the payload. A new
// response is all zero: every member holds zero, false or nothing, and the writer sends the
// padding of raw payload images as zero bytes.
struct Vesk_Command_Response {
    uint64_t request_id = 0;
    Vesk_Command_Type type = {};
    Vesk_Command_Error error = Vesk_Command_Error::NONE;
    Vesk_Command_Response_Data data;
};
VESK_DV_RECORD(Vesk_Command_Response, DV(request_id, "dv"), DV(type, "dv"), DV(error, "dv"), DV(data, "dv,union:type"))

constexpr int64_t VESK_COMMAND_RESPONSE_HEAD_SIZE = 11;

// =================================================================================================
// The command table
// =================================================================================================

// What one response or notification may carry as payload, each command charging its items its own
// way: with the heads, every frame stays within 65,536 bytes.
constexpr int64_t VESK_COMMAND_PAYLOAD_BUDGET = 65332;

// One row of the command list, for code that looks a command up by its type.
struct Vesk_Command_Info {
    Vesk_Command_Type type = {};
    std::string_view name;  // "LOGIN_START", ...
    uint16_t flags = 0;     // Vesk_Command_Flags
};

// The row of `type`; null for a value that names no command.
const Vesk_Command_Info *vesk_command_info(Vesk_Command_Type type);

// The command's name, or the number of a value that names none (in temporary storage).
std::string_view vesk_command_type_tprint(Vesk_Command_Type type);

// The project and branch ids that the payload selected by `type` holds; 0 for one it has not.
void vesk_command_request_scope(const Vesk_Command_Request &request, uint32_t &project_id, uint32_t &branch_id);

// =================================================================================================
// Resets
// =================================================================================================

// Zeroes the token and releases the strings and lists that the payload selected by `type` owns
// (and the client's own project text of an ADMIN_LOG_SYNC), leaving them empty. The id, the type,
// the plain payload members and the local members stay. Also right after a read that stopped
// part-way. Safe to call twice.
void vesk_command_reset(Vesk_Command_Request &request);

// Releases the strings and lists that the payload selected by `type` owns, leaving them empty.
void vesk_command_reset(Vesk_Command_Response &response);
