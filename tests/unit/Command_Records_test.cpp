// Request and response bodies: sizes of every command's body, exact bytes of the fixed layouts,
// failures on short buffers and bodies, unknown types, members that never travel, the resets, and
// hostile bodies (cut, mutated, lying counts). Also the command table: numbers, names and flags.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "store/Vesk_Admin_Log.h"
#include "wire/Vesk_Command.h"
#include "Wire_Records_Test_Helpers.h"

// =================================================================================================
// Raw images and empty payloads (checked when this file compiles)
// =================================================================================================

static_assert(wire_raw_image<Vesk_Login_Request>(56, {53, 54, 55}, {52}));
// The arguments read as size, padding offsets, bool offsets. MAINTENANCE is 8 bytes with bools at
// 4 and 5 and padding at 6 and 7; in a request body, which has 65 bytes of head, those land at 69,
// 70, 71 and 72, the offsets that RawPayloadsSendZeroPaddingAndReadAnyPadding uses.
static_assert(wire_raw_image<Vesk_Maintenance_Request>(8, {6, 7}, {4, 5}));
static_assert(wire_raw_image<Vesk_Check_Integrity_Request>(16, {}));
static_assert(wire_raw_image<Vesk_Get_Begin_Request>(24, {}));
static_assert(wire_raw_image<Vesk_Shelve_End_Request>(8, {}));
static_assert(wire_raw_image<Vesk_Shelve_Abort_Request>(8, {}));
static_assert(wire_raw_image<Vesk_Ask_Lock_Request>(12, {}));
// Four 4-byte ids fill bytes 0 to 15, the bool sits at 16 and three padding bytes round the size
// up to 20. Adding the 65-byte head puts the bool at body offset 81.
static_assert(wire_raw_image<Vesk_Give_Lock_Request>(20, {17, 18, 19}, {16}));
static_assert(wire_raw_image<Vesk_Shelve_Asset>(12, {}));
static_assert(wire_raw_image<Vesk_Transfer_Info>(16, {}));

static_assert(wire_raw_image<Vesk_Login_Response>(48, {}));
static_assert(wire_raw_image<Vesk_Maintenance_Response>(16, {}));
// The list of padding here holds the tail after the one-byte integrity value at offset 8. There is
// no bool list, so an enum byte is not part of the bool handling.
static_assert(wire_raw_image<Vesk_Check_Integrity_Response_Cl_Checked>(12, {9, 10, 11}));
static_assert(wire_raw_image<Vesk_User_Add_Response>(4, {}));
// The gap at 4 to 7 lies between a 4-byte id and an 8-byte value that needs 8-byte alignment.
// RawPayloadLayouts expects it as four zero bytes after the id.
static_assert(wire_raw_image<Vesk_Project_Add_Response>(16, {4, 5, 6, 7}));
static_assert(wire_raw_image<Vesk_Branch_Add_Response>(4, {}));
static_assert(wire_raw_image<Vesk_Tag_Add_Response>(8, {}));
static_assert(wire_raw_image<Vesk_Tag_Remove_Response>(4, {}));
// The padding follows the one-byte state at 16, so cl_revision starts at 20. Inserting a small
// member there would keep the size at 24 but change this list.
static_assert(wire_raw_image<Vesk_Shelve_Begin_Response>(24, {17, 18, 19}));
static_assert(wire_raw_image<Vesk_Shelve_End_Response>(24, {}));
static_assert(wire_raw_image<Vesk_Shelf_Remove_Response>(4, {}));
static_assert(wire_raw_image<Vesk_Shelve_Response_Required_Transfer>(16, {}));
static_assert(wire_raw_image<Vesk_Commit_Response>(4, {}));
static_assert(wire_raw_image<Vesk_Upload_Asset_Response>(8, {}));
// The result byte comes first, so the padding is in front of owner rather than at the end.
static_assert(wire_raw_image<Vesk_Ask_Lock_Response>(8, {1, 2, 3}));

// Member offsets that the byte tables give, beyond what the padding pins down.
static_assert(offsetof(Vesk_Login_Request, hash) == 8 && offsetof(Vesk_Login_Request, full_cl_id) == 40 &&
              offsetof(Vesk_Login_Request, is_hash_password) == 52);
// Swapping two members of equal size would leave both the size and the padding as they are and
// still change what the peer reads. Fixing the offsets makes such a swap fail to compile.
static_assert(offsetof(Vesk_Get_Begin_Request, shelf_id) == 8 && offsetof(Vesk_Get_Begin_Request, num_transfers) == 16);
static_assert(offsetof(Vesk_Login_Response, time_expires) == 32);
static_assert(offsetof(Vesk_Shelve_Begin_Response, state) == 16 && offsetof(Vesk_Shelve_Begin_Response, cl_revision) == 20);
static_assert(offsetof(Vesk_Shelve_End_Response, shelve_time) == 8);
static_assert(offsetof(Vesk_Ask_Lock_Response, owner) == 4);
static_assert(offsetof(Vesk_Check_Integrity_Response_Cl_Checked, integrity) == 8);
static_assert(offsetof(Vesk_Shelve_Response_Required_Transfer, transfer_id) == 8);

// An empty record adds nothing after the head, which is why the size tables below give 65 for
// these requests and 11 for the empty responses.
static_assert(wire_empty_record<Vesk_Logout_Request>() && wire_empty_record<Vesk_Shutdown_Request>() &&
              wire_empty_record<Vesk_Download_Assets_Request>());
static_assert(wire_empty_record<Vesk_Logout_Response>() && wire_empty_record<Vesk_Shutdown_Response>() &&
              wire_empty_record<Vesk_User_Edit_Response>() && wire_empty_record<Vesk_Project_Edit_Response>() &&
              wire_empty_record<Vesk_Branch_Edit_Response>() && wire_empty_record<Vesk_Get_Begin_Response>() &&
              wire_empty_record<Vesk_Shelve_Reverts_Response>() && wire_empty_record<Vesk_Shelve_Abort_Response>() &&
              wire_empty_record<Vesk_Firewall_Edit_Response>());

// Payloads written member by member: a string, a list, an App_Version or a member kept local makes
// them so; a raw copy of any of these would send local state or the wrong bytes.
static_assert(!is_struct_self_contained<Vesk_Login_Start_Request>() && !is_struct_self_contained<Vesk_Login_Start_Response>());
static_assert(!is_struct_self_contained<Vesk_Server_Config>() && !is_struct_self_contained<Vesk_Server_Config_Request>());
static_assert(!is_struct_self_contained<Vesk_Admin_Log_Sync_Request>() && !is_struct_self_contained<Vesk_Project_Sync_Request>());
// A COMMIT request has no list or string, yet it is not a raw image: unlock_assets stays with the
// sender, and the wire form is 36 bytes, five 4-byte values and a 16-byte time.
static_assert(!is_struct_self_contained<Vesk_Shelve_Sync_Request>() && !is_struct_self_contained<Vesk_Commit_Request>());
// Both lock requests hold a counted id list and a current_index that is never sent, so copying the
// struct would leak the list's internals as well as the local index.
static_assert(!is_struct_self_contained<Vesk_Lock_Assets_Request>() && !is_struct_self_contained<Vesk_Unlock_Assets_Request>());
static_assert(!is_struct_self_contained<Vesk_Command_Request>() && !is_struct_self_contained<Vesk_Command_Response>());

// =================================================================================================
// Sample records, one per command type
// =================================================================================================

static const Vesk_Command_Type ALL_COMMAND_TYPES[] = {
    Vesk_Command_Type::LOGIN_START,    Vesk_Command_Type::LOGIN,           Vesk_Command_Type::LOGOUT,
    Vesk_Command_Type::SHUTDOWN,       Vesk_Command_Type::SERVER_CONFIG,   Vesk_Command_Type::MAINTENANCE,
    Vesk_Command_Type::CHECK_INTEGRITY, Vesk_Command_Type::ADMIN_LOG_SYNC, Vesk_Command_Type::FIREWALL_EDIT,
    Vesk_Command_Type::USER_ADD,       Vesk_Command_Type::USER_EDIT,       Vesk_Command_Type::USER_RESET_PASSWORD,
    Vesk_Command_Type::PROJECT_ADD,    Vesk_Command_Type::PROJECT_EDIT,    Vesk_Command_Type::PROJECT_SYNC,
    Vesk_Command_Type::BRANCH_ADD,     Vesk_Command_Type::BRANCH_EDIT,     Vesk_Command_Type::TAG_ADD,
    Vesk_Command_Type::TAG_REMOVE,     Vesk_Command_Type::SHELVE_SYNC,     Vesk_Command_Type::GET_BEGIN,
    Vesk_Command_Type::GET_UPDATE,     Vesk_Command_Type::SHELVE_BEGIN,    Vesk_Command_Type::SHELVE_RENAMES,
    Vesk_Command_Type::SHELVE_REVERTS, Vesk_Command_Type::SHELVE,          Vesk_Command_Type::SHELVE_END,
    Vesk_Command_Type::SHELVE_ABORT,   Vesk_Command_Type::SHELF_REMOVE,    Vesk_Command_Type::COMMIT,
    Vesk_Command_Type::UPLOAD_ASSET,   Vesk_Command_Type::DOWNLOAD_ASSETS, Vesk_Command_Type::LOCK_ASSETS,
    Vesk_Command_Type::UNLOCK_ASSETS,  Vesk_Command_Type::ASK_LOCK,        Vesk_Command_Type::GIVE_LOCK,
};
// Many tests get their coverage by looping over this array, so a new command must be added here,
// to the rows of the command table test and to both body size tables. The count alone does not
// catch a type listed twice in place of another.
static_assert(std::size(ALL_COMMAND_TYPES) == 36);

// The four numbers travel as 16-bit values in this order, 8 bytes in all: 0, 12, 1, 0.
static App_Version version_0_12_1() { return App_Version{0, 12, 1, 0}; }

// The last three settings differ from the defaults of a new configuration. If the reader dropped
// one, the record would hold the default, and writing it again in read_back would give other
// bytes. On the wire this is 27 fixed bytes (uid 8, version 8, port count 8, three single bytes)
// plus the 4 characters of the port.
static Vesk_Server_Config sample_config() {
    Vesk_Server_Config c;
    c.uid = 613;
    c.version = version_0_12_1();
    c.port = "9000";
    c.check_integrity = Vesk_Check_Integrity_Condition::NEVER;
    c.log_level = Vesk_Log_Level::WARN;
    c.firewall_enabled = false;
    return c;
}

