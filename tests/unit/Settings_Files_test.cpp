// The settings files through their real texts: the server configuration, the user's preferences,
// the GUI settings, the workspace configuration and a branch's workspace changelists. Each is
// written byte for byte and read back to an equal record, also in the variations the readers
// accept (members in any order, CRLF line ends, count lines that disagree) and refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dv_Serialization.h"
#include "Record_Test_Helpers.h"
#include "app/Vesk_App.h"
#include "server/Vesk_Server.h"
#include "workspace/Vesk_Workspace.h"
#include "gui/Vesk_Gui.h"

using namespace record_test;

// =================================================================================================
// Server configuration
// =================================================================================================

namespace {

// Strings are written as a byte count, a colon and the bytes, so "9000" becomes 4:9000. The
// version is one number with minor shifted by 16 bits and patch by 32: 12 * 65536 + 1 * 4294967296
// = 4295753728.
const char *const CONFIG_FILE =
    "dv = 7\n"
    "config\n"
    " uid = 613\n"
    " version = 4295753728\n"
    " port = 4:9000\n"
    " check_integrity = 1\n"
    " log_level = 1\n"
    " firewall_enabled = 1\n";

// Leaves check_integrity, log_level and firewall_enabled at their initial values, which
// CONFIG_FILE shows as 1, 1 and 1. Changing one of those defaults therefore changes the expected
// file and bytes too.
Vesk_Server_Config sample_config() {
    Vesk_Server_Config c;
    c.uid = 613;
    c.version = {0, 12, 1, 0};
    c.port = "9000";
    return c;
}

}  // namespace

TEST(Settings_Server_Config, InitialValuesAreTheDefaultsOfMissingMembers) {
    Vesk_Server_Config c;
    EXPECT_EQ(c.uid, 0u);
    EXPECT_EQ(app_version_get_full(c.version), 0u);
    EXPECT_TRUE(c.port.empty());
    EXPECT_EQ(c.check_integrity, Vesk_Check_Integrity_Condition::ON_VERSION_UPGRADE);
    EXPECT_EQ(c.log_level, Vesk_Log_Level::INFO);
    EXPECT_TRUE(c.firewall_enabled);
    // A file that holds only the uid leaves every other member at its initial value.
    Vesk_Server_Config read;
    ASSERT_TRUE(read_text_file(std::string("dv = 7\nconfig\n uid = 5\n"), read));
    EXPECT_EQ(read.uid, 5u);
    // 27 bytes is the size with an empty port: 8 for uid, 8 for version, 8 for the port's length
    // and one for each of the three last members. A port that had picked up text would make it
    // longer.
    EXPECT_EQ(binary_of(read).size(), 27u);
    EXPECT_EQ(read.log_level, Vesk_Log_Level::INFO);
    EXPECT_TRUE(read.firewall_enabled);
}

TEST(Settings_Server_Config, FileIsWrittenByteForByteAndReadsBackEqual) {
    EXPECT_EQ(text_file(sample_config(), "config"), CONFIG_FILE);
    const std::string file = CONFIG_FILE;
    // The same record as written, with CRLF line ends, with its members in another order, and with
    // the flag spelled "true" instead of 1.
    const std::string cases[] = {
        file,
        crlf(file),
        "dv = 7\nconfig\n firewall_enabled = 1\n log_level = 1\n port = 4:9000\n check_integrity = 1\n version = 4295753728\n uid = 613\n",
        "dv = 7\nconfig\n uid = 613\n version = 4295753728\n port = 4:9000\n check_integrity = 1\n log_level = 1\n firewall_enabled = true\n",
    };
    for (const std::string &text : cases) {
        Vesk_Server_Config back;
        // Starts from the opposite of the file's value. The initial value is already true, so
        // without this line a reader that skipped the member would still pass.
        back.firewall_enabled = false;
        ASSERT_TRUE(read_text_file(text, back)) << text;
        // Comparing the binary forms covers all the written members at once without needing an
        // equality operator on the record.
        EXPECT_EQ(binary_of(back), binary_of(sample_config())) << text;
        EXPECT_EQ(back.version.minor, 12);
        EXPECT_EQ(back.version.patch, 1);
    }
}

