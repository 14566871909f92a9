// The one-line log form of requests, responses and notifications, and the names of the
// enumerations they carry. One generic printer walks a record's declared members (the same member
// lists and notes that drive the serializer) and skips every member noted "NoPrint": file bytes
// and credentials never reach a log line. Envelope lines never show the request's token.
//
// Record text: "{ " then "name: value; " per member, then "}"; nested records the same way; lists
// of records "[ " + the element texts back to back + " ]"; lists of plain values "[a, b]" with at
// most 100 values (then "..."); strings in double quotes with a line feed written as \n; times
// "{low, high}"; enumerations by name, flag sets as names joined by " | ". Every result lives in
// the per-tick temporary storage.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "wire/Vesk_Command.h"
#include "store/Vesk_Lock.h"
#include "base/Vesk_Log.h"
#include "wire/Vesk_Notification.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Project.h"
#include "base/Vesk_Temporary_Storage.h"
#include "store/Vesk_User.h"

// =================================================================================================
// Enumerator names
// =================================================================================================

// The tables of the enumerations that printed records hold (VESK_ENUM_NAMES, Dv_Enum_Names.h);
// enumerations that already list their values for the serializer (VESK_DV_ENUM) need none.
VESK_ENUM_NAMES(Vesk_Command_Error, false, DV_ENUM(NONE), DV_ENUM(SERVER_NOT_RUNNING), DV_ENUM(EXPIRED_AUTH_TOKEN),
                DV_ENUM(INVALID_AUTH_TOKEN), DV_ENUM(INSUFICIENT_PERMISSIONS_MANAGER),
                DV_ENUM(INSUFICIENT_PERMISSIONS_ADMIN), DV_ENUM(DISK_SAVE_FAIL), DV_ENUM(INTERNAL_ERROR),
                DV_ENUM(IP_INVALID), DV_ENUM(IP_CANNOT_WHITELIST), DV_ENUM(IP_CANNOT_BLACKLIST),
                DV_ENUM(IP_NOT_WHITELISTED), DV_ENUM(IP_NOT_BLACKLISTED), DV_ENUM(IP_ALWAYS_WHITELISTED),
                DV_ENUM(IP_ALREADY_WHITELISTED), DV_ENUM(IP_ALREADY_BLACKLISTED), DV_ENUM(WHITELIST_EMPTY),
                DV_ENUM(BLACKLIST_EMPTY), DV_ENUM(PORT_INVALID), DV_ENUM(LOGIN_INVALID_USERNAME),
                DV_ENUM(LOGIN_INVALID_PASSWORD), DV_ENUM(NOT_LOGGED_IN), DV_ENUM(ALREADY_LOGGED_IN),
                DV_ENUM(INCOMPATIBLE_NETWORK_VERSION), DV_ENUM(USER_UNKNOWN), DV_ENUM(USER_INVALID_USERNAME),
                DV_ENUM(USER_INVALID_EMAIL), DV_ENUM(USER_EMAIL_ALREADY_EXISTS), DV_ENUM(USER_USERNAME_ALREADY_EXISTS),
                DV_ENUM(USER_REQUIRE_ONE_ADMIN), DV_ENUM(PROJECT_UNKNOWN_ID), DV_ENUM(PROJECT_UNKNOWN_NAME),
                DV_ENUM(PROJECT_EXISTING_NAME), DV_ENUM(PROJECT_INVALID_NAME), DV_ENUM(PROJECT_INACTIVE),
                DV_ENUM(PROJECT_DELETED), DV_ENUM(PROJECT_CANNOT_CREATE_FOLDER), DV_ENUM(BRANCH_UNKNOWN_ID),
                DV_ENUM(BRANCH_UNKNOWN_NAME), DV_ENUM(BRANCH_EXISTING_NAME), DV_ENUM(BRANCH_CANNOT_BE_UNDELETED),
                DV_ENUM(BRANCH_CANNOT_CREATE_FOLDER), DV_ENUM(BRANCH_INACTIVE), DV_ENUM(BRANCH_DELETED),
                DV_ENUM(BRANCH_UNKNOWN_ROOT_CL_ID), DV_ENUM(BRANCH_INVALID_NAME), DV_ENUM(TAG_UNKNOWN_NAME),
                DV_ENUM(TAG_EXISTING_NAME), DV_ENUM(TAG_INVALID_NAME), DV_ENUM(CHANGELIST_UNKNOWN_ID),
                DV_ENUM(CHANGELIST_UNKNOWN_REVISION), DV_ENUM(CHANGELIST_MISSING_REVISION),
                DV_ENUM(CHANGELIST_MISSING), DV_ENUM(CHANGELIST_NOT_COMMITTED), DV_ENUM(INVALID_USER_ID),
                DV_ENUM(NO_PERMISSION), DV_ENUM(GET_NOT_IN_PROGRESS), DV_ENUM(SHELVE_CANNOT_CREATE),
                DV_ENUM(SHELVE_CANNOT_DELETE), DV_ENUM(SHELVE_CANNOT_UPDATE), DV_ENUM(SHELVE_NOT_FOUND),
                DV_ENUM(SHELVE_INVALID_BRANCH), DV_ENUM(SHELVE_INVALID_CHANGELIST), DV_ENUM(CHANGELIST_BEING_SHELVED),
                DV_ENUM(CHANGELIST_BEING_COMMITTED), DV_ENUM(CHANGELIST_ALREADY_DELETED),
                DV_ENUM(CHANGELIST_ALREADY_COMMITTED), DV_ENUM(CHANGELIST_NOT_BEING_SHELVED),
                DV_ENUM(CHANGELIST_NOT_SHELVED), DV_ENUM(SHELF_REMOVE_NO_CHANGES),
                DV_ENUM(SHELF_REMOVE_FAILED_COPY_MANIFEST), DV_ENUM(COMMIT_NEEDS_TO_GET_LATEST),
                DV_ENUM(COMMIT_MOD_ASSET_DOESNT_EXIST), DV_ENUM(COMMIT_DEL_ASSET_DOESNT_EXIST),
                DV_ENUM(COMMIT_EXPECTED_EXISTING_ASSET), DV_ENUM(COMMIT_LOCKED_BY_ANOTHER), DV_ENUM(NO_TRANSFER_WITH_ID),
                DV_ENUM(NO_TRANSFER_WITH_SHELVE_ID), DV_ENUM(NO_TRANSFER_WITH_GET_ID), DV_ENUM(TRANSFER_UNEXPECTED_ID),
                DV_ENUM(TRANSFER_FAILED_CHECKSUM), DV_ENUM(TRANSFER_FAILED_SIZE_TOO_BIG),
                DV_ENUM(TRANSFER_FAILED_SIZE_TOO_SMALL), DV_ENUM(TRANSFER_FAILED_MANIFEST_CHUNK),
                DV_ENUM(TRANSFER_FAILED_COMPRESSION), DV_ENUM(TRANSFER_NO_MANIFEST_ENTRY), DV_ENUM(INVALID_ASSET_ID),
                DV_ENUM(ASSET_NOT_LOCKED), DV_ENUM(INVALID_ASSET_REVISION), DV_ENUM(INTEGRITY_CHECK_ONGOING))