// The 116 bytes add up as revision and owner 8, comment 8 + 4, time 16, renames 8 + 15, changes 8
// + 33 and merges 8 + 8. The size tables for PROJECT_SYNC and SHELVE_SYNC responses depend on this
// total, so changing a string or a list here means changing them too.
static Vesk_Changelist_Revision sample_revision() {
    Vesk_Changelist_Revision r;
    r.revision = 1;
    r.owner = 2;
    r.comment = "init";
    r.shelve_time = {1, 0};
    r.renames = {{1, "Art"}};
    r.changes = {{Vesk_Asset_Change_Type::ADD, 1, 1, 10, 0xAA, {}}};
    r.merges = {{5, Vesk_Merge_Type::FULL}};
    return r;  // 116 bytes
}

// A request of `type` with every member (sent or local) set to something other than zero.
static Vesk_Command_Request sample_request(Vesk_Command_Type type) {
    Vesk_Command_Request r;
    // Each byte of the id is different, so a wrong byte order or a shifted head cannot go
    // unnoticed when the id is compared after a read.
    r.id = 0x1122334455667788ull;
    r.type = type;
    r.auth_token.machine_id = 0xA1;
    r.auth_token.hash = {0xB1, 0xB2, 0xB3, 0xB4};
    r.auth_token.time_expires = {0xC1, 0xC2};
    // These three values are not part of the 65-byte head. They are set so that
    // LocalMembersKeepTheReceiversValues can tell: if they were sent, the receiver would end up
    // with 99, 1.5 and 2.5 instead of its own values.
    r.client_request_id = 99;
    r.time_created = 1.5;
    r.time_started_processing = 2.5;
    // The payloads sit side by side in data and do not overlap. Several tests rely on this by
    // filling more than one of them in a record and reading each back with its own value.
    auto &d = r.data;
    switch (type) {
        case Vesk_Command_Type::LOGIN_START: d.login_start = {"ann@example.com", 0xABCDEF, version_0_12_1()}; break;
        case Vesk_Command_Type::LOGIN:
            d.login.machine_id = 0xABCDEF;
            d.login.hash = {1, 2, 3, 4};
            d.login.full_cl_id = {5, 6, 7};
            d.login.is_hash_password = true;
            break;
        case Vesk_Command_Type::SERVER_CONFIG: d.server_config.config = sample_config(); break;
        // The first bool, free_cls, must stay true here, because the padding test expects byte 69
        // of the written body to be 1 after a 2 has been read and written again.
        case Vesk_Command_Type::MAINTENANCE: d.maintenance = {3, true, false}; break;
        case Vesk_Command_Type::CHECK_INTEGRITY: d.check_integrity = {3, 10, 50}; break;
        case Vesk_Command_Type::ADMIN_LOG_SYNC:
            // Just the leading 12 travels, as an 8-byte count (73 bytes with the head). The print
            // mask, project text, changelist id and flag after it are the client's own options.
            d.admin_log_sync = {12, Vesk_Client_Print_Mask::USERS, "game", 9, true};
            break;
        case Vesk_Command_Type::FIREWALL_EDIT: d.firewall_edit = {"10.0.0.1", true, false}; break;
        case Vesk_Command_Type::USER_ADD: d.user_add.user_data = {0, Vesk_User_Role::MANAGER, "bo@x.io", "bo", 0xFF}; break;
        case Vesk_Command_Type::USER_EDIT: d.user_edit.user_data = {4, Vesk_User_Role::ADMIN, "bo@x.io", "bo", 0xFF}; break;
        case Vesk_Command_Type::USER_RESET_PASSWORD: d.user_reset_password.user_ids = {2, 3, 5}; break;
        case Vesk_Command_Type::PROJECT_ADD: d.project_add.name = "game"; break;
        case Vesk_Command_Type::PROJECT_EDIT: d.project_edit.project = {1, Vesk_Project_State::INACTIVE, "game", 7}; break;
        // Eleven values are set but the payload is 16 bytes (81 - 65). Among those left behind are
        // sent_cl_id and cl_id_still_not_saved, which the receiver must find unchanged.
        case Vesk_Command_Type::PROJECT_SYNC: d.project_sync = {1, 20, 30, 29, 1, 2, 3, 4, 5, 6, 7}; break;
        // The trailing true is auto_switch, which adds no byte: the payload is project 4, name 8 +
        // 4, one 4-byte value and one state byte.
        case Vesk_Command_Type::BRANCH_ADD: d.branch_add = {1, "main", 3, Vesk_Branch_State::INACTIVE, true}; break;
        case Vesk_Command_Type::BRANCH_EDIT: d.branch_edit = {1, 2, "dev", Vesk_Branch_State::DELETED, 0xFF00FF}; break;
        case Vesk_Command_Type::TAG_ADD: d.tag_add = {1, 9, "v1.0", true}; break;
        case Vesk_Command_Type::TAG_REMOVE: d.tag_remove = {1, "v1.0"}; break;
        case Vesk_Command_Type::SHELVE_SYNC:
            d.shelve_sync.project_id = 1;
            d.shelve_sync.cl_id = 9;
            d.shelve_sync.synced_revision = 2;
            d.shelve_sync.uid = 77;
            // This option and from_import are set to prove that they stay local. The payload is 20
            // bytes: three 4-byte values and the 8-byte uid.
            d.shelve_sync.post_shelve_options.commit = true;
            d.shelve_sync.from_import = true;
            break;
        case Vesk_Command_Type::GET_BEGIN: d.get_begin = {1, 2, {9, 3}, 4}; break;
        case Vesk_Command_Type::GET_UPDATE:
            d.get_update.transfer_ids = {1, 2};
            d.get_update.shelve_assets = {{9, 3, 100}, {9, 3, 101}};
            break;
        case Vesk_Command_Type::SHELVE_BEGIN:
            // The comment's count starts at payload byte 29, so 24 fixed bytes still follow the
            // text. A wrong length for the text would therefore shift later members as well, not
            // just spoil the end.
            d.shelve_begin = {5, 1, 2, 0, -1, Vesk_Shelve_Begin_Request_Flags::UPDATE, "fix", 1, 2, 3};
            break;
        // One path of 5 characters takes 8 + 5 bytes and one rename takes 4 + 8 + 5. With the
        // shelve id and two list counts the payload is 54 bytes, and the body 119.
        case Vesk_Command_Type::SHELVE_RENAMES: d.shelve_renames = {5, {"a.txt"}, {{7, "B.txt"}}}; break;
        case Vesk_Command_Type::SHELVE_REVERTS: d.shelve_reverts = {5, {100, 101}}; break;
        case Vesk_Command_Type::SHELVE:
            d.shelve.shelve_id = 5;
            // One change with two merges is the deepest nesting among the request samples: a list
            // whose elements own lists. It takes 8 for the list count, 25 fixed bytes, 8 for the
            // merge count and 2 × 8 for the merges, 57 in all.
            d.shelve.changes = {{Vesk_Asset_Change_Type::ADD, 100, 1, 12, 0xDEAD,
                                 {{3, Vesk_Merge_Type::FULL}, {4, Vesk_Merge_Type::CHERRY_PICK}}}};
            break;
        case Vesk_Command_Type::SHELVE_END: d.shelve_end.shelve_id = 5; break;
        case Vesk_Command_Type::SHELVE_ABORT: d.shelve_abort.shelve_id = 6; break;
        case Vesk_Command_Type::SHELF_REMOVE: d.shelf_remove = {8, 1, 9, 3, {100, 101, 102}}; break;
        // The final true is unlock_assets, which never travels; the pair before it is the override
        // time.
        case Vesk_Command_Type::COMMIT: d.commit = {1, 2, 9, 3, 4, {5, 6}, true}; break;
        // The two transfers announce 3 and 2 bytes, and the data list holds exactly those 5. Keep
        // the sums equal when changing the sample.
        case Vesk_Command_Type::UPLOAD_ASSET: d.upload_asset = {5, {{1, 3}, {2, 2}}, {1, 2, 3, 4, 5}}; break;
        case Vesk_Command_Type::LOCK_ASSETS:
            // The trailing 7 is current_index, a local position. The receiver presets 11 in the
            // test of local members, so a 7 there would mean that it had been sent.
            d.lock_assets = {1, 2, Vesk_Lock_Request_Type::MANUAL, {100, 101}, 7};
            break;
        case Vesk_Command_Type::UNLOCK_ASSETS: d.unlock_assets = {1, 2, {100}, 7}; break;
        case Vesk_Command_Type::ASK_LOCK: d.ask_lock = {1, 2, 100}; break;
        case Vesk_Command_Type::GIVE_LOCK: d.give_lock = {1, 2, 100, 4, true}; break;
        // These types have no request payload to fill. With no default label, a compiler that
        // warns about unhandled enumerators can point out a new command that has no sample yet.
        case Vesk_Command_Type::LOGOUT:
        case Vesk_Command_Type::SHUTDOWN:
        case Vesk_Command_Type::DOWNLOAD_ASSETS: break;
    }
    return r;
}