// The reader fills the record it is given and does not reset it first. WARN is not the initial
// value, so finding it afterwards shows that the absent log_level was left alone.
TEST(Settings_Server_Config, MissingMemberKeepsTheCallersValue) {
    Vesk_Server_Config back;
    back.log_level = Vesk_Log_Level::WARN;
    ASSERT_TRUE(read_text_file(std::string("dv = 7\nconfig\n uid = 613\n port = 0:\n"), back));
    EXPECT_EQ(back.log_level, Vesk_Log_Level::WARN);
    EXPECT_EQ(back.uid, 613u);
    // "0:" is a present but empty string, a count of zero with no bytes after it. The writer
    // produces the same form below, so an empty port keeps its line in the file.
    EXPECT_TRUE(back.port.empty());
    Vesk_Server_Config empty_port;
    std::string sb;
    ASSERT_TRUE(write_text(sb, empty_port, "config", 0));
    EXPECT_NE(sb.find(" port = 0:\n"), std::string::npos);
}

TEST(Settings_Server_Config, RefusedAndUnknownMembers) {
    {
        // An unknown member is logged and skipped, not refused. log_level stands after max_users,
        // so reading it as ERROR shows that the reader carried on at the right line.
        Log_Capture log(false);
        Vesk_Server_Config back;
        ASSERT_TRUE(read_text_file(std::string("dv = 7\nconfig\n uid = 1\n max_users = 5\n log_level = 3\n"), back));
        EXPECT_EQ(back.log_level, Vesk_Log_Level::ERROR);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Couldn't find property 'max_users' in 'Vesk_Server_Config'");
    }
    // In order: a negative number for the unsigned uid, a string without its count, a count of 50
    // with far fewer bytes left, a word that is no flag, and a version that is no number.
    struct Case {
        const char *text;
    } cases[] = {
        {"dv = 7\nconfig\n uid = -1\n"},
        {"dv = 7\nconfig\n port = 9000\n"},
        {"dv = 7\nconfig\n port = 50:9000\n"},
        {"dv = 7\nconfig\n firewall_enabled = yes\n"},
        {"dv = 7\nconfig\n version = v12\n"},
    };
    for (const Case &c : cases) {
        Log_Capture log(false);
        Vesk_Server_Config back;
        EXPECT_FALSE(read_text_file(std::string(c.text), back)) << c.text;
        ASSERT_FALSE(log.lines.empty()) << c.text;
        // The last line is compared because the record reports its failure after whatever its
        // member may have logged.
        EXPECT_EQ(log.lines.back().text, "Failed to deserialize Vesk_Server_Config") << c.text;
    }
}

TEST(Settings_Server_Config, BinaryForm) {
    Vesk_Server_Config empty;
    EXPECT_EQ(binary_of(empty), bytes_of({0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 0, 0, 0, 0, 0, 0, 0,  //
                                          1, 1, 1}));
    std::vector<uint8_t> bytes = binary_of(sample_config());
    // Numbers are stored with the low byte first: 101 + 2 * 256 = 613 for the uid. The port is an
    // 8-byte length of 4 and its characters, with no terminator.
    EXPECT_EQ(bytes, bytes_of({101, 2, 0, 0, 0, 0, 0, 0,  //
                               0, 0, 12, 0, 1, 0, 0, 0,   //
                               4, 0, 0, 0, 0, 0, 0, 0, '9', '0', '0', '0', 1, 1, 1}));
    Vesk_Server_Config back;
    back.firewall_enabled = false;
    ASSERT_TRUE(read_binary_all(bytes, back));
    EXPECT_EQ(binary_of(back), bytes);
    // The bytes ending before firewall_enabled fail the read.
    bytes.pop_back();
    int64_t offset = 0;
    EXPECT_FALSE(read_binary(bytes, offset, back));
    // The sample needs 27 + 4 = 31 bytes, so a buffer of 30 is one short and the write must report
    // failure, not write past the end.
    std::vector<uint8_t> small(30);
    offset = 0;
    EXPECT_FALSE(write_binary(small, offset, sample_config()));
}

// =================================================================================================
// Preferences
// =================================================================================================

