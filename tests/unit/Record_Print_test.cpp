// The one-line log form of requests, responses and notifications.
#include <gtest/gtest.h>

#include <string>

#include "wire/Vesk_Record_Print.h"

// Builds command requests, responses, notifications and bare payload records in memory, prints
// each one and compares the text with a literal or searches it for a fragment. The type field
// selects which member of data is printed, so a test sets type first and then fills the matching
// member. The two helpers turn the printed result into a std::string, which the tests compare
// whole or search with find and back. Most expectations pin spaces, semicolons and brackets
// exactly, so a change to the format has to be carried into these strings. The last test walks the
// enumeration tables instead of fixed samples.
static std::string request_line(const Vesk_Command_Request &request) {
    return std::string(vesk_command_request_tprint(request));
}
static std::string response_line(const Vesk_Command_Response &response) {
    return std::string(vesk_command_response_tprint(response));
}

TEST(Record_Print, EmptyPayloadsPrintAsEmptyBraces) {
    Vesk_Command_Request logout;
    logout.id = 4;
    logout.type = Vesk_Command_Type::LOGOUT;
    // A payload without fields still prints its braces, with one space between them. That keeps it
    // distinct from a type outside the enumeration, where nothing follows "content: ".
    EXPECT_EQ(request_line(logout), "id: 4; type: LOGOUT; content: { }");
    Vesk_Command_Response abort;
    abort.request_id = 8;
    abort.type = Vesk_Command_Type::SHELVE_ABORT;
    EXPECT_EQ(response_line(abort), "request_id: 8; type: SHELVE_ABORT; error: NONE; content: { }");
    Vesk_Notification shutting_down;
    shutting_down.type = Vesk_Notification_Type::SHUTTING_DOWN;
    EXPECT_EQ(vesk_notification_tprint(shutting_down), "type: SHUTTING_DOWN; content: { }");
}

TEST(Record_Print, ExactTextsOfRecordsAndLists) {
    Vesk_Upload_Asset_Request upload;
    upload.shelve_id = 7;
    upload.upload_transfers = {{1, 10}};
    // The ten bytes match the announced transfer_size of 10, yet the expected text has no bytes
    // field at all: the record prints its transfer list and leaves the data out.
    upload.bytes.assign(10, 0xAB);
    EXPECT_EQ(vesk_struct_tprint(upload), "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }");

    Vesk_Shelve_Reverts_Request reverts;
    reverts.shelve_id = 9;
    reverts.asset_ids = {3, 4};
    // Plain values sit directly inside the brackets and are joined by ", ", unlike records, which
    // get a space inside each bracket and no separator.
    EXPECT_EQ(vesk_struct_tprint(reverts), "{ shelve_id: 9; asset_ids: [3, 4]; }");

    Vesk_Command_Response tag_add;
    tag_add.request_id = 12;
    tag_add.type = Vesk_Command_Type::TAG_ADD;
    // Only one of the two fields is set. The other still appears as 0, so fields holding their
    // default are printed rather than skipped.
    tag_add.data.tag_add.cl_id_has_tag = 2;
    EXPECT_EQ(response_line(tag_add), "request_id: 12; type: TAG_ADD; error: NONE; content: { cl_id_has_tag: 2; cl_id_lost_tag: 0; }");

    // Records in lists back to back; an empty list of records is "[ " and " ]".
    Vesk_Notification changes;
    changes.type = Vesk_Notification_Type::LOCK_CHANGES;
    // The braces fill the fields by position: project 1, branch 2, clear_locks, two locks,
    // from_give. Asset 5 carries one request and asset 6 none, which covers a filled and an empty
    // nested list in one line.
    changes.data.lock_changes = {1, 2, true, {{5, 3, {{4, Vesk_Lock_Request_Type::FORCED}}}, {6, 3, {}}}, false};
    EXPECT_EQ(vesk_notification_tprint(changes),
              "type: LOCK_CHANGES; content: { project_id: 1; branch_id: 2; clear_locks: true; locks: [ { asset_id: 5; "
              "owner: 3; requests: [ { user_id: 4; type: FORCED; } ]; }{ asset_id: 6; owner: 3; requests: [  ]; } ]; "
              "from_give: false; }");

    Vesk_Shelve_Renames_Request renames;
    renames.shelve_id = 1;
    renames.new_asset_paths = {"a.txt", "b/"};
    EXPECT_EQ(vesk_struct_tprint(renames), "{ shelve_id: 1; new_asset_paths: [\"a.txt\", \"b/\"]; asset_renames: [  ]; }");
}