// A response of `type` with its payload filled.
static Vesk_Command_Response sample_response(Vesk_Command_Type type) {
    Vesk_Command_Response r;
    r.request_id = 0x0102030405060708ull;
    r.type = type;
    // NONE is zero on the wire, so tests that care about the two error bytes replace it with a
    // value of their own.
    r.error = Vesk_Command_Error::NONE;
    auto &d = r.data;
    switch (type) {
        case Vesk_Command_Type::LOGIN_START:
            // The payload is 41 bytes: 4, 8, version 8, 4, two more versions of 8 each and the
            // login type byte. The last version is left at its default to cover eight zero bytes
            // between values that are not zero.
            d.login_start = {3, 613, version_0_12_1(), 2, App_Version{0, 11, 0, 0}, App_Version{},
                             Vesk_Login_Start_Response_Login_Type::PASSWORD};
            break;
        case Vesk_Command_Type::LOGIN: d.login = {{1, 2, 3, 4}, {5, 6}}; break;
        case Vesk_Command_Type::SERVER_CONFIG: d.server_config.config = sample_config(); break;
        case Vesk_Command_Type::MAINTENANCE: d.maintenance = {4, 5}; break;
        case Vesk_Command_Type::CHECK_INTEGRITY:
            d.check_integrity.user_id_performing_check = 3;
            // Each entry is a 12-byte raw image inside a payload that is itself written member by
            // member: user id 4, list count 8, the entries, then the finished byte.
            d.check_integrity.cls_checked = {{1, 0, Vesk_Changelist_Integrity::PASSED},
                                             {2, 17, Vesk_Changelist_Integrity::FAILED}};
            d.check_integrity.finished = true;
            break;
        // The ten 0x5A bytes are not meant to decode as two actions. The response carries
        // action_bytes as plain counted bytes, so reading it succeeds without looking at them;
        // decoding is a separate step, tested in AdminLogSyncCarriesWholeActionsBackToBack.
        case Vesk_Command_Type::ADMIN_LOG_SYNC: d.admin_log_sync = {40, 2, std::vector<uint8_t>(10, 0x5A)}; break;
        case Vesk_Command_Type::USER_ADD: d.user_add.user_id = 8; break;
        case Vesk_Command_Type::USER_RESET_PASSWORD: d.user_reset_password.failed_user_ids = {7}; break;
        case Vesk_Command_Type::PROJECT_ADD: d.project_add = {2, 0}; break;
        case Vesk_Command_Type::PROJECT_SYNC: {
            // This is the deepest response sample: a list of changelists, each with a committed
            // revision that has its own lists of renames, changes and merges. The reset has to
            // walk all of those levels.
            auto &p = d.project_sync;
            p.branch_db_version = 3;
            p.last_asset_id = 20;
            p.last_cl_id = 30;
            p.head_cl_id = 29;
            p.asset_paths = {{1, 0, "art/"}};
            p.cl_entries = {{1, 1, 2, 0, 1, 0, 1}};
            Vesk_Changelist cl;
            cl.id = 1;
            cl.branch_id = 1;
            cl.owner = 2;
            cl.state = Vesk_Changelist_State::COMMITTED;
            cl.num_revisions = 1;
            cl.committed_revision = sample_revision();
            cl.commit_time = {9, 0};
            cl.revisions = {sample_revision()};  // kept in memory only
            // Like revisions, this time is not sent, and the receiver is expected to read 0.0.
            cl.last_access_time = 4.0;
            p.cls.push_back(cl);
            p.finished = true;
            break;
        }
        case Vesk_Command_Type::BRANCH_ADD: d.branch_add.branch_id = 2; break;
        case Vesk_Command_Type::TAG_ADD: d.tag_add = {9, 8}; break;
        case Vesk_Command_Type::TAG_REMOVE: d.tag_remove.cl_id_lost_tag = 9; break;
        case Vesk_Command_Type::SHELVE_SYNC: {
            auto &s = d.shelve_sync;
            s.branch_id = 1;
            s.linked_id = 4;
            s.owner = 2;
            s.state = Vesk_Changelist_State::SHELVED;
            s.num_revisions = 1;
            s.cl_revisions = {sample_revision()};
            // The finished flag is written after the list, so reading it as true also shows that
            // the revisions before it were taken at their exact length.
            s.finished = true;
            break;
        }
        case Vesk_Command_Type::GET_UPDATE: d.get_update.transfer_sizes = {100, 200}; break;
        case Vesk_Command_Type::SHELVE_BEGIN: d.shelve_begin = {9, 1, 0, 2, Vesk_Changelist_State::SHELVED, 3}; break;
        case Vesk_Command_Type::SHELVE_RENAMES: d.shelve_renames.new_asset_ids = {100}; break;
        case Vesk_Command_Type::SHELVE: d.shelve.required_transfers = {{100, 1, 1}, {101, 2, 2}}; break;
        case Vesk_Command_Type::SHELVE_END: d.shelve_end = {0, 3, {7, 0}}; break;
        case Vesk_Command_Type::SHELF_REMOVE: d.shelf_remove.cl_revision = 4; break;
        case Vesk_Command_Type::COMMIT: d.commit.cl_id = 10; break;
        case Vesk_Command_Type::UPLOAD_ASSET: d.upload_asset.failed_transfer_id = 2; break;
        // Three lists in a row: ids, sizes and the joined bytes, where the sizes 3 and 2 add up to
        // the 5 bytes. CutInsideAListKeepsTheHead uses this order to find which lists survive a
        // cut.
        case Vesk_Command_Type::DOWNLOAD_ASSETS: d.download_assets = {{1, 2}, {3, 2}, {1, 2, 3, 4, 5}}; break;
        case Vesk_Command_Type::LOCK_ASSETS: d.lock_assets.locks = {{100, 2, {{3, Vesk_Lock_Request_Type::MANUAL}}}}; break;
        case Vesk_Command_Type::UNLOCK_ASSETS: d.unlock_assets.locks = {{101, 2, {}}}; break;
        case Vesk_Command_Type::ASK_LOCK: d.ask_lock = {Vesk_Ask_Lock_Response_Result::OWNER_OFFLINE, 7}; break;
        case Vesk_Command_Type::GIVE_LOCK:
            // A single lock with no outer count: 16 bytes for the lock including its own list
            // count, then 8 for each of the two requests.
            d.give_lock.lock = {100, 2, {{3, Vesk_Lock_Request_Type::AUTOMATIC}, {4, Vesk_Lock_Request_Type::FORCED}}};
            break;
        default: break;  // the empty payloads
    }
    return r;
}

// =================================================================================================
// Shared checks
// =================================================================================================

// Every cut of the body fails to read, and every buffer shorter than the body fails to take it;
// neither moves past the bytes it has. What a cut read allocated goes back through the reset.
template <typename Record>
static void expect_every_cut_fails(const Record &record, const std::vector<uint8_t> &body, const char *what) {
    // The loop stops before the full size, because that length must succeed. A 65-byte LOGOUT
    // request gives the cuts 0 to 64.
    for (size_t n = 0; n < body.size(); n++) {
        std::vector<uint8_t> cut(body.begin(), body.begin() + (long)n);
        // A new record for each cut means that ownership left over from an earlier length cannot
        // hide or cause a failure in this one.
        Record back;
        int64_t offset = 0;
        EXPECT_FALSE(read_binary(cut, offset, back)) << what << " cut at " << n;
        EXPECT_LE(offset, (int64_t)n) << what;
        // The reset has to cope with a read that stopped anywhere. With 8 bytes the type byte has
        // not been read yet, so the record still has its default type and must come out owning
        // nothing.
        vesk_command_reset(back);
        EXPECT_EQ(wire_ownership(back).owning_members, 0) << what << " cut at " << n;

        // The buffer has exactly n bytes, so a write that did not check the end would leave the
        // vector. The offset may advance over members that did fit, but not beyond n.
        std::vector<uint8_t> small(n, 0xEE);
        offset = 0;
        EXPECT_FALSE(write_binary(small, offset, record)) << what << " buffer of " << n;
        EXPECT_LE(offset, (int64_t)n) << what;
    }
}

// Reads the body back, checks that it was read whole, that it writes the same bytes again and
// that the reset leaves nothing owned.
template <typename Record>
static Record read_back(const std::vector<uint8_t> &body, const char *what) {
    // The record is returned with its lists and strings still held. Callers that check ownership
    // run vesk_command_reset on it themselves.
    Record back;
    int64_t offset = 0;
    // These are EXPECT checks because the function returns a value; the fatal ASSERT macros of
    // GoogleTest can be used only in functions that return void.
    EXPECT_TRUE(read_binary(body, offset, back)) << what;
    EXPECT_EQ(offset, (int64_t)body.size()) << what;
    // Writing the record again is what covers each payload without comparing it member by member:
    // a member that was skipped, swapped or cut short on reading gives different bytes here.
    EXPECT_EQ(wire_write(back), body) << what;
    return back;
}

// =================================================================================================
// The command table
// =================================================================================================

static_assert(VESK_COMMAND_PAYLOAD_BUDGET == 65332);

// The number of every command is its byte on the wire; the flags are who may send it and what the
// server checks before it runs.
TEST(Command_Table, NumbersNamesAndFlagsOfEveryCommand) {
    // The aliases are constexpr for a reason: ADMIN | PROJECT has type int, and putting an int
    // into the uint16_t flags inside braces is allowed only for a constant that fits.
    constexpr uint16_t ADMIN = VESK_COMMAND_ADMIN, PROJECT = VESK_COMMAND_PROJECT, BRANCH = VESK_COMMAND_BRANCH,
                       STREAMED = VESK_COMMAND_STREAMED;
    // The expected values are written out by hand rather than taken from the table under test, so
    // changing a number or a flag there has to be repeated here on purpose.
    struct Row {
        Vesk_Command_Type type;
        int number;
        const char *name;
        uint16_t flags;
    };
    // The numbers leave gaps: 10 to 19, 23 to 39, 48 to 59, 62 to 79, 87 to 99, and 105 between
    // two lock commands. Rows stay in ascending order, because the last loop compares them by
    // position.
    const Row rows[] = {
        {Vesk_Command_Type::LOGIN_START, 1, "LOGIN_START", VESK_COMMAND_BEFORE_LOGIN},
        {Vesk_Command_Type::LOGIN, 2, "LOGIN", VESK_COMMAND_BEFORE_LOGIN},
        {Vesk_Command_Type::LOGOUT, 3, "LOGOUT", 0},
        {Vesk_Command_Type::SHUTDOWN, 4, "SHUTDOWN", ADMIN},
        {Vesk_Command_Type::SERVER_CONFIG, 5, "SERVER_CONFIG", 0},
        {Vesk_Command_Type::MAINTENANCE, 6, "MAINTENANCE", ADMIN | PROJECT},
        {Vesk_Command_Type::CHECK_INTEGRITY, 7, "CHECK_INTEGRITY", ADMIN | PROJECT | STREAMED},
        {Vesk_Command_Type::ADMIN_LOG_SYNC, 8, "ADMIN_LOG_SYNC", STREAMED},
        {Vesk_Command_Type::FIREWALL_EDIT, 9, "FIREWALL_EDIT", ADMIN},
        {Vesk_Command_Type::USER_ADD, 20, "USER_ADD", VESK_COMMAND_GRANTS_ROLE},
        {Vesk_Command_Type::USER_EDIT, 21, "USER_EDIT", VESK_COMMAND_GRANTS_ROLE},
        {Vesk_Command_Type::USER_RESET_PASSWORD, 22, "USER_RESET_PASSWORD", VESK_COMMAND_MANAGER},
        {Vesk_Command_Type::PROJECT_ADD, 40, "PROJECT_ADD", ADMIN},
        {Vesk_Command_Type::PROJECT_EDIT, 41, "PROJECT_EDIT", ADMIN},
        {Vesk_Command_Type::PROJECT_SYNC, 42, "PROJECT_SYNC", PROJECT | STREAMED},
        {Vesk_Command_Type::BRANCH_ADD, 43, "BRANCH_ADD", PROJECT},
        {Vesk_Command_Type::BRANCH_EDIT, 44, "BRANCH_EDIT", BRANCH},
        {Vesk_Command_Type::TAG_ADD, 45, "TAG_ADD", PROJECT},
        {Vesk_Command_Type::TAG_REMOVE, 46, "TAG_REMOVE", PROJECT},
        {Vesk_Command_Type::SHELVE_SYNC, 47, "SHELVE_SYNC", PROJECT | STREAMED},
        {Vesk_Command_Type::GET_BEGIN, 60, "GET_BEGIN", BRANCH},
        {Vesk_Command_Type::GET_UPDATE, 61, "GET_UPDATE", 0},
        {Vesk_Command_Type::SHELVE_BEGIN, 80, "SHELVE_BEGIN", VESK_COMMAND_OPEN_BRANCH},
        {Vesk_Command_Type::SHELVE_RENAMES, 81, "SHELVE_RENAMES", 0},
        {Vesk_Command_Type::SHELVE_REVERTS, 82, "SHELVE_REVERTS", 0},
        {Vesk_Command_Type::SHELVE, 83, "SHELVE", 0},
        {Vesk_Command_Type::SHELVE_END, 84, "SHELVE_END", 0},
        {Vesk_Command_Type::SHELVE_ABORT, 85, "SHELVE_ABORT", 0},
        {Vesk_Command_Type::SHELF_REMOVE, 86, "SHELF_REMOVE", 0},
        {Vesk_Command_Type::COMMIT, 100, "COMMIT", VESK_COMMAND_OPEN_BRANCH},
        {Vesk_Command_Type::UPLOAD_ASSET, 101, "UPLOAD_ASSET", 0},
        {Vesk_Command_Type::DOWNLOAD_ASSETS, 102, "DOWNLOAD_ASSETS", STREAMED},
        {Vesk_Command_Type::LOCK_ASSETS, 103, "LOCK_ASSETS", BRANCH | STREAMED},
        {Vesk_Command_Type::UNLOCK_ASSETS, 104, "UNLOCK_ASSETS", BRANCH | STREAMED},
        {Vesk_Command_Type::ASK_LOCK, 106, "ASK_LOCK", BRANCH},
        {Vesk_Command_Type::GIVE_LOCK, 107, "GIVE_LOCK", BRANCH},
    };
    static_assert(std::size(rows) == std::size(ALL_COMMAND_TYPES));
    int num_commands = 0;
    // All 256 values of the type byte are tried, not just the 36 in use, so the gaps are covered
    // as well.
    for (int number = 0; number < 256; number++) {
        const Vesk_Command_Info *info = vesk_command_info((Vesk_Command_Type)number);
        const Row *row = nullptr;
        for (const Row &r : rows)
            if (r.number == number) row = &r;
        // A number with no row must have no table entry and must print as plain digits, so 105
        // prints as "105".
        if (!row) {
            EXPECT_EQ(info, nullptr) << number;
            EXPECT_EQ(vesk_command_type_tprint((Vesk_Command_Type)number), std::to_string(number));
            continue;
        }
        num_commands++;
        EXPECT_EQ((int)row->type, number) << row->name;
        // This check has to be fatal, since the pointer is followed right after it.
        ASSERT_NE(info, nullptr) << row->name;
        EXPECT_EQ(info->type, row->type);
        EXPECT_EQ(info->name, row->name);
        EXPECT_EQ(vesk_command_type_tprint(row->type), row->name);
        EXPECT_EQ(info->flags, row->flags) << row->name;
    }
    // The count falls below 36 if two rows share a number, because the search keeps just the last
    // match, or if a row has a number outside 0 to 255.
    EXPECT_EQ(num_commands, 36);
    // The names the serializer and the log print are the table's, in the table's order.
    ASSERT_EQ(Dv_Enum<Vesk_Command_Type>::values.size(), std::size(rows));
    // The size was asserted just before, so the index stays inside both tables.
    for (size_t i = 0; i < std::size(rows); i++) {
        EXPECT_EQ(Dv_Enum<Vesk_Command_Type>::values[i].value, rows[i].type);
        EXPECT_EQ(Dv_Enum<Vesk_Command_Type>::values[i].name, rows[i].name);
    }
}