namespace {

// An entry of a list has its members one level deeper than the list's own line and ends with a "-"
// at the level of that line. The end mark is what separates entries, as the names may come in any
// order.
const char *const PREFERENCES_FILE =
    "dv = 7\n"
    "preferences\n"
    " merge_app_path = 0:\n"
    " merge_app_args = 0:\n"
    " diff_app_args = 0:\n"
    " file_explorer_path = 0:\n"
    " file_explorer_args = 0:\n"
    " open_with_entries = 1\n"
    "  name = 6:Viewer\n"
    "  path = 13:/opt/view/run\n"
    "  args = 5:$file\n"
    "  extensions = 7:png,jpg\n"
    " -\n"
    " show_built_in_server_console = 0\n"
    " font_scale = 1.25\n"
    " optimize_rendering = 1\n"
    " conflict_window_show_paths = 0\n"
    " target_framerate = 0\n";

Vesk_App_Preferences sample_preferences() {
    Vesk_App_Preferences p;
    // Four strings in the order name, path, args, extensions. The extensions are one string with
    // commas, not a list, so they are written under a single count of 7.
    p.open_with_entries = {{"Viewer", "/opt/view/run", "$file", "png,jpg"}};
    p.font_scale = 1.25f;
    p.optimize_rendering = true;
    return p;
}

}  // namespace

TEST(Settings_Preferences, FileIsWrittenByteForByteAndReadsBackEqual) {
    EXPECT_EQ(text_file(sample_preferences(), "preferences"), PREFERENCES_FILE);
    const std::string file = PREFERENCES_FILE;
    // Leaves out the paths, the console flag and the conflict flag, which stay at their initial
    // values. Inside the entry the members are reversed as well, and the "-" closes it whatever
    // came last.
    const std::string reordered =
        "dv = 7\n"
        "preferences\n"
        " target_framerate = 0\n"
        " open_with_entries = 3\n"  // says 3, holds 1
        "  extensions = 7:png,jpg\n"
        "  args = 5:$file\n"
        "  path = 13:/opt/view/run\n"
        "  name = 6:Viewer\n"
        " -\n"
        " font_scale = 1.25\n"
        " optimize_rendering = 1\n";
    for (const std::string &text : {file, crlf(file), reordered}) {
        Vesk_App_Preferences back;
        ASSERT_TRUE(read_text_file(text, back)) << text;
        // Writing the record again brings the members back into the writer's own order, so all
        // three texts have to end up as the same file.
        EXPECT_EQ(text_file(back, "preferences"), file) << text;
    }
}

TEST(Settings_Preferences, EmptyEntriesNegativeFramerateAndFloatText) {
    Vesk_App_Preferences p;
    p.merge_app_path = "/usr/bin/meld";
    p.merge_app_args = "%base %local %remote";
    // More digits than the file keeps: it is written as 1.234568 and read back as the float
    // nearest to that text, which is not the float set here. The check below therefore compares
    // with 1.234568f and not with p.font_scale.
    p.font_scale = 1.2345678f;
    p.target_framerate = -1;
    p.conflict_window_show_paths = true;
    std::string file = text_file(p, "preferences");
    EXPECT_NE(file.find(" open_with_entries = 0\n show_built_in_server_console = 0\n"), std::string::npos);
    EXPECT_NE(file.find(" font_scale = 1.234568\n"), std::string::npos);
    EXPECT_NE(file.find(" target_framerate = -1\n"), std::string::npos);
    Vesk_App_Preferences back;
    // A list that is present with a count of 0 replaces what the caller had, unlike a member that
    // is missing, which keeps it. Without the stale entry the two could not be told apart.
    back.open_with_entries = {{"stale", "", "", ""}};
    ASSERT_TRUE(read_text_file(file, back));
    EXPECT_TRUE(back.open_with_entries.empty());
    EXPECT_EQ(back.font_scale, 1.234568f);
    EXPECT_EQ(back.target_framerate, -1);
    EXPECT_EQ(back.merge_app_args, p.merge_app_args);
    EXPECT_TRUE(back.conflict_window_show_paths);

    Log_Capture log(false);
    Vesk_App_Preferences bad;
    // The name claims 9 bytes but 5 are left in the text, counting the line ends and the "-". The
    // entry fails first and then the record around it, which gives the two log lines their order.
    EXPECT_FALSE(read_text_file(std::string("dv = 7\npreferences\n open_with_entries = 1\n  name = 9:x\n -\n"), bad));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, "Failed to deserialize Vesk_App_Open_With");
    EXPECT_EQ(log.lines[1].text, "Failed to deserialize Vesk_App_Preferences");
}

