// The enumerations of the commands, apart from their payload records so that a header that only
// names a command type, an error or the print mask stays light: the command list with its type
// and flag bits, the errors, and the client's print mask. Vesk_Command.h builds the payload unions
// and the command table from the same list. Their printers: vesk_command_type_tprint and the
// serializer's list of the type (Vesk_Command.h), vesk_command_error_to_string and the name tables
// of the others (Vesk_Record_Print.h).
#pragma once

#include <cstdint>

// Flag bits of a command: who may send it and what its payload must name, checked by the server
// before the command runs, and how it is answered.
enum Vesk_Command_Flags : uint16_t {
    VESK_COMMAND_BEFORE_LOGIN = 1,  // accepted while the connection is logging in; sent without a token
    VESK_COMMAND_ADMIN = 2,         // an ADMIN's only
    VESK_COMMAND_MANAGER = 4,       // a MANAGER's or an ADMIN's only
    VESK_COMMAND_GRANTS_ROLE = 8,   // a MANAGER's or an ADMIN's, and a MANAGER grants NORMAL and MANAGER only
    VESK_COMMAND_PROJECT = 16,      // `project_id` names an existing project
    VESK_COMMAND_BRANCH = 32,       // `project_id` and `branch_id` name an existing project and branch
    VESK_COMMAND_OPEN_BRANCH = 64,  // ... and neither is DELETED or INACTIVE
    VESK_COMMAND_STREAMED = 128,    // answered by a series of responses; the last one ends the request
};