TEST(Command_Table, ScopeIsTheProjectAndBranchThePayloadNames) {
    struct Case {
        Vesk_Command_Type type;
        uint32_t project_id, branch_id;
    };
    // TAG_REMOVE and CHECK_INTEGRITY name a project and no branch, so their branch must come out
    // as 0. LOGIN names neither, and 50 is no command, so both give 0 and 0.
    const Case cases[] = {
        {Vesk_Command_Type::COMMIT, 3, 4},        {Vesk_Command_Type::GIVE_LOCK, 5, 6},
        {Vesk_Command_Type::TAG_REMOVE, 7, 0},    {Vesk_Command_Type::CHECK_INTEGRITY, 8, 0},
        {Vesk_Command_Type::LOGIN, 0, 0},         {(Vesk_Command_Type)50, 0, 0},
    };
    for (const Case &c : cases) {
        Vesk_Command_Request request;
        request.type = c.type;
        // The payloads are filled together with different ids, so the result shows where it came
        // from: a COMMIT must give 3 and 4, and a 5 would mean that GIVE_LOCK's payload had been
        // read.
        request.data.commit.project_id = 3;
        request.data.commit.branch_id = 4;
        request.data.give_lock.project_id = 5;
        request.data.give_lock.branch_id = 6;
        request.data.tag_remove.project_id = 7;
        request.data.check_integrity.project_id = 8;
        request.data.tag_add.project_id = 9;  // a payload the type does not select is never read
        // Starting from 99 shows that both outputs are written even when the command has no scope;
        // otherwise LOGIN would leave 99 behind instead of 0.
        uint32_t project_id = 99, branch_id = 99;
        vesk_command_request_scope(request, project_id, branch_id);
        EXPECT_EQ(project_id, c.project_id) << (int)c.type;
        EXPECT_EQ(branch_id, c.branch_id) << (int)c.type;
    }
}

// =================================================================================================
// Requests
// =================================================================================================

TEST(Command_Request, BodySizeOfEveryType) {
    // 65 bytes of head (id 8, type 1, token 56), then the payload of the sample.
    struct Case {
        // The sums below are split as head, fixed part, then text or elements. LOGIN_START is 65 +
        // 24 + 15 = 104: the 24 is the e-mail count, the machine id and the version at 8 bytes
        // each, and the 15 is the e-mail's characters.
        Vesk_Command_Type type;
        int64_t size;
    } cases[] = {
        {Vesk_Command_Type::LOGIN_START, 65 + 24 + 15},            // e-mail "ann@example.com"
        {Vesk_Command_Type::LOGIN, 121},                           // raw 56
        {Vesk_Command_Type::LOGOUT, 65},
        {Vesk_Command_Type::SHUTDOWN, 65},
        {Vesk_Command_Type::SERVER_CONFIG, 65 + 1 + 27 + 4},       // port "9000"
        {Vesk_Command_Type::MAINTENANCE, 73},                      // raw 8
        {Vesk_Command_Type::CHECK_INTEGRITY, 81},                  // raw 16
        {Vesk_Command_Type::ADMIN_LOG_SYNC, 73},                   // the count only
        {Vesk_Command_Type::FIREWALL_EDIT, 65 + 8 + 8 + 2},        // ip "10.0.0.1"
        {Vesk_Command_Type::USER_ADD, 65 + 29 + 7 + 2},            // "bo@x.io", "bo"
        {Vesk_Command_Type::USER_EDIT, 65 + 29 + 7 + 2},
        {Vesk_Command_Type::USER_RESET_PASSWORD, 73 + 4 * 3},
        {Vesk_Command_Type::PROJECT_ADD, 65 + 8 + 4},
        {Vesk_Command_Type::PROJECT_EDIT, 65 + 21 + 4},
        {Vesk_Command_Type::PROJECT_SYNC, 81},
        {Vesk_Command_Type::BRANCH_ADD, 65 + 4 + 8 + 4 + 4 + 1},   // name "main"
        {Vesk_Command_Type::BRANCH_EDIT, 65 + 4 + 4 + 8 + 3 + 1 + 4},
        {Vesk_Command_Type::TAG_ADD, 65 + 4 + 4 + 8 + 4 + 1},
        {Vesk_Command_Type::TAG_REMOVE, 65 + 4 + 8 + 4},
        {Vesk_Command_Type::SHELVE_SYNC, 85},
        {Vesk_Command_Type::GET_BEGIN, 89},                        // raw 24
        {Vesk_Command_Type::GET_UPDATE, 65 + 8 + 2 * 8 + 8 + 2 * 12},
        {Vesk_Command_Type::SHELVE_BEGIN, 65 + 61 + 3},            // comment "fix"
        {Vesk_Command_Type::SHELVE_RENAMES, 65 + 8 + 8 + 13 + 8 + 17},
        {Vesk_Command_Type::SHELVE_REVERTS, 81 + 4 * 2},
        {Vesk_Command_Type::SHELVE, 65 + 8 + 57},                  // one change with two merges
        {Vesk_Command_Type::SHELVE_END, 73},
        {Vesk_Command_Type::SHELVE_ABORT, 73},
        {Vesk_Command_Type::SHELF_REMOVE, 97 + 4 * 3},
        {Vesk_Command_Type::COMMIT, 101},
        {Vesk_Command_Type::UPLOAD_ASSET, 65 + 8 + 8 + 2 * 16 + 8 + 5},
        {Vesk_Command_Type::DOWNLOAD_ASSETS, 65},
        {Vesk_Command_Type::LOCK_ASSETS, 82 + 4 * 2},
        {Vesk_Command_Type::UNLOCK_ASSETS, 81 + 4 * 1},
        {Vesk_Command_Type::ASK_LOCK, 77},
        {Vesk_Command_Type::GIVE_LOCK, 85},
    };
    static_assert(std::size(cases) == 36);
    for (const Case &c : cases) {
        Vesk_Command_Request request = sample_request(c.type);
        // The size computed in advance and the bytes actually written come from separate calls,
        // and both must match the table. If they disagreed, a buffer sized by the first would not
        // fit the second.
        EXPECT_EQ(dv_binary_size(request), c.size) << (int)c.type;
        std::vector<uint8_t> body = wire_write(request);
        ASSERT_EQ((int64_t)body.size(), c.size) << (int)c.type;
        // The type follows the 8-byte id, so it is byte 8 of the body in requests and responses
        // alike.
        EXPECT_EQ(body[8], (uint8_t)c.type);
        Vesk_Command_Request back = read_back<Vesk_Command_Request>(body, "request");
        EXPECT_EQ(back.id, request.id);
        EXPECT_EQ(back.auth_token, request.auth_token);
        vesk_command_reset(back);
        EXPECT_EQ(wire_ownership(back).owning_members, 0) << (int)c.type;
    }
}