TEST(Record_Print, LongListsStopAfterAHundredValues) {
    Vesk_Shelve_Reverts_Request reverts;
    std::string expected = "{ shelve_id: 0; asset_ids: [";
    for (uint32_t i = 1; i <= 150; i++) {
        reverts.asset_ids.push_back(i);
        // Only the first 100 of the 150 values go into the expected text; the separator is put
        // before every value but the first.
        if (i <= 100) expected += (i > 1 ? ", " : "") + std::to_string(i);
    }
    // The cut is marked by one further list item, so the text ends "99, 100, ...]" and the 50
    // values left over are not counted.
    expected += ", ...]; }";
    EXPECT_EQ(vesk_struct_tprint(reverts), expected);
    // Exactly 100 values is the boundary: the list is complete and must not carry the mark.
    reverts.asset_ids.resize(100);
    EXPECT_EQ(std::string(vesk_struct_tprint(reverts)).find("..."), std::string::npos);
}

TEST(Record_Print, StringsStayOnOneLine) {
    Vesk_Command_Request tag;
    tag.id = 2;
    tag.type = Vesk_Command_Type::TAG_REMOVE;
    // The name holds a real line feed. It has to come out as a backslash and an n, or one record
    // would spread over two log lines.
    tag.data.tag_remove = {3, "v1\nv2"};
    EXPECT_EQ(request_line(tag), "id: 2; type: TAG_REMOVE; content: { project_id: 3; tag_name: \"v1\\nv2\"; }");
}

TEST(Record_Print, CredentialsTokensAndFileBytesNeverPrint) {
    Vesk_Command_Request login;
    login.id = 5;
    login.type = Vesk_Command_Type::LOGIN;
    // The token and the hash below get distinctive non-zero numbers, so a leak of either would
    // show up as extra text and break the exact comparison.
    login.auth_token = {424242, {111111, 222222, 333333, 444444}, {555555, 0}};
    login.data.login.machine_id = 77;
    login.data.login.hash = {901, 902, 903, 904};
    login.data.login.full_cl_id = {1, 2, 3};
    login.data.login.is_hash_password = true;
    EXPECT_EQ(request_line(login), "id: 5; type: LOGIN; content: { machine_id: 77; full_cl_id: { project_id: 1; "
                                   "branch_id: 2; cl_id: 3; }; is_hash_password: true; }");

    Vesk_Command_Response login_response;
    login_response.request_id = 5;
    login_response.type = Vesk_Command_Type::LOGIN;
    // The new token hash is set but absent from the expected line, while the expiry time next to
    // it is printed.
    login_response.data.login.new_token_hash = {901, 902, 903, 904};
    login_response.data.login.time_expires = {6, 1};
    EXPECT_EQ(response_line(login_response), "request_id: 5; type: LOGIN; error: NONE; content: { time_expires: {6, 1}; }");

    Vesk_Command_Response download;
    download.type = Vesk_Command_Type::DOWNLOAD_ASSETS;
    // One transfer with id 1 and size 3, followed by its three bytes. The id and size lists print;
    // the bytes do not.
    download.data.download_assets = {{1}, {3}, {0x41, 0x42, 0x43}};
    EXPECT_EQ(response_line(download), "request_id: 0; type: DOWNLOAD_ASSETS; error: NONE; content: { transfer_ids: [1]; "
                                       "transfer_sizes: [3]; }");
}

TEST(Record_Print, VersionsEnumerationsFlagsAndDefaults) {
    Vesk_Login_Start_Request start;
    start.email = "a@b";
    start.machine_id = 1;
    start.app_version = {0, 12, 1, 0};
    // The full field shows the four parts as one number, with minor counted in units of 2^16 and
    // patch in units of 2^32: 12 * 65536 + 1 * 4294967296 = 4295753728.
    EXPECT_EQ(vesk_struct_tprint(start), "{ email: \"a@b\"; machine_id: 1; app_version: { major: 0; minor: 12; patch: 1; "
                                         "rc: 0; full: 4295753728; }; }");

    Vesk_Command_Request config;
    config.type = Vesk_Command_Type::SERVER_CONFIG;
    config.data.server_config.config.check_integrity = Vesk_Check_Integrity_Condition::ON_VERSION_UPGRADE;
    config.data.server_config.config.log_level = Vesk_Log_Level::INFO;
    config.data.server_config.config.firewall_enabled = true;
    EXPECT_EQ(request_line(config), "id: 0; type: SERVER_CONFIG; content: { is_reading: false; config: { uid: 0; version: "
                                    "{ major: 0; minor: 0; patch: 0; rc: 0; full: 0; }; port: \"\"; check_integrity: "
                                    "ON_VERSION_UPGRADE; log_level: INFO; firewall_enabled: true; }; }");

    Vesk_Shelve_Begin_Request begin;
    // 3 is 1 + 2, printed as UPDATE | DELETE. Below, 9 is 1 + 8: UPDATE keeps its name and the
    // unnamed remainder follows as the number 8, so no set bit is lost from the log.
    begin.flags = (Vesk_Shelve_Begin_Request_Flags)3;
    EXPECT_NE(std::string(vesk_struct_tprint(begin)).find("flags: UPDATE | DELETE;"), std::string::npos);
    begin.flags = (Vesk_Shelve_Begin_Request_Flags)9;  // a bit that names nothing
    EXPECT_NE(std::string(vesk_struct_tprint(begin)).find("flags: UPDATE | 8;"), std::string::npos);

    Vesk_Branch_Add_Request branch;
    branch.state = (Vesk_Branch_State)7;  // any byte may arrive
    EXPECT_NE(std::string(vesk_struct_tprint(branch)).find("state: 7;"), std::string::npos);
    branch.state = Vesk_Branch_State::INACTIVE;
    EXPECT_NE(std::string(vesk_struct_tprint(branch)).find("state: INACTIVE;"), std::string::npos);
}