VESK_ENUM_NAMES(Vesk_Login_Start_Response_Login_Type, false, DV_ENUM(TOKEN), DV_ENUM(PASSWORD),
                DV_ENUM(PASSWORD_WITH_CONFIRMATION))
VESK_ENUM_NAMES(Vesk_Shelve_Begin_Request_Flags, true, DV_ENUM(UPDATE), DV_ENUM(DELETE))
VESK_ENUM_NAMES(Vesk_Changelist_Integrity, false, DV_ENUM(NOT_CHECKED), DV_ENUM(PASSED), DV_ENUM(FAILED))
VESK_ENUM_NAMES(Vesk_Ask_Lock_Response_Result, false, DV_ENUM(OWNER_NOTIFIED), DV_ENUM(OWNER_OFFLINE),
                DV_ENUM(OWNERSHIP_GRANTED))
VESK_ENUM_NAMES(Vesk_Client_Print_Mask, true, DV_ENUM(USERS), DV_ENUM(PROJECTS), DV_ENUM(BRANCHES), DV_ENUM(TAGS))
VESK_ENUM_NAMES(Vesk_Changelist_State, false, DV_ENUM(CREATED), DV_ENUM(SHELVED), DV_ENUM(COMMITTED),
                DV_ENUM(COMMITTED_LATER), DV_ENUM(DELETED))