TEST(Command_Request, SizesGrowByFourBytesPerId) {
    for (size_t n : {0u, 1u, 7u}) {
        std::vector<uint32_t> ids(n, 42);
        struct Case {
            Vesk_Command_Type type;
            // The base is the body size with no ids. LOCK_ASSETS is 65 + 4 + 4 + 1 + 8 = 82, where
            // the 8 is the list count, so 7 ids give 82 + 28 = 110.
            int64_t base;
        } cases[] = {{Vesk_Command_Type::LOCK_ASSETS, 82},
                     {Vesk_Command_Type::UNLOCK_ASSETS, 81},
                     {Vesk_Command_Type::USER_RESET_PASSWORD, 73},
                     {Vesk_Command_Type::SHELVE_REVERTS, 81},
                     {Vesk_Command_Type::SHELF_REMOVE, 97}};
        for (const Case &c : cases) {
            Vesk_Command_Request r = sample_request(c.type);
            // All five lists are set each time, so one loop body serves the five types. The size
            // check then also shows that just the list of the request's own type is written.
            r.data.lock_assets.asset_ids = ids;
            r.data.unlock_assets.asset_ids = ids;
            r.data.user_reset_password.user_ids = ids;
            r.data.shelve_reverts.asset_ids = ids;
            r.data.shelf_remove.asset_ids = ids;
            EXPECT_EQ((int64_t)wire_write(r).size(), c.base + 4 * (int64_t)n) << (int)c.type << " n " << n;
        }
    }
    // Both lists of SHELVE_RENAMES empty: the shelve id and two zero counts.
    Vesk_Command_Request r = sample_request(Vesk_Command_Type::SHELVE_RENAMES);
    r.data.shelve_renames.new_asset_paths.clear();
    r.data.shelve_renames.asset_renames.clear();
    std::vector<uint8_t> body = wire_write(r);
    ASSERT_EQ(body.size(), 65u + 24u);
    // The comparison starts at 73, past the head and the shelve id, which is 5 and so not zero.
    // The 16 bytes left are the two list counts.
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 73, body.end()), std::vector<uint8_t>(16, 0));
}

TEST(Command_Request, LoginBytes) {
    Vesk_Command_Request r;
    // In little-endian order this id goes out as 01 02 03 up to 08, which makes a byte order error
    // easy to see in a failed comparison.
    r.id = 0x0807060504030201ull;
    r.type = Vesk_Command_Type::LOGIN;
    r.auth_token.machine_id = 0x11;
    r.auth_token.hash = {0x21, 0x22, 0x23, 0x24};
    // The negative upper half covers the sign: -2 must go out as FE followed by seven FF bytes and
    // come back as -2.
    r.auth_token.time_expires = {0x31, -2};
    // Garbage in the padding and a bool byte of 2 must not reach the wire.
    std::memset((void *)&r.data.login, 0xAB, sizeof r.data.login);
    r.data.login.machine_id = 0x41;
    r.data.login.hash = {0x51, 0x52, 0x53, 0x54};
    r.data.login.full_cl_id = {0x61, 0x62, 0x63};
    // The bool is a wrapper around one byte, so its value member can hold a 2. The expected bytes
    // below have a 1 in that place.
    r.data.login.is_hash_password.value = 2;

    Wire_Bytes e;
    // The three parts are the head without the token, 9 bytes, then the token and the login
    // payload, 56 bytes each: 121 in total.
    e.u64(0x0807060504030201ull).u8(2);
    e.u64(0x11).u64(0x21).u64(0x22).u64(0x23).u64(0x24).u64(0x31).u64((uint64_t)-2);
    e.u64(0x41).u64(0x51).u64(0x52).u64(0x53).u64(0x54).u32(0x61).u32(0x62).u32(0x63).u8(1).zeros(3);
    ASSERT_EQ(e.bytes.size(), 121u);
    std::vector<uint8_t> body = wire_write(r);
    EXPECT_EQ(body, e.bytes);

    Vesk_Command_Request back = read_back<Vesk_Command_Request>(body, "login");
    EXPECT_EQ(back.data.login.full_cl_id.cl_id, 0x63u);
    EXPECT_TRUE(back.data.login.is_hash_password);
    EXPECT_EQ(back.auth_token.time_expires.high, -2);
}

TEST(Command_Request, TokenIsSentAsFiftySixZeroBytesWhenEmpty) {
    Vesk_Command_Request r = sample_request(Vesk_Command_Type::LOGIN_START);
    r.auth_token = {};
    std::vector<uint8_t> body = wire_write(r);
    // The token takes bytes 9 to 64, after the id and the type. Its size does not change when it
    // is empty, so the payload begins at 65 for every request.
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 9, body.begin() + 65), std::vector<uint8_t>(56, 0));
    // The payload follows member by member: the counted e-mail, the machine id, the version.
    Wire_Bytes e;
    e.u64(15);
    for (char c : std::string("ann@example.com")) e.u8((uint8_t)c);
    e.u64(0xABCDEF).u16(0).u16(12).u16(1).u16(0);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 65, body.end()), e.bytes);
}

TEST(Command_Request, RawPayloadsSendZeroPaddingAndReadAnyPadding) {
    struct Case {
        Vesk_Command_Type type;
        std::vector<int> padding;  // body offsets
        int bool_at;
    } cases[] = {{Vesk_Command_Type::LOGIN, {118, 119, 120}, 117},
                 {Vesk_Command_Type::MAINTENANCE, {71, 72}, 69},
                 {Vesk_Command_Type::GIVE_LOCK, {82, 83, 84}, 81}};
    // The offsets in the table are 65 plus the offset in the struct: the login bool at 52 is at
    // 117, and its padding at 53 to 55 is at 118 to 120.
    for (const Case &c : cases) {
        Vesk_Command_Request r = sample_request(c.type);
        std::vector<uint8_t> clean = wire_write(r);
        // The three payloads are smeared whatever the type is, which is harmless, as the writer
        // takes just the one that the type selects. The clean copy was written before this, so
        // equal bytes mean that padding has no effect.
        wire_smear_padding(r.data.login, 0xCD);
        wire_smear_padding(r.data.maintenance, 0xCD);
        wire_smear_padding(r.data.give_lock, 0xCD);
        std::vector<uint8_t> body = wire_write(r);
        EXPECT_EQ(body, clean) << (int)c.type;
        for (int off : c.padding) EXPECT_EQ(body[(size_t)off], 0) << (int)c.type << " at " << off;

        // Padding that is not zero and a bool byte of 2 read with success; the bool reads true and
        // is written back as 1, the padding as zero.
        std::vector<uint8_t> hostile = body;
        for (int off : c.padding) hostile[(size_t)off] = 0x77;
        hostile[(size_t)c.bool_at] = 2;
        Vesk_Command_Request back;
        int64_t offset = 0;
        EXPECT_TRUE(read_binary(hostile, offset, back)) << (int)c.type;
        EXPECT_EQ(offset, (int64_t)hostile.size());
        // Each of the three types keeps its bool in another payload, so the one to check is picked
        // by type. MAINTENANCE has two bools, and byte 69 belongs to free_cls.
        bool b = c.type == Vesk_Command_Type::LOGIN         ? (bool)back.data.login.is_hash_password
                 : c.type == Vesk_Command_Type::MAINTENANCE ? (bool)back.data.maintenance.free_cls
                                                            : (bool)back.data.give_lock.give;
        EXPECT_TRUE(b) << (int)c.type;
        // This compares with the first body and not the altered one. The samples set these bools
        // to true, so turning 2 into 1 and clearing the padding gives back exactly the first
        // bytes.
        EXPECT_EQ(wire_write(back), body) << (int)c.type;
    }
}

TEST(Command_Request, UnknownTypesAreTheHeadAlone) {
    // The values cover zero, gaps between the command groups (10, 23, 105) and numbers above the
    // last command, 107.
    for (int type : {0, 10, 23, 105, 200, 255}) {
        Vesk_Command_Request r = sample_request(Vesk_Command_Type::LOGIN_START);  // a payload that must not go
        r.type = (Vesk_Command_Type)type;
        std::vector<uint8_t> body = wire_write(r);
        ASSERT_EQ(body.size(), 65u) << type;
        Vesk_Command_Request back;
        // Two different payloads are filled before the read, so the checks below show that an
        // unknown type leaves the receiver's payloads as they were, and does not clear them.
        back.data.login.machine_id = 77;
        back.data.login_start.email = "kept";
        int64_t offset = 0;
        EXPECT_TRUE(read_binary(body, offset, back)) << type;
        EXPECT_EQ(offset, 65);
        EXPECT_EQ((int)back.type, type);
        EXPECT_EQ(back.data.login.machine_id, 77u);
        EXPECT_EQ(back.data.login_start.email, "kept");
    }
    // A request that was never given a type has type 0, which is also unknown, so it writes the
    // head alone.
    Vesk_Command_Request zero;
    EXPECT_EQ(wire_write(zero), std::vector<uint8_t>(65, 0));
}

TEST(Command_Request, LocalMembersKeepTheReceiversValues) {
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        std::vector<uint8_t> body = wire_write(sample_request(type));
        Vesk_Command_Request back;
        // The receiver's values are chosen to differ from the sample's: 5 against 99, 7.0 against
        // 1.5, false against true. If one of these members were sent, the sample of its type would
        // overwrite it and fail the check.
        back.client_request_id = 5;
        back.time_created = 7.0;
        back.data.lock_assets.current_index = 11;
        back.data.unlock_assets.current_index = 12;
        back.data.commit.unlock_assets = false;
        back.data.branch_add.auto_switch = false;
        back.data.project_sync.sent_cl_id = 13;
        back.data.admin_log_sync.cl_id = 14;
        back.data.shelve_sync.from_import = false;
        int64_t offset = 0;
        ASSERT_TRUE(read_binary(body, offset, back)) << (int)type;
        EXPECT_EQ(back.client_request_id, 5u);
        EXPECT_EQ(back.time_created, 7.0);
        // From here on some members were not preset, so they must still have the defaults of a new
        // record, although the sender had 2.5 here.
        EXPECT_EQ(back.time_started_processing, 0.0);
        EXPECT_EQ(back.data.lock_assets.current_index, 11);
        EXPECT_EQ(back.data.unlock_assets.current_index, 12);
        EXPECT_FALSE(back.data.commit.unlock_assets);
        EXPECT_FALSE(back.data.branch_add.auto_switch);
        EXPECT_EQ(back.data.project_sync.sent_cl_id, 13u);
        EXPECT_EQ(back.data.project_sync.cl_id_still_not_saved, 0u);
        EXPECT_EQ(back.data.admin_log_sync.cl_id, 14u);
        EXPECT_TRUE(back.data.admin_log_sync.project_id_or_name.empty());
        EXPECT_EQ(back.data.admin_log_sync.print_mask, Vesk_Client_Print_Mask{});
        EXPECT_FALSE(back.data.shelve_sync.from_import);
        EXPECT_FALSE(back.data.shelve_sync.post_shelve_options.commit);
        // The default of this option is not zero but a time whose upper half is the smallest
        // 64-bit value, so it is compared with exactly that.
        EXPECT_EQ(back.data.shelve_sync.post_shelve_options.override_time, (Vesk_Time{0, INT64_MIN}));
    }
}