// =================================================================================================
// GUI settings
// =================================================================================================

namespace {

// Dear ImGui's settings text: 120 bytes of lines, blank lines and a final line feed.
const std::string IMGUI_TEXT =
    "[Window][Files]\nPos=0,19\nSize=600,701\n\n[Window][Log]\nPos=600,19\nSize=600,701\nCollapsed=0\n\n"
    "[Docking][Data]\nDockSpace=0x1\n";

Vesk_Gui sample_gui() {
    Vesk_Gui g;
    g.connection_defs = {{"", "localhost", "9000", ""}};
    g.window_properties = {50, 50, 1200, 720, false};
    g.panels.log_open = true;
    g.panels.files_open = true;
    g.panels.changes_open = true;
    g.panels.server_integrity_check_open = true;
    g.imgui = IMGUI_TEXT;
    return g;
}

// Has to stay below IMGUI_TEXT, because both are built at run time in the order they are defined
// in this file. The "\n" at the end closes the imgui member and is not one of the 120 bytes, so
// the file ends in two line feeds.
const std::string GUI_FILE = std::string(
                                 "dv = 7\n"
                                 "gui\n"
                                 " current_client_index = 0\n"
                                 " current_connection_index = 0\n"
                                 " connection_defs = 1\n"
                                 "  name = 0:\n"
                                 "  host = 9:localhost\n"
                                 "  port = 4:9000\n"
                                 "  email = 0:\n"
                                 " -\n"
                                 " window_properties\n"
                                 "  x = 50\n"
                                 "  y = 50\n"
                                 "  w = 1200\n"
                                 "  h = 720\n"
                                 "  is_fullscreen = 0\n"
                                 " panels\n"
                                 "  log_open = 1\n"
                                 "  files_open = 1\n"
                                 "  changes_open = 1\n"
                                 "  history_open = 0\n"
                                 "  history_cl_open = 0\n"
                                 "  stats_open = 0\n"
                                 "  preferences_open = 0\n"
                                 "  style_editor_open = 0\n"
                                 "  ignore_open = 0\n"
                                 "  diff_open = 0\n"
                                 "  admin_log_open = 0\n"
                                 "  tags_open = 0\n"
                                 "  server_config_open = 0\n"
                                 "  server_integrity_check_open = 1\n"
                                 " imgui = 120:") +
                             IMGUI_TEXT + "\n";

}  // namespace

TEST(Settings_Gui, FileIsWrittenByteForByteAndReadsBackEqual) {
    // The count 120 is typed by hand in the expected texts, so a change to IMGUI_TEXT stops here
    // first instead of showing up as a confusing difference in the whole file.
    ASSERT_EQ(IMGUI_TEXT.size(), 120u);
    EXPECT_EQ(text_file(sample_gui(), "gui"), GUI_FILE);
    Vesk_Gui back;
    ASSERT_TRUE(read_text_file(GUI_FILE, back));  // the reader finds the end after the settings text
    EXPECT_EQ(back.imgui, IMGUI_TEXT);
    EXPECT_EQ(back.connection_defs, sample_gui().connection_defs);
    EXPECT_EQ(text_file(back, "gui"), GUI_FILE);
}