// The commands, one row each: X(TYPE, number, payload member, request payload, response payload, flags).
// The type enumeration, its names, the payload unions and the command table are made from these
// rows; the server's handler table is too. The gaps between the groups of numbers hold no command.
#define VESK_COMMAND_LIST(X)                                                                                      \
    X(LOGIN_START, 1, login_start, Vesk_Login_Start_Request, Vesk_Login_Start_Response, VESK_COMMAND_BEFORE_LOGIN)    \
    X(LOGIN, 2, login, Vesk_Login_Request, Vesk_Login_Response, VESK_COMMAND_BEFORE_LOGIN)                            \
    X(LOGOUT, 3, logout, Vesk_Logout_Request, Vesk_Logout_Response, 0)                                                \
    X(SHUTDOWN, 4, shutdown, Vesk_Shutdown_Request, Vesk_Shutdown_Response, VESK_COMMAND_ADMIN)                       \
    X(SERVER_CONFIG, 5, server_config, Vesk_Server_Config_Request, Vesk_Server_Config_Response, 0)                    \
    X(MAINTENANCE, 6, maintenance, Vesk_Maintenance_Request, Vesk_Maintenance_Response,                               \
      VESK_COMMAND_ADMIN | VESK_COMMAND_PROJECT)                                                                      \
    X(CHECK_INTEGRITY, 7, check_integrity, Vesk_Check_Integrity_Request, Vesk_Check_Integrity_Response,               \
      VESK_COMMAND_ADMIN | VESK_COMMAND_PROJECT | VESK_COMMAND_STREAMED)                                              \
    X(ADMIN_LOG_SYNC, 8, admin_log_sync, Vesk_Admin_Log_Sync_Request, Vesk_Admin_Log_Sync_Response,                   \
      VESK_COMMAND_STREAMED)                                                                                          \
    X(FIREWALL_EDIT, 9, firewall_edit, Vesk_Firewall_Edit_Request, Vesk_Firewall_Edit_Response, VESK_COMMAND_ADMIN)   \
    X(USER_ADD, 20, user_add, Vesk_User_Add_Request, Vesk_User_Add_Response, VESK_COMMAND_GRANTS_ROLE)                \
    X(USER_EDIT, 21, user_edit, Vesk_User_Edit_Request, Vesk_User_Edit_Response, VESK_COMMAND_GRANTS_ROLE)            \
    X(USER_RESET_PASSWORD, 22, user_reset_password, Vesk_User_Reset_Password_Request,                                 \
      Vesk_User_Reset_Password_Response, VESK_COMMAND_MANAGER)                                                        \
    X(PROJECT_ADD, 40, project_add, Vesk_Project_Add_Request, Vesk_Project_Add_Response, VESK_COMMAND_ADMIN)          \
    X(PROJECT_EDIT, 41, project_edit, Vesk_Project_Edit_Request, Vesk_Project_Edit_Response, VESK_COMMAND_ADMIN)      \
    X(PROJECT_SYNC, 42, project_sync, Vesk_Project_Sync_Request, Vesk_Project_Sync_Response,                          \
      VESK_COMMAND_PROJECT | VESK_COMMAND_STREAMED)                                                                   \
    X(BRANCH_ADD, 43, branch_add, Vesk_Branch_Add_Request, Vesk_Branch_Add_Response, VESK_COMMAND_PROJECT)            \
    X(BRANCH_EDIT, 44, branch_edit, Vesk_Branch_Edit_Request, Vesk_Branch_Edit_Response, VESK_COMMAND_BRANCH)         \
    X(TAG_ADD, 45, tag_add, Vesk_Tag_Add_Request, Vesk_Tag_Add_Response, VESK_COMMAND_PROJECT)                        \
    X(TAG_REMOVE, 46, tag_remove, Vesk_Tag_Remove_Request, Vesk_Tag_Remove_Response, VESK_COMMAND_PROJECT)            \
    X(SHELVE_SYNC, 47, shelve_sync, Vesk_Shelve_Sync_Request, Vesk_Shelve_Sync_Response,                              \
      VESK_COMMAND_PROJECT | VESK_COMMAND_STREAMED)                                                                   \
    X(GET_BEGIN, 60, get_begin, Vesk_Get_Begin_Request, Vesk_Get_Begin_Response, VESK_COMMAND_BRANCH)                 \
    X(GET_UPDATE, 61, get_update, Vesk_Get_Update_Request, Vesk_Get_Update_Response, 0)                               \
    X(SHELVE_BEGIN, 80, shelve_begin, Vesk_Shelve_Begin_Request, Vesk_Shelve_Begin_Response,                          \
      VESK_COMMAND_OPEN_BRANCH)                                                                                       \
    X(SHELVE_RENAMES, 81, shelve_renames, Vesk_Shelve_Renames_Request, Vesk_Shelve_Renames_Response, 0)               \
    X(SHELVE_REVERTS, 82, shelve_reverts, Vesk_Shelve_Reverts_Request, Vesk_Shelve_Reverts_Response, 0)               \
    X(SHELVE, 83, shelve, Vesk_Shelve_Request, Vesk_Shelve_Response, 0)                                               \
    X(SHELVE_END, 84, shelve_end, Vesk_Shelve_End_Request, Vesk_Shelve_End_Response, 0)                               \
    X(SHELVE_ABORT, 85, shelve_abort, Vesk_Shelve_Abort_Request, Vesk_Shelve_Abort_Response, 0)                       \
    X(SHELF_REMOVE, 86, shelf_remove, Vesk_Shelf_Remove_Request, Vesk_Shelf_Remove_Response, 0)                       \
    X(COMMIT, 100, commit, Vesk_Commit_Request, Vesk_Commit_Response, VESK_COMMAND_OPEN_BRANCH)                       \
    X(UPLOAD_ASSET, 101, upload_asset, Vesk_Upload_Asset_Request, Vesk_Upload_Asset_Response, 0)                      \
    X(DOWNLOAD_ASSETS, 102, download_assets, Vesk_Download_Assets_Request, Vesk_Download_Assets_Response,             \
      VESK_COMMAND_STREAMED)                                                                                          \
    X(LOCK_ASSETS, 103, lock_assets, Vesk_Lock_Assets_Request, Vesk_Lock_Assets_Response,                             \
      VESK_COMMAND_BRANCH | VESK_COMMAND_STREAMED)                                                                    \
    X(UNLOCK_ASSETS, 104, unlock_assets, Vesk_Unlock_Assets_Request, Vesk_Unlock_Assets_Response,                     \
      VESK_COMMAND_BRANCH | VESK_COMMAND_STREAMED)                                                                    \
    X(ASK_LOCK, 106, ask_lock, Vesk_Ask_Lock_Request, Vesk_Ask_Lock_Response, VESK_COMMAND_BRANCH)                    \
    X(GIVE_LOCK, 107, give_lock, Vesk_Give_Lock_Request, Vesk_Give_Lock_Response, VESK_COMMAND_BRANCH)

#define VESK_COMMAND_ENUMERATOR(TYPE, NUMBER, member, Request, Response, FLAGS) TYPE = NUMBER,
enum class Vesk_Command_Type : uint8_t { VESK_COMMAND_LIST(VESK_COMMAND_ENUMERATOR) };
#undef VESK_COMMAND_ENUMERATOR