TEST(Command_Request, CommitOverrideTimeTravelsWhole) {
    Vesk_Command_Request r = sample_request(Vesk_Command_Type::COMMIT);
    r.data.commit.override_time = {0, INT64_MIN};  // the commit takes the server's clock
    std::vector<uint8_t> body = wire_write(r);
    Wire_Bytes e;
    // The lower half of the time goes first and the upper half second. The smallest 64-bit value
    // has just its top bit set, so a slip in the order or the sign would show.
    e.u32(1).u32(2).u32(9).u32(3).u32(4).u64(0).u64(0x8000000000000000ull);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 65, body.end()), e.bytes);
    Vesk_Command_Request back = read_back<Vesk_Command_Request>(body, "commit");
    EXPECT_EQ(back.data.commit.override_time.high, INT64_MIN);
}

TEST(Command_Request, EveryCutFailsBothWays) {
    // For COMMIT, with a body of 101 bytes, this means 101 short reads and 101 short buffers, from
    // 0 to 100 bytes.
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        Vesk_Command_Request r = sample_request(type);
        expect_every_cut_fails(r, wire_write(r), "request");
    }
}

TEST(Command_Request, CutInsideAListKeepsTheHeadAndTheResetReleasesTheRest) {
    Vesk_Command_Request r = sample_request(Vesk_Command_Type::SHELVE_RENAMES);
    std::vector<uint8_t> body = wire_write(r);
    // Cut inside the second list, after the first list was read whole.
    std::vector<uint8_t> cut(body.begin(), body.end() - 3);
    // The cut keeps 116 of the 119 bytes. The second list's count is still there, so the read
    // fails inside its one record and not at the count.
    Vesk_Command_Request back;
    int64_t offset = 0;
    EXPECT_FALSE(read_binary(cut, offset, back));
    // A failed read does not roll back: what was read before the cut stays in the record. A caller
    // can therefore still see the id and type of a broken request, and must reset it to release
    // the list that was completed.
    EXPECT_EQ(back.id, r.id);
    EXPECT_EQ(back.type, Vesk_Command_Type::SHELVE_RENAMES);
    EXPECT_EQ(back.auth_token, r.auth_token);
    EXPECT_EQ(back.data.shelve_renames.new_asset_paths, std::vector<std::string>{"a.txt"});
    vesk_command_reset(back);
    EXPECT_EQ(wire_ownership(back).owning_members, 0);
    EXPECT_EQ(back.auth_token, Vesk_Auth_Token{});
}

TEST(Command_Request, ResetReleasesOnlyWhatTheTypeOwnsAndKeepsTheRest) {
    // SHELVE: each change's merges and the change list go; id, type and shelve id stay.
    Vesk_Command_Request r = sample_request(Vesk_Command_Type::SHELVE);
    // The type has to survive the reset, because it decides which payload's memory is released.
    // That is also what makes a second call possible.
    vesk_command_reset(r);
    EXPECT_EQ(r.id, 0x1122334455667788ull);
    EXPECT_EQ(r.type, Vesk_Command_Type::SHELVE);
    EXPECT_EQ(r.data.shelve.shelve_id, 5u);
    EXPECT_TRUE(r.data.shelve.changes.empty());
    EXPECT_EQ(r.auth_token, Vesk_Auth_Token{});
    EXPECT_EQ(wire_ownership(r).owning_members, 0);
    vesk_command_reset(r);  // twice does no harm
    EXPECT_EQ(r.data.shelve.shelve_id, 5u);

    // ADMIN_LOG_SYNC: the client's project text goes, its other options stay.
    Vesk_Command_Request a = sample_request(Vesk_Command_Type::ADMIN_LOG_SYNC);
    // A hundred characters are more than the inline buffer of the common std::string
    // implementations, so the string really holds heap memory. The sample's "game" could live
    // inside the object and would prove nothing about release.
    a.data.admin_log_sync.project_id_or_name = std::string(100, 'p');
    vesk_command_reset(a);
    EXPECT_EQ(wire_ownership(a).owning_members, 0);
    EXPECT_EQ(a.data.admin_log_sync.client_index_count, 12);
    EXPECT_EQ(a.data.admin_log_sync.cl_id, 9u);
    EXPECT_TRUE(a.data.admin_log_sync.sync_project);

    // SERVER_CONFIG: the port goes, the plain settings stay.
    Vesk_Command_Request c = sample_request(Vesk_Command_Type::SERVER_CONFIG);
    // The port is made long for the same reason as the project text above: "9000" may need no
    // allocation.
    c.data.server_config.config.port = std::string(64, '9');
    vesk_command_reset(c);
    EXPECT_EQ(wire_ownership(c).owning_members, 0);
    EXPECT_EQ(c.data.server_config.config.uid, 613u);
}

TEST(Command_Request, NewRequestPayloadsAreAllZero) {
    // A new request of any type writes a zero head apart from its type byte, and a payload of zero
    // bytes, but for the configuration of SERVER_CONFIG: not reading; uid, version, empty port, and
    // the server's defaults ON_VERSION_UPGRADE, INFO, firewall on.
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        Vesk_Command_Request r;
        r.type = type;
        std::vector<uint8_t> body = wire_write(r);
        // The expected vector takes its length from the body, so this test checks content and not
        // length. The lengths are fixed in BodySizeOfEveryType.
        std::vector<uint8_t> expected(body.size(), 0);
        expected[8] = (uint8_t)type;
        if (type == Vesk_Command_Type::SERVER_CONFIG) {
            ASSERT_EQ(body.size(), 65u + 1u + 27u);
            // The configuration starts at 66, after the head and one flag byte. Its uid, version
            // and port count take 24 bytes, so the three defaults, each 1, are bytes 90, 91 and
            // 92.
            expected[65 + 1 + 24] = 1;
            expected[65 + 1 + 25] = 1;
            expected[65 + 1 + 26] = 1;
        }
        EXPECT_EQ(body, expected) << (int)type;
    }
    Vesk_Command_Request r;
    r.type = Vesk_Command_Type::SERVER_CONFIG;
    EXPECT_EQ(wire_write(r).size(), 65u + 1u + 27u);
}

// =================================================================================================
// Hostile request bodies
// =================================================================================================

// The body offset of the first count of each list-carrying sample.
struct Count_Case {
    Vesk_Command_Type type;
    // The offset is counted from the start of the body, head included, and points at an 8-byte
    // count.
    int64_t count_at;
};
// The offsets follow from the samples and must change with them. In GET_UPDATE the first list
// takes 8 + 2 × 8 = 24 bytes, so the second count is at 65 + 24; in UPLOAD_ASSET two transfers
// take 8 + 2 × 16 = 40, so the byte count is at 73 + 40.
static const Count_Case REQUEST_COUNT_CASES[] = {
    {Vesk_Command_Type::LOGIN_START, 65},           // e-mail
    {Vesk_Command_Type::USER_RESET_PASSWORD, 65},   // [..] u32
    {Vesk_Command_Type::GET_UPDATE, 65},            // [..] s64
    {Vesk_Command_Type::GET_UPDATE, 65 + 24},       // [..] Vesk_Shelve_Asset
    {Vesk_Command_Type::SHELVE_RENAMES, 73},        // [..] string
    {Vesk_Command_Type::SHELVE_RENAMES, 73 + 21},   // [..] rename records
    {Vesk_Command_Type::SHELVE, 73},                // [..] Vesk_Asset_Change
    {Vesk_Command_Type::SHELVE, 73 + 8 + 25},       // merges of the first change
    {Vesk_Command_Type::UPLOAD_ASSET, 73},          // [..] Vesk_Transfer_Info
    {Vesk_Command_Type::UPLOAD_ASSET, 73 + 40},     // [..] u8
    {Vesk_Command_Type::SHELVE_BEGIN, 65 + 29},     // comment
};

TEST(Command_Request_Hostile, LyingCountsFailWithoutAllocating) {
    for (const Count_Case &c : REQUEST_COUNT_CASES) {
        std::vector<uint8_t> body = wire_write(sample_request(c.type));
        // This is the number of bytes after the count. For LOGIN_START it is 104 - 65 - 8 = 31, so
        // 32 is the smallest count that cannot fit even with one-byte elements.
        int64_t left = (int64_t)body.size() - c.count_at - 8;
        // The large counts would overflow if multiplied by an element size before being checked,
        // and the negative ones would turn huge if converted to an unsigned size. The reader has
        // to refuse them before either happens.
        for (int64_t count : {left + 1, (int64_t)1000000, std::numeric_limits<int64_t>::max(), (int64_t)-1,
                              std::numeric_limits<int64_t>::min()}) {
            std::vector<uint8_t> hostile = body;
            // The count may lie at an address that is not aligned for 8 bytes, so it is copied in
            // and not assigned through a pointer. The copy uses the host's byte order, which has
            // to be the little-endian order of the wire.
            std::memcpy(hostile.data() + c.count_at, &count, 8);
            Vesk_Command_Request back;
            int64_t offset = 0;
            EXPECT_FALSE(read_binary(hostile, offset, back)) << (int)c.type << " at " << c.count_at << " count " << count;
            // Nothing was sized for the lying count: whatever is held was read before it.
            EXPECT_LE(wire_ownership(back).largest_capacity, (int64_t)body.size()) << (int)c.type;
            vesk_command_reset(back);
            EXPECT_EQ(wire_ownership(back).owning_members, 0) << (int)c.type;
        }
    }
}

TEST(Command_Request_Hostile, MutatedBodiesNeverCrashOrOverAllocate) {
    // A constant seed lets a failing round be run again. The order of the draws matters for that,
    // so adding or removing a call to next() changes each later round.
    Wire_Random random{2024};
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        std::vector<uint8_t> body = wire_write(sample_request(type));
        for (int round = 0; round < 1500; round++) {
            std::vector<uint8_t> m = body;
            int changes = 1 + (int)(random.next() % 4);
            // Since C++17 the right side of an assignment is evaluated first, so the new byte
            // value is drawn before its position. A hit on byte 8 changes the type, and the rest
            // is then read with another command's layout.
            for (int k = 0; k < changes; k++) m[random.next() % m.size()] = (uint8_t)random.next();
            // About one round in eight is also cut. The remainder is below the current size, so
            // the body does get shorter, possibly down to nothing.
            if (random.next() % 8 == 0) m.resize(random.next() % m.size());
            Vesk_Command_Request back;
            int64_t offset = 0;
            // Either result is acceptable here, since a mutation may leave a valid body. What is
            // checked is that the reader stays inside the bytes and holds no more than they could
            // justify.
            bool ok = read_binary(m, offset, back);
            EXPECT_LE(offset, (int64_t)m.size());
            EXPECT_LE(wire_ownership(back).largest_capacity, (int64_t)m.size());
            // What reads whole writes again at the size it took.
            if (ok) {
                // The size is compared with the offset and not with the length of the body: a
                // smaller count can make a valid record that ends early and leaves bytes unread.
                EXPECT_EQ(dv_binary_size(back), offset);
            }
            vesk_command_reset(back);
            // This check is fatal, so a leak is reported once with its type and round and not for
            // many of the 54,000 rounds.
            ASSERT_EQ(wire_ownership(back).owning_members, 0) << (int)type << " round " << round;
        }
    }
}