VESK_ENUM_NAMES(Vesk_Changelist_Transient_State, false, DV_ENUM(IDLE), DV_ENUM(BEING_SHELVED), DV_ENUM(BEING_COMMITTED))
VESK_ENUM_NAMES(Vesk_Asset_Change_Type, false, DV_ENUM(NONE), DV_ENUM(ADD), DV_ENUM(MOD), DV_ENUM(DEL))
VESK_ENUM_NAMES(Vesk_Merge_Type, false, DV_ENUM(CHERRY_PICK), DV_ENUM(FULL))
VESK_ENUM_NAMES(Vesk_Lock_Request_Type, false, DV_ENUM(AUTOMATIC), DV_ENUM(MANUAL), DV_ENUM(FORCED))
VESK_ENUM_NAMES(Vesk_User_Role, false, DV_ENUM(NORMAL), DV_ENUM(MANAGER), DV_ENUM(ADMIN), DV_ENUM(INACTIVE))
VESK_ENUM_NAMES(Vesk_Project_State, false, DV_ENUM(ACTIVE), DV_ENUM(INACTIVE), DV_ENUM(DELETED))
VESK_ENUM_NAMES(Vesk_Branch_State, false, DV_ENUM(ACTIVE), DV_ENUM(INACTIVE), DV_ENUM(DELETED))
VESK_ENUM_NAMES(Vesk_Check_Integrity_Condition, false, DV_ENUM(NEVER), DV_ENUM(ON_VERSION_UPGRADE))
VESK_ENUM_NAMES(Vesk_Log_Level, false, DV_ENUM(DEBUG), DV_ENUM(INFO), DV_ENUM(WARN), DV_ENUM(ERROR))

// The enumerator's name, e.g. "TRANSFER_FAILED_CHECKSUM"; in temporary storage.
std::string_view vesk_command_error_to_string(Vesk_Command_Error error);

// =================================================================================================
// Record text
// =================================================================================================

constexpr std::string_view VESK_PRINT_FILTER_NOTE = "NoPrint";
constexpr int64_t VESK_PRINT_MAX_LIST_VALUES = 100;

// A string in double quotes, each line feed written as a backslash and n.
void vesk_print_quoted(std::string &sb, std::string_view text);

template <typename Rec>
void struct_tprint(const Rec &record, std::string &sb, std::string_view filter_note);