// The reason a command failed, numbered in families. No other value is an error code.
enum class Vesk_Command_Error : uint16_t {
    // General and server
    NONE = 0,
    SERVER_NOT_RUNNING = 1,
    EXPIRED_AUTH_TOKEN = 2,
    INVALID_AUTH_TOKEN = 3,
    INSUFICIENT_PERMISSIONS_MANAGER = 5,
    INSUFICIENT_PERMISSIONS_ADMIN = 6,
    DISK_SAVE_FAIL = 7,
    INTERNAL_ERROR = 8,
    // Firewall and configuration
    IP_INVALID = 9,
    IP_CANNOT_WHITELIST = 10,
    IP_CANNOT_BLACKLIST = 11,
    IP_NOT_WHITELISTED = 12,
    IP_NOT_BLACKLISTED = 13,
    IP_ALWAYS_WHITELISTED = 14,
    IP_ALREADY_WHITELISTED = 15,
    IP_ALREADY_BLACKLISTED = 16,
    WHITELIST_EMPTY = 17,
    BLACKLIST_EMPTY = 18,
    PORT_INVALID = 19,
    // Login
    LOGIN_INVALID_USERNAME = 100,
    LOGIN_INVALID_PASSWORD = 101,
    NOT_LOGGED_IN = 102,
    ALREADY_LOGGED_IN = 103,
    INCOMPATIBLE_NETWORK_VERSION = 104,
    // Users
    USER_UNKNOWN = 400,
    USER_INVALID_USERNAME = 401,
    USER_INVALID_EMAIL = 402,
    USER_EMAIL_ALREADY_EXISTS = 403,
    USER_USERNAME_ALREADY_EXISTS = 404,
    USER_REQUIRE_ONE_ADMIN = 405,
    // Projects
    PROJECT_UNKNOWN_ID = 500,
    PROJECT_UNKNOWN_NAME = 501,
    PROJECT_EXISTING_NAME = 502,
    PROJECT_INVALID_NAME = 503,
    PROJECT_INACTIVE = 504,
    PROJECT_DELETED = 505,
    PROJECT_CANNOT_CREATE_FOLDER = 506,
    // Branches
    BRANCH_UNKNOWN_ID = 600,
    BRANCH_UNKNOWN_NAME = 601,
    BRANCH_EXISTING_NAME = 602,
    BRANCH_CANNOT_BE_UNDELETED = 603,
    BRANCH_CANNOT_CREATE_FOLDER = 604,
    BRANCH_INACTIVE = 605,
    BRANCH_DELETED = 606,
    BRANCH_UNKNOWN_ROOT_CL_ID = 607,
    BRANCH_INVALID_NAME = 608,
    // Tags
    TAG_UNKNOWN_NAME = 800,
    TAG_EXISTING_NAME = 801,
    TAG_INVALID_NAME = 802,
    // Changelists and users by id
    CHANGELIST_UNKNOWN_ID = 900,
    CHANGELIST_UNKNOWN_REVISION = 901,
    CHANGELIST_MISSING_REVISION = 902,
    CHANGELIST_MISSING = 903,
    CHANGELIST_NOT_COMMITTED = 904,
    INVALID_USER_ID = 950,
    NO_PERMISSION = 951,
    // Get
    GET_NOT_IN_PROGRESS = 1000,
    // Shelve
    SHELVE_CANNOT_CREATE = 1100,
    SHELVE_CANNOT_DELETE = 1101,
    SHELVE_CANNOT_UPDATE = 1102,
    SHELVE_NOT_FOUND = 1104,
    SHELVE_INVALID_BRANCH = 1105,
    SHELVE_INVALID_CHANGELIST = 1106,
    CHANGELIST_BEING_SHELVED = 1110,
    CHANGELIST_BEING_COMMITTED = 1111,
    CHANGELIST_ALREADY_DELETED = 1112,
    CHANGELIST_ALREADY_COMMITTED = 1113,
    CHANGELIST_NOT_BEING_SHELVED = 1114,
    CHANGELIST_NOT_SHELVED = 1115,
    SHELF_REMOVE_NO_CHANGES = 1116,
    SHELF_REMOVE_FAILED_COPY_MANIFEST = 1117,
    // Commit
    COMMIT_NEEDS_TO_GET_LATEST = 1200,
    COMMIT_MOD_ASSET_DOESNT_EXIST = 1201,
    COMMIT_DEL_ASSET_DOESNT_EXIST = 1202,
    COMMIT_EXPECTED_EXISTING_ASSET = 1205,
    COMMIT_LOCKED_BY_ANOTHER = 1206,
    // Transfers
    NO_TRANSFER_WITH_ID = 1300,
    NO_TRANSFER_WITH_SHELVE_ID = 1301,
    NO_TRANSFER_WITH_GET_ID = 1302,
    TRANSFER_UNEXPECTED_ID = 1303,
    TRANSFER_FAILED_CHECKSUM = 1306,
    TRANSFER_FAILED_SIZE_TOO_BIG = 1307,
    TRANSFER_FAILED_SIZE_TOO_SMALL = 1308,
    TRANSFER_FAILED_MANIFEST_CHUNK = 1309,
    TRANSFER_FAILED_COMPRESSION = 1310,
    TRANSFER_NO_MANIFEST_ENTRY = 1400,
    // Assets and locks
    INVALID_ASSET_ID = 1500,
    ASSET_NOT_LOCKED = 1501,
    INVALID_ASSET_REVISION = 1502,
    INTEGRITY_CHECK_ONGOING = 1503,
};

// What the client prints once an admin-log sync has brought its replica up to date (flag bits).
enum class Vesk_Client_Print_Mask : uint64_t { USERS = 1, PROJECTS = 2, BRANCHES = 4, TAGS = 8 };