// =================================================================================================
// Responses
// =================================================================================================

TEST(Command_Response, BodySizeOfEveryType) {
    // 11 bytes of head (request id 8, type 1, error 2), then the payload of the sample.
    struct Case {
        Vesk_Command_Type type;
        // The longest sum is PROJECT_SYNC: 11 + 20 + 28 + 36 + 161 + 1 = 257, where 161 is the
        // list count and one changelist with the 116-byte sample revision in it.
        int64_t size;
    } cases[] = {
        {Vesk_Command_Type::LOGIN_START, 52},
        {Vesk_Command_Type::LOGIN, 11 + 48},
        {Vesk_Command_Type::LOGOUT, 11},
        {Vesk_Command_Type::SHUTDOWN, 11},
        {Vesk_Command_Type::SERVER_CONFIG, 11 + 27 + 4},
        {Vesk_Command_Type::MAINTENANCE, 11 + 16},
        {Vesk_Command_Type::CHECK_INTEGRITY, 11 + 13 + 12 * 2},
        {Vesk_Command_Type::ADMIN_LOG_SYNC, 11 + 24 + 10},
        {Vesk_Command_Type::FIREWALL_EDIT, 11},
        {Vesk_Command_Type::USER_ADD, 11 + 4},
        {Vesk_Command_Type::USER_EDIT, 11},
        {Vesk_Command_Type::USER_RESET_PASSWORD, 11 + 8 + 4},
        {Vesk_Command_Type::PROJECT_ADD, 11 + 16},
        {Vesk_Command_Type::PROJECT_EDIT, 11},
        // 8 + 12, paths 8 + 16 + 4, entries 8 + 28, changelists 8 + (21 + 116 + 16), finished 1
        {Vesk_Command_Type::PROJECT_SYNC, 11 + 20 + 28 + 36 + 161 + 1},
        {Vesk_Command_Type::BRANCH_ADD, 11 + 4},
        {Vesk_Command_Type::BRANCH_EDIT, 11},
        {Vesk_Command_Type::TAG_ADD, 11 + 8},
        {Vesk_Command_Type::TAG_REMOVE, 11 + 4},
        {Vesk_Command_Type::SHELVE_SYNC, 11 + 21 + 8 + 116 + 1},
        {Vesk_Command_Type::GET_BEGIN, 11},
        {Vesk_Command_Type::GET_UPDATE, 11 + 8 + 16},
        {Vesk_Command_Type::SHELVE_BEGIN, 11 + 24},
        {Vesk_Command_Type::SHELVE_RENAMES, 11 + 8 + 4},
        {Vesk_Command_Type::SHELVE_REVERTS, 11},
        {Vesk_Command_Type::SHELVE, 11 + 8 + 16 * 2},
        {Vesk_Command_Type::SHELVE_END, 11 + 24},
        {Vesk_Command_Type::SHELVE_ABORT, 11},
        {Vesk_Command_Type::SHELF_REMOVE, 11 + 4},
        {Vesk_Command_Type::COMMIT, 11 + 4},
        {Vesk_Command_Type::UPLOAD_ASSET, 11 + 8},
        {Vesk_Command_Type::DOWNLOAD_ASSETS, 11 + 24 + 24 + 13},
        {Vesk_Command_Type::LOCK_ASSETS, 11 + 8 + 16 + 8},
        {Vesk_Command_Type::UNLOCK_ASSETS, 11 + 8 + 16},
        {Vesk_Command_Type::ASK_LOCK, 11 + 8},
        {Vesk_Command_Type::GIVE_LOCK, 11 + 16 + 16},
    };
    static_assert(std::size(cases) == 36);
    for (const Case &c : cases) {
        Vesk_Command_Response response = sample_response(c.type);
        // The error is set on each response to show that it does not shorten the body: the payload
        // is still written in full behind it.
        response.error = Vesk_Command_Error::TRANSFER_FAILED_CHECKSUM;
        std::vector<uint8_t> body = wire_write(response);
        ASSERT_EQ((int64_t)body.size(), c.size) << (int)c.type;
        EXPECT_EQ(body[8], (uint8_t)c.type);
        // The error is 1306, or 0x051A, so both of its bytes, 1A and 05, are different from zero
        // and their order is checked as well.
        EXPECT_EQ(body[9] | body[10] << 8, 1306);
        Vesk_Command_Response back = read_back<Vesk_Command_Response>(body, "response");
        EXPECT_EQ(back.request_id, response.request_id);
        EXPECT_EQ(back.error, Vesk_Command_Error::TRANSFER_FAILED_CHECKSUM);
        vesk_command_reset(back);
        EXPECT_EQ(wire_ownership(back).owning_members, 0) << (int)c.type;
    }
}

TEST(Command_Response, LoginStartBytes) {
    Vesk_Command_Response r = sample_response(Vesk_Command_Type::LOGIN_START);
    r.error = Vesk_Command_Error::INCOMPATIBLE_NETWORK_VERSION;
    Wire_Bytes e;
    e.u64(0x0102030405060708ull).u8(1).u16(104);
    // In order: 3, the uid 613, version 0.12.1, 2, version 0.11, an empty version as eight zero
    // bytes and the login type. That is 41 bytes after the 11 of the head.
    e.u32(3).u64(613).u16(0).u16(12).u16(1).u16(0).u32(2).u16(0).u16(11).u16(0).u16(0).u64(0).u8(1);
    ASSERT_EQ(e.bytes.size(), 52u);
    std::vector<uint8_t> body = wire_write(r);
    EXPECT_EQ(body, e.bytes);
    Vesk_Command_Response back = read_back<Vesk_Command_Response>(body, "login start");
    EXPECT_EQ(back.data.login_start.min_app_version.minor, 11);
    EXPECT_EQ(back.data.login_start.login_type, Vesk_Login_Start_Response_Login_Type::PASSWORD);
}

TEST(Command_Response, RawPayloadLayouts) {
    struct Case {
        Vesk_Command_Type type;
        std::vector<uint8_t> payload;
    };
    // The payloads are spelled out byte for byte, padding included. ASK_LOCK is the result 1,
    // three zero bytes and owner 7, 8 bytes in all; CHECK_INTEGRITY repeats such a gap after the
    // integrity byte of each entry.
    std::vector<Case> cases = {
        {Vesk_Command_Type::ASK_LOCK, Wire_Bytes().u8(1).zeros(3).u32(7).bytes},
        {Vesk_Command_Type::PROJECT_ADD, Wire_Bytes().u32(2).zeros(4).u64(0).bytes},
        {Vesk_Command_Type::SHELVE_BEGIN, Wire_Bytes().u32(9).u32(1).u32(0).u32(2).u8(1).zeros(3).u32(3).bytes},
        {Vesk_Command_Type::SHELVE_END, Wire_Bytes().u32(0).u32(3).u64(7).u64(0).bytes},
        {Vesk_Command_Type::LOGIN, Wire_Bytes().u64(1).u64(2).u64(3).u64(4).u64(5).u64(6).bytes},
        {Vesk_Command_Type::MAINTENANCE, Wire_Bytes().u64(4).u64(5).bytes},
        {Vesk_Command_Type::TAG_ADD, Wire_Bytes().u32(9).u32(8).bytes},
        {Vesk_Command_Type::UPLOAD_ASSET, Wire_Bytes().u64(2).bytes},
        {Vesk_Command_Type::CHECK_INTEGRITY,
         Wire_Bytes().u32(3).u64(2).u32(1).u32(0).u8(1).zeros(3).u32(2).u32(17).u8(2).zeros(3).u8(1).bytes},
        {Vesk_Command_Type::SHELVE, Wire_Bytes().u64(2).u32(100).u32(1).u64(1).u32(101).u32(2).u64(2).bytes},
    };
    for (const Case &c : cases) {
        Vesk_Command_Response r = sample_response(c.type);
        // Padding full of garbage under every raw image never reaches the wire.
        wire_smear_padding(r.data.ask_lock, 0xEE);
        wire_smear_padding(r.data.project_add, 0xEE);
        wire_smear_padding(r.data.shelve_begin, 0xEE);
        // The padding here is inside the list elements, so each one is smeared on its own. This
        // covers a list that is written as a block of raw images.
        for (auto &checked : r.data.check_integrity.cls_checked) wire_smear_padding(checked, 0xEE);
        std::vector<uint8_t> expected = Wire_Bytes().u64(0x0102030405060708ull).u8((uint8_t)c.type).u16(0).bytes;
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(wire_write(r), expected) << (int)c.type;
    }
}

TEST(Command_Response, EmptyPayloadsAndUnknownTypesAreTheHeadAlone) {
    // The first nine numbers are the commands whose response is empty, and the last five are no
    // commands at all. Both kinds must give the same 11 bytes.
    int types[] = {3, 4, 9, 21, 41, 44, 60, 82, 85, 0, 10, 105, 200, 255};
    for (int type : types) {
        Vesk_Command_Response r = sample_response(Vesk_Command_Type::PROJECT_SYNC);  // a payload that must not go
        r.type = (Vesk_Command_Type)type;
        // This error is 8 on the wire, the value that the expected head carries after the type.
        r.error = Vesk_Command_Error::INTERNAL_ERROR;
        std::vector<uint8_t> body = wire_write(r);
        EXPECT_EQ(body, Wire_Bytes().u64(0x0102030405060708ull).u8((uint8_t)type).u16(8).bytes) << type;
        Vesk_Command_Response back;
        // The value is set before the read to show that reading a head alone does not reset
        // payloads the receiver already holds.
        back.data.project_sync.head_cl_id = 5;
        int64_t offset = 0;
        EXPECT_TRUE(read_binary(body, offset, back)) << type;
        EXPECT_EQ(offset, 11);
        EXPECT_EQ(back.error, Vesk_Command_Error::INTERNAL_ERROR);
        EXPECT_EQ(back.data.project_sync.head_cl_id, 5u);  // the union is left untouched
    }
}