TEST(Settings_Gui, ToleratedVariations) {
    // panels before connection_defs, the settings text in the middle, a negative position.
    std::string reordered = std::string(
                                "dv = 7\n"
                                "gui\n"
                                " panels\n"
                                "  server_integrity_check_open = 1\n"
                                "  changes_open = 1\n"
                                "  files_open = 1\n"
                                "  log_open = 1\n"
                                " imgui = 120:") +
                            IMGUI_TEXT +
                            "\n"
                            " window_properties\n"
                            "  is_fullscreen = 1\n"
                            "  h = 720\n"
                            "  w = 1200\n"
                            "  y = -30\n"
                            "  x = -1920\n"
                            " connection_defs = 4\n"
                            "  email = 0:\n"
                            "  port = 4:9000\n"
                            "  host = 9:localhost\n"
                            " -\n";
    Vesk_Gui back;
    ASSERT_TRUE(read_text_file(reordered, back));
    Vesk_Gui expected = sample_gui();
    // The window members are read by name: the file gives them as is_fullscreen, h, w, y, x, while
    // this list is in the order x, y, w, h, is_fullscreen.
    expected.window_properties = {-1920, -30, 1200, 720, true};
    EXPECT_EQ(text_file(back, "gui"), text_file(expected, "gui"));
    EXPECT_NE(text_file(back, "gui").find("  x = -1920\n  y = -30\n"), std::string::npos);

    // CRLF (a settings text without line breaks) and an empty settings text.
    Vesk_Gui plain = sample_gui();
    // The settings text is cleared because CRLF would also change the line feeds inside it. Its 11
    // line feeds would make it 131 bytes long under a count of 120.
    plain.imgui.clear();
    std::string file = text_file(plain, "gui");
    EXPECT_NE(file.find(" imgui = 0:\n"), std::string::npos);
    // The member is 12 characters long with its line feed, and finding it at the very end shows
    // that imgui is written last.
    EXPECT_EQ(file.substr(file.size() - 12), " imgui = 0:\n");
    Vesk_Gui crlf_back;
    crlf_back.imgui = "stale";
    ASSERT_TRUE(read_text_file(crlf(file), crlf_back));
    EXPECT_EQ(text_file(crlf_back, "gui"), file);
}

TEST(Settings_Gui, SettingsTextEdgeCasesReadBackByteForByte) {
    // Texts that look like parts of the format: a lone line end, blank lines, CRLF, a final blank
    // line, and an indented line followed by a "-" like the end of a list entry. They survive
    // because the count decides where the text ends, not its content.
    for (std::string text : {std::string("\n"), std::string("\n\n\nlast"), std::string("a\r\nb\r\n"), std::string("x\n\n"),
                             std::string("  indented\n-\n")}) {
        Vesk_Gui g;
        g.imgui = text;
        Vesk_Gui back;
        ASSERT_TRUE(read_text_file(text_file(g, "gui"), back));
        EXPECT_EQ(back.imgui, text);
    }
}

TEST(Settings_Gui, NestedRecordsReportAsAnonymous) {
    {
        Log_Capture log(false);
        Vesk_Gui back;
        // The unknown z comes before x, so reading 3 into x shows that the nested record also
        // skips one line and goes on.
        ASSERT_TRUE(read_text_file(std::string("dv = 7\ngui\n window_properties\n  z = 4\n  x = 3\n"), back));
        EXPECT_EQ(back.window_properties.x, 3);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Couldn't find property 'z' in '(anonymous struct)'");
    }
    {
        Log_Capture log(false);
        Vesk_Gui back;
        // A failure inside a nested record fails the whole file. It is reported from the inside
        // out, first by the panels and then by the Vesk_Gui that holds them.
        EXPECT_FALSE(read_text_file(std::string("dv = 7\ngui\n panels\n  tags_open = maybe\n"), back));
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].text, "Failed to deserialize (anonymous struct)");
        EXPECT_EQ(log.lines[1].text, "Failed to deserialize Vesk_Gui");
    }
    {
        // The one-letter names match exactly.
        Log_Capture log(false);
        Vesk_Gui back;
        // "xx" must not match x by its first letter, and "W" must not match w by ignoring case.
        // Both are logged as unknown, which makes the two lines, and the later w = 3 is still
        // read.
        ASSERT_TRUE(read_text_file(std::string("dv = 7\ngui\n window_properties\n  xx = 1\n  W = 2\n  w = 3\n"), back));
        EXPECT_EQ(back.window_properties.x, 0);
        EXPECT_EQ(back.window_properties.w, 3);
        EXPECT_EQ(log.lines.size(), 2u);
    }
}

// =================================================================================================
// Workspace configuration and workspace changelists
// =================================================================================================