TEST(Record_Print, TypesOutsideTheEnumerationsHaveNoContent) {
    Vesk_Command_Request request;
    request.id = 1;
    // A number without a name prints as itself, and with no payload to choose the line ends right
    // after "content: ", including the trailing space.
    request.type = (Vesk_Command_Type)105;
    EXPECT_EQ(request_line(request), "id: 1; type: 105; content: ");
    Vesk_Command_Response response;
    response.type = (Vesk_Command_Type)0;
    response.error = (Vesk_Command_Error)9999;
    EXPECT_EQ(response_line(response), "request_id: 0; type: 0; error: 9999; content: ");
    Vesk_Notification notification;
    notification.type = (Vesk_Notification_Type)3;
    EXPECT_EQ(vesk_notification_tprint(notification), "type: 3; content: ");
}

TEST(Record_Print, ErrorNames) {
    EXPECT_EQ(vesk_command_error_to_string(Vesk_Command_Error::TRANSFER_FAILED_CHECKSUM), "TRANSFER_FAILED_CHECKSUM");
    EXPECT_EQ(vesk_command_error_to_string(Vesk_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN), "INSUFICIENT_PERMISSIONS_ADMIN");
    EXPECT_EQ(vesk_command_error_to_string(Vesk_Command_Error::NONE), "NONE");
    EXPECT_EQ(vesk_command_error_to_string(Vesk_Command_Error::INTEGRITY_CHECK_ONGOING), "INTEGRITY_CHECK_ONGOING");
    // 90 codes, each with its own number and name.
    const auto &values = Vesk_Enum_Names<Vesk_Command_Error>::values;
    ASSERT_EQ(std::size(values), 90u);
    // Compares each pair once, 90 * 89 / 2 = 4005 pairs, so a number or name entered twice in the
    // table is caught.
    for (size_t i = 0; i < std::size(values); i++)
        for (size_t j = i + 1; j < std::size(values); j++) {
            EXPECT_NE((int)values[i].value, (int)values[j].value);
            EXPECT_NE(values[i].name, values[j].name);
        }
}

// Every payload of every command and notification prints as one braced line.
TEST(Record_Print, EveryPayloadPrints) {
    // Driven by the table, so a command added there is covered without touching this test. The
    // payloads keep their default values.
    for (const auto &command : Dv_Enum<Vesk_Command_Type>::values) {
        Vesk_Command_Request request;
        request.type = command.value;
        std::string line = request_line(request);
        // Comparing the two positions requires the full match to start at the first "type: " in
        // the line, which is the header's, not one further on inside a payload.
        EXPECT_EQ(line.find("type: " + std::string(command.name) + "; content: { "), line.find("type: ")) << line;
        EXPECT_EQ(line.back(), '}') << line;
        Vesk_Command_Response response;
        response.type = command.value;
        line = response_line(response);
        // A response has its error between type and content, so the request's joined pattern would
        // not match here and only the opening of the payload is looked for.
        EXPECT_NE(line.find("content: { "), std::string::npos) << line;
        EXPECT_EQ(line.back(), '}') << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    for (const auto &kind : Dv_Enum<Vesk_Notification_Type>::values) {
        Vesk_Notification notification;
        notification.type = kind.value;
        std::string line(vesk_notification_tprint(notification));
        // rfind with position 0 can match only at the very start, which makes this a prefix test:
        // a notification has no id in front of its type.
        EXPECT_EQ(line.rfind("type: " + std::string(kind.name) + "; content: { ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
}