TEST(Command_Response, NewResponseIsAllZero) {
    // Every payload of a new response writes zero bytes: zero values, empty lists, zero padding;
    // the configuration of SERVER_CONFIG (an error answer still carries it) holds the defaults.
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        Vesk_Command_Response r;
        r.type = type;
        std::vector<uint8_t> body = wire_write(r);
        std::vector<uint8_t> payload(body.begin() + 11, body.end());
        std::vector<uint8_t> expected(payload.size(), 0);
        if (type == Vesk_Command_Type::SERVER_CONFIG) {
            ASSERT_EQ(payload.size(), 27u);
            // These are the same three defaults as in a new request, but here the configuration
            // starts right after the head, with no flag byte before it.
            expected[24] = expected[25] = expected[26] = 1;
        }
        EXPECT_EQ(payload, expected) << (int)type;
        EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 11),
                  Wire_Bytes().u64(0).u8((uint8_t)type).u16(0).bytes);
    }
    Vesk_Command_Response c;
    c.type = Vesk_Command_Type::SERVER_CONFIG;
    EXPECT_EQ(wire_write(c).size(), 11u + 27u);
    // A configuration of its own still starts from the server's defaults.
    EXPECT_EQ(wire_write(Vesk_Server_Config{}), Wire_Bytes().u64(0).u64(0).u64(0).u8(1).u8(1).u8(1).bytes);
}

TEST(Command_Response, ListsInsideListsTravelAndComeBack) {
    Vesk_Command_Response r = sample_response(Vesk_Command_Type::PROJECT_SYNC);
    std::vector<uint8_t> body = wire_write(r);
    Vesk_Command_Response back = read_back<Vesk_Command_Response>(body, "project sync");
    const Vesk_Project_Sync_Response &p = back.data.project_sync;
    ASSERT_EQ(p.cls.size(), 1u);
    EXPECT_EQ(p.cls[0].committed_revision, sample_revision());
    EXPECT_TRUE(p.cls[0].revisions.empty());  // kept in memory only
    EXPECT_EQ(p.cls[0].last_access_time, 0.0);
    EXPECT_EQ(p.asset_paths[0].name, "art/");
    EXPECT_TRUE(p.finished);
    // After the reset the lists at each level are released, while plain values such as the head
    // changelist id 29 can still be read.
    vesk_command_reset(back);
    EXPECT_EQ(wire_ownership(back).owning_members, 0);
    EXPECT_EQ(back.data.project_sync.head_cl_id, 29u);

    Vesk_Command_Response s = sample_response(Vesk_Command_Type::SHELVE_SYNC);
    Vesk_Command_Response sback = read_back<Vesk_Command_Response>(wire_write(s), "shelve sync");
    ASSERT_EQ(sback.data.shelve_sync.cl_revisions.size(), 1u);
    EXPECT_EQ(sback.data.shelve_sync.cl_revisions[0], sample_revision());
    vesk_command_reset(sback);
    EXPECT_EQ(wire_ownership(sback).owning_members, 0);
}

TEST(Command_Response, AdminLogSyncCarriesWholeActionsBackToBack) {
    // Three actions of different payload kinds (member by member, raw image, counted string) in
    // one response: the receiver decodes `num_actions` records one after another and ends exactly
    // at the end of `action_bytes`.
    std::vector<Vesk_Admin_Action> sent(3);
    sent[0].time = {1000000000000000ull, 0};
    sent[0].user_id = 1;
    sent[0].type = Vesk_Admin_Action_Type::USER_ADD;
    sent[0].data.user_add = {2, Vesk_User_Role::MANAGER, "bo@x.io", "bo", 0};
    sent[1].time = {1000000000000000ull, 0};
    sent[1].user_id = 3;
    sent[1].type = Vesk_Admin_Action_Type::CL_EDITED;
    sent[1].data.cl_edited = {2, 17};
    sent[2].time = {1000000000000000ull, 0};
    sent[2].user_id = 1;
    sent[2].type = Vesk_Admin_Action_Type::WHITELIST_ADD;
    sent[2].data.whitelist_add.ip = "10.0.0.1";

    Vesk_Command_Response r;
    r.request_id = 9;
    r.type = Vesk_Command_Type::ADMIN_LOG_SYNC;
    r.data.admin_log_sync.server_index_count = 40;
    r.data.admin_log_sync.num_actions = 3;
    std::vector<uint8_t> &bytes = r.data.admin_log_sync.action_bytes;
    // The records are appended with no separator and no length of their own, so the reader can
    // find the next one only if each action ends exactly where its own content says.
    for (const Vesk_Admin_Action &a : sent) {
        std::vector<uint8_t> one = wire_write(a);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // Each action starts with 21 bytes: time 16, user 4, type 1. The payloads are 29 + 7 + 2, then
    // 8, then 8 + 8, so the records are 59, 29 and 37 bytes long, 125 together.
    ASSERT_EQ(bytes.size(), (21u + 29 + 7 + 2) + 29u + 37u);

    std::vector<uint8_t> body = wire_write(r);
    EXPECT_EQ(body.size(), 11u + 24u + bytes.size());
    Vesk_Command_Response back = read_back<Vesk_Command_Response>(body, "admin log sync");
    const Vesk_Admin_Log_Sync_Response &sync = back.data.admin_log_sync;
    EXPECT_EQ(sync.server_index_count, 40);
    ASSERT_EQ(sync.num_actions, 3);

    // The number of actions is used as a size, so the fatal check above it comes first.
    std::vector<Vesk_Admin_Action> got((size_t)sync.num_actions);
    int64_t offset = 0;
    // One offset is shared by the three reads and moves from 0 to 59, 88 and 125. An error in the
    // length of one record would make the next one start in the wrong place.
    for (Vesk_Admin_Action &a : got) ASSERT_TRUE(read_binary(sync.action_bytes, offset, a));
    EXPECT_EQ(offset, (int64_t)sync.action_bytes.size());
    EXPECT_EQ(got[0].data.user_add, sent[0].data.user_add);
    EXPECT_EQ(got[1].user_id, 3u);
    EXPECT_EQ(got[1].data.cl_edited, sent[1].data.cl_edited);
    EXPECT_EQ(got[2].data.whitelist_add.ip, "10.0.0.1");
    // The last action is the worked example: 37 bytes at the end of the carried bytes.
    EXPECT_EQ(std::vector<uint8_t>(sync.action_bytes.end() - 37, sync.action_bytes.end()),
              Wire_Bytes().u64(1000000000000000ull).u64(0).u32(1).u8(10).u64(8).u64(0x312E302E302E3031ull).bytes);

    // The decoded actions have strings of their own, apart from the response's bytes, so they are
    // freed here and the response is reset separately.
    for (Vesk_Admin_Action &a : got) dv_free(a);
    EXPECT_EQ(wire_ownership(got[0]).owning_members, 0);
    vesk_command_reset(back);
    EXPECT_EQ(wire_ownership(back).owning_members, 0);
}

TEST(Command_Response, SizesWithNElements) {
    for (int n : {0, 1, 5}) {
        Vesk_Command_Response c = sample_response(Vesk_Command_Type::CHECK_INTEGRITY);
        // With no entries the body is 24 bytes, the head and 13 fixed payload bytes; with five it
        // is 84. SHELVE goes from 19 to 99 in the same way, at 16 bytes per transfer.
        c.data.check_integrity.cls_checked.assign((size_t)n, {1, 2, Vesk_Changelist_Integrity::PASSED});
        EXPECT_EQ((int64_t)wire_write(c).size(), 11 + 13 + 12 * n);
        Vesk_Command_Response s = sample_response(Vesk_Command_Type::SHELVE);
        s.data.shelve.required_transfers.assign((size_t)n, {1, 2, 3});
        EXPECT_EQ((int64_t)wire_write(s).size(), 11 + 8 + 16 * n);
    }
    Vesk_Command_Response a = sample_response(Vesk_Command_Type::ADMIN_LOG_SYNC);
    // Clearing the bytes leaves num_actions at 2, and the body is still written: the writer does
    // not tie that number to the length of the bytes.
    a.data.admin_log_sync.action_bytes.clear();
    EXPECT_EQ(wire_write(a).size(), 11u + 24u);
}

TEST(Command_Response, EveryCutFailsBothWays) {
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        Vesk_Command_Response r = sample_response(type);
        expect_every_cut_fails(r, wire_write(r), "response");
    }
}

TEST(Command_Response, CutInsideAListKeepsTheHead) {
    Vesk_Command_Response r = sample_response(Vesk_Command_Type::DOWNLOAD_ASSETS);
    r.error = Vesk_Command_Error::NONE;
    std::vector<uint8_t> body = wire_write(r);
    // The body is 72 bytes and the cut leaves 70. The count of the last list still says 5, but
    // just 3 bytes follow it.
    std::vector<uint8_t> cut(body.begin(), body.end() - 2);  // inside the bytes
    Vesk_Command_Response back;
    int64_t offset = 0;
    EXPECT_FALSE(read_binary(cut, offset, back));
    EXPECT_EQ(back.request_id, r.request_id);
    EXPECT_EQ(back.type, Vesk_Command_Type::DOWNLOAD_ASSETS);
    EXPECT_EQ(back.data.download_assets.transfer_ids, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(back.data.download_assets.transfer_sizes, (std::vector<int64_t>{3, 2}));
    // The list stays empty instead of holding the 3 bytes that were there, while the two lists
    // before it are complete.
    EXPECT_TRUE(back.data.download_assets.bytes.empty());
    vesk_command_reset(back);
    EXPECT_EQ(wire_ownership(back).owning_members, 0);
}

TEST(Command_Response_Hostile, MutatedBodiesNeverCrashOrOverAllocate) {
    Wire_Random random{77};
    for (Vesk_Command_Type type : ALL_COMMAND_TYPES) {
        std::vector<uint8_t> body = wire_write(sample_response(type));
        for (int round = 0; round < 1500; round++) {
            std::vector<uint8_t> m = body;
            int changes = 1 + (int)(random.next() % 4);
            for (int k = 0; k < changes; k++) m[random.next() % m.size()] = (uint8_t)random.next();
            // Now and then a count-sized hole of 0xFF: negative or enormous counts.
            if (random.next() % 4 == 0 && m.size() > 19) {
                // The position starts after the head and is at most 9 bytes before the end, so the
                // 8 bytes fit. For a body of 23 bytes it is 11 to 14, and the last byte touched is
                // at most 21.
                size_t at = 11 + random.next() % (m.size() - 19);
                // Eight bytes of 0xFF read as the count -1, and eight of 0x7F as a huge positive
                // one, so both kinds of impossible count come up when the position falls on a list
                // count.
                std::memset(m.data() + at, random.next() % 2 ? 0xFF : 0x7F, 8);
            }
            Vesk_Command_Response back;
            int64_t offset = 0;
            bool ok = read_binary(m, offset, back);
            EXPECT_LE(offset, (int64_t)m.size());
            EXPECT_LE(wire_ownership(back).largest_capacity, (int64_t)m.size());
            if (ok) {
                EXPECT_EQ(dv_binary_size(back), offset);
            }
            vesk_command_reset(back);
            ASSERT_EQ(wire_ownership(back).owning_members, 0) << (int)type << " round " << round;
        }
    }
}