namespace {

Vesk_Workspace sample_workspace() {
    Vesk_Workspace ws;
    ws.version = {0, 12, 1, 0};
    ws.log_level = Vesk_Log_Level::INFO;
    ws.server_uid = 613;
    ws.project_id = 1;
    ws.branch_id = 2;
    ws.default_ws_cl_id = -1;
    ws.current_cl_id = 12;
    ws.committed_cl_ids = {7, 9};
    return ws;
}

// The ids stand together on one line at level 2, with a colon after each of them, the last one
// included. The header line is missing here because the tests put it in front, with or without the
// connection lines.
const char *const WORKSPACE_TEXT =
    "workspace\n"
    " version = 4295753728\n"
    " log_level = 1\n"
    " server_uid = 613\n"
    " project_id = 1\n"
    " branch_id = 2\n"
    " default_ws_cl_id = -1\n"
    " current_cl_id = 12\n"
    " committed_cl_ids = 2\n"
    "  7:9:\n";

}  // namespace

TEST(Settings_Workspace, ConfigurationFileWithItsConnectionLines) {
    // The configuration file: the header, the connection's three strings at level 0, the record.
    std::string file;
    // The header is written by hand since this file holds four values at the top level, while
    // text_file makes a file of one record.
    write_dv(file, 7, Dv_Type::TEXT);
    ASSERT_TRUE(write_text(file, std::string("localhost"), "host", 0));
    ASSERT_TRUE(write_text(file, std::string("9000"), "port", 0));
    ASSERT_TRUE(write_text(file, std::string("ada@example.com"), "email", 0));
    ASSERT_TRUE(write_text(file, sample_workspace(), "workspace", 0));
    EXPECT_EQ(file, std::string("dv = 7\nhost = 9:localhost\nport = 4:9000\nemail = 15:ada@example.com\n") + WORKSPACE_TEXT);

    for (const std::string &text : {file, crlf(file)}) {
        int64_t offset = 0;
        Dv_Header h = read_dv(std::span<const uint8_t>((const uint8_t *)text.data(), text.size()), offset);
        ASSERT_EQ(h.dv, 7u);
        std::string host, port, email;
        // read_text is given no name here, so the order of these calls decides which string lands
        // in which variable. It has to be the order in which they were written, unlike the members
        // inside a record.
        ASSERT_TRUE(read_text(text, offset, host, 0, false));
        ASSERT_TRUE(read_text(text, offset, port, 0, false));
        ASSERT_TRUE(read_text(text, offset, email, 0, false));
        Vesk_Workspace ws;
        ASSERT_TRUE(read_text(text, offset, ws, 0, false));
        // The offset is passed from call to call and must end at the size of the text, so nothing
        // is left over, with CRLF line ends too.
        EXPECT_EQ(offset, (int64_t)text.size());
        EXPECT_EQ(host, "localhost");
        EXPECT_EQ(email, "ada@example.com");
        EXPECT_EQ(text_file(ws, "workspace"), std::string("dv = 7\n") + WORKSPACE_TEXT);
    }
}