namespace vesk_print_detail {

template <typename T>
constexpr bool prints_as_record() {
    return dv_kind_v<T> == Dv_Kind::RECORD || dv_kind_v<T> == Dv_Kind::OVERLAY64;
}

template <typename T>
void value_tprint(const T &value, std::string &sb, std::string_view filter_note);

template <typename List>
void list_tprint(const List &list, std::string &sb, std::string_view filter_note) {
    using E = std::remove_cvref_t<decltype(*std::begin(list))>;
    if constexpr (prints_as_record<E>()) {
        // Every element, however many: records are what the reader needs to follow a request.
        sb.append("[ ");
        for (const E &element : list) value_tprint(element, sb, filter_note);
        sb.append(" ]");
    } else {
        sb.append("[");
        int64_t printed = 0;
        for (const E &element : list) {
            if (printed == VESK_PRINT_MAX_LIST_VALUES) {
                sb.append(", ...");
                break;
            }
            if (printed > 0) sb.append(", ");
            value_tprint(element, sb, filter_note);
            printed++;
        }
        sb.append("]");
    }
}

template <typename T>
void value_tprint(const T &value, std::string &sb, std::string_view filter_note) {
    constexpr Dv_Kind kind = dv_kind_v<T>;
    if constexpr (kind == Dv_Kind::RECORD) {
        struct_tprint(value, sb, filter_note);
    } else if constexpr (std::is_same_v<T, App_Version>) {
        vesk_print_append(sb, "{ major: %; minor: %; patch: %; rc: %; full: %; }", value.major, value.minor,
                          value.patch, value.rc, app_version_get_full(value));
    } else if constexpr (kind == Dv_Kind::TIME || kind == Dv_Kind::INT128) {
        vesk_print_append(sb, "{%, %}", value.low, value.high);
    } else if constexpr (kind == Dv_Kind::BOOL) {
        sb.append((bool)value ? "true" : "false");
    } else if constexpr (kind == Dv_Kind::INTEGER || kind == Dv_Kind::FLOAT) {
        vesk_print_arg(sb, value);
    } else if constexpr (kind == Dv_Kind::STRING) {
        vesk_print_quoted(sb, value);
    } else if constexpr (kind == Dv_Kind::ENUM) {
        vesk_enum_print(sb, value);
    } else if constexpr (kind == Dv_Kind::ARRAY || kind == Dv_Kind::FIXED_ARRAY) {
        list_tprint(value, sb, filter_note);
    } else {
        // A union prints through its envelope, which knows the selecting type.
        sb.append("{ }");
    }
}

constexpr bool notes_contain(const std::string_view *notes, int count, std::string_view wanted) {
    for (int i = 0; i < count; i++)
        if (notes[i] == wanted) return true;
    return false;
}

}  // namespace vesk_print_detail

// The recursive worker: appends the record's text, skipping members that carry `filter_note`
// (at every depth).
template <typename Rec>
void struct_tprint(const Rec &record, std::string &sb, std::string_view filter_note) {
    static_assert(Dv_Record<Rec>::declared, "A printed record lists its members with VESK_DV_RECORD");
    sb.append("{ ");
    dv_detail::for_each_member<Rec>([&]<size_t I>() {
        constexpr auto &member = std::get<I>(Dv_Record<Rec>::members);
        if (vesk_print_detail::notes_contain(member.notes.data(), member.note_count, filter_note)) return true;
        sb.append(member.name);
        sb.append(": ");
        vesk_print_detail::value_tprint(record.*(member.ptr), sb, filter_note);
        sb.append("; ");
        return true;
    });
    sb.append("}");
}

// The one-line text of a payload (or any declared record), members noted "NoPrint" left out.
template <typename Rec>
std::string_view vesk_struct_tprint(const Rec &record) {
    std::string sb;
    struct_tprint(record, sb, VESK_PRINT_FILTER_NOTE);
    return vesk_tcopy(sb);
}

// =================================================================================================
// Envelope lines
// =================================================================================================

// "id: %; type: %; content: %" (the token is never shown).
std::string_view vesk_command_request_tprint(const Vesk_Command_Request &request);
// "request_id: %; type: %; error: %; content: %".
std::string_view vesk_command_response_tprint(const Vesk_Command_Response &response);
// "type: %; content: %".
std::string_view vesk_notification_tprint(const Vesk_Notification &notification);
// The same lines appended to a builder.
void vesk_command_request_print(std::string &sb, const Vesk_Command_Request &request);
void vesk_command_response_print(std::string &sb, const Vesk_Command_Response &response);
void vesk_notification_print(std::string &sb, const Vesk_Notification &notification);