TEST(Settings_Workspace, VariationsOfTheRecord) {
    // Any order; an id line that disagrees with its count.
    Vesk_Workspace back;
    // The count says 5 and the line holds two ids, and the two that are there win. 65536 is 1
    // shifted by 16 bits, which is minor version 1.
    ASSERT_TRUE(read_text_file(std::string("dv = 7\nworkspace\n committed_cl_ids = 5\n  3:5:\n branch_id = 4\n version = 65536\n"),
                               back));
    EXPECT_EQ(back.committed_cl_ids, (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(back.branch_id, 4u);
    EXPECT_EQ(back.version.minor, 1);

    // An empty id list: its count line and a line of the level-2 indentation alone.
    Vesk_Workspace empty = sample_workspace();
    empty.committed_cl_ids.clear();
    std::string file = text_file(empty, "workspace");
    // The last 25 characters are the count line of 22 and a line of 3, made of two spaces and the
    // line feed. The id line is written even when there are no ids.
    EXPECT_EQ(file.substr(file.size() - 25), " committed_cl_ids = 0\n  \n");
    Vesk_Workspace empty_back;
    empty_back.committed_cl_ids = {1};
    ASSERT_TRUE(read_text_file(file, empty_back));
    EXPECT_TRUE(empty_back.committed_cl_ids.empty());

    Log_Capture log(false);
    Vesk_Workspace indented;
    // The record's own line is indented by one level where a top-level record is expected. This is
    // refused with its own message, and without a second, general failure line.
    EXPECT_FALSE(read_text_file(std::string("dv = 7\n workspace\n  project_id = 1\n"), indented));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Failed to deserialize Vesk_Workspace, mismatch indentation");
    Vesk_Workspace bad;
    // Here an id is not a number. A wrong count is tolerated, but an unreadable id fails the
    // record.
    EXPECT_FALSE(read_text_file(std::string("dv = 7\nworkspace\n committed_cl_ids = 2\n  7:x:\n"), bad));
}

TEST(Settings_Workspace, ChangelistListFile) {
    std::vector<Vesk_Workspace_Changelist_Save> cls(2);
    cls[0].id = 1;
    cls[0].shelf_id = {12, 2};
    cls[0].comment = "Hero pass";
    // The second path contains a colon, the character that also ends a count. It is read back
    // whole because the count of 15 covers it.
    cls[0].file_paths = {"content/hero.png", "content/a:b.txt"};
    cls[0].is_open = true;
    cls[1].id = -3;
    // The list itself is the top-level value, so the members are at level 1 and the "-" that ends
    // an entry at level 0. An empty list of paths is its count line alone, while the empty id list
    // of the workspace adds a line of spaces.
    const char *expected =
        "dv = 7\n"
        "ws_cls = 2\n"
        " id = 1\n"
        " shelf_id\n"
        "  cl_id = 12\n"
        "  cl_revision = 2\n"
        " comment = 9:Hero pass\n"
        " file_paths = 2\n"
        "  16:content/hero.png\n"
        "  15:content/a:b.txt\n"
        " is_open = 1\n"
        "-\n"
        " id = -3\n"
        " shelf_id\n"
        "  cl_id = 0\n"
        "  cl_revision = 0\n"
        " comment = 0:\n"
        " file_paths = 0\n"
        " is_open = 0\n"
        "-\n";
    EXPECT_EQ(text_file(cls, "ws_cls"), expected);
    for (const std::string &text : {std::string(expected), crlf(expected)}) {
        std::vector<Vesk_Workspace_Changelist_Save> back;
        ASSERT_TRUE(read_text_file(text, back));
        EXPECT_EQ(back, cls);
    }
    // Another order and a path count that says more than is there.
    std::vector<Vesk_Workspace_Changelist_Save> back;
    // One path follows the count of 3, and the next line is back at level 1, which ends the list
    // early. The shelf_id has no cl_id line, so that half stays 0 and the pair becomes {0, 4}.
    ASSERT_TRUE(read_text_file(std::string("dv = 7\nws_cls = 1\n is_open = 1\n file_paths = 3\n  1:a\n shelf_id\n  cl_revision = 4\n"
                                           " id = 8\n-\n"),
                               back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, 8);
    EXPECT_EQ(back[0].file_paths, (std::vector<std::string>{"a"}));
    EXPECT_EQ(back[0].shelf_id, (Vesk_Shelf_Id{0, 4}));
}

// Records are filled from the files and not by hand, so what is released here is memory that the
// reader allocated.
TEST(Settings_Free, SettingsRecordsReleaseWhatTheyOwn) {
    Vesk_Gui g;
    ASSERT_TRUE(read_text_file(GUI_FILE, g));
    dv_free(g);
    EXPECT_TRUE(owns_nothing(g));
    Vesk_App_Preferences p;
    ASSERT_TRUE(read_text_file(PREFERENCES_FILE, p));
    dv_free(p);
    EXPECT_TRUE(owns_nothing(p));
    Vesk_Server_Config c;
    ASSERT_TRUE(read_text_file(CONFIG_FILE, c));
    dv_free(c);
    EXPECT_TRUE(owns_nothing(c));
    // Freeing gives up owned memory and leaves plain numbers as they were, so a freed record is
    // not the same as a newly made one, whose uid is 0.
    EXPECT_EQ(c.uid, 613u);
}
