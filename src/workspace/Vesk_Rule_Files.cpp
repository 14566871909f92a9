// The rule files: default contents, creation without replacing anything, (re)loading, and the
// addition of one ignore line (see the header).
#include "workspace/Vesk_Rule_Files.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Default contents
// =================================================================================================

#define VESK_DEFAULT_IGNORE_HEADER_TEXT \
    "# Vesk ignore file format tries to keep things simple. Here's what you need to know about it:\n" \
    "# - you add 1 entry per line\n" \
    "# - entries are case insensitive, so build, BUILD, and Build are all the same\n" \
    "# - # starts a comment, anything after this is ignored\n" \
    "# - * represents any amount of characters\n" \
    "# - ! at the start of the line represents an exclusion\n" \
    "#\n" \
    "# That's it! Here's some examples of it in use:\n" \
    "# build/               # ignore build/ folder in the root of the project and it's content\n" \
    "# saved/*              # ignore only the content inside saved/, the folder itself will not be ignored\n" \
    "# *.sln                # ignore any path that ends in .sln\n" \
    "# */win*/cache/*       # ignore anything inside a path that has /win and /cache/, e.g. ThirdParty/Deprecated/WIN32/cache/\n" \
    "# images/*.png         # ignore any .png inside images/\n" \
    "# !images/logo.png     # exclude images/logo.png, so this will not be ignored\n" \
    "# images/logo.png      # ignores images/logo.png (i.e. overrides the exclusion)\n" \
    "\n"

// Both ignore constants begin with this text, which the macro pastes in as a literal, so the
// explanation cannot differ between a full default file and one that vesk_ws_file_db_add_ignore
// starts. Each line in it is a comment or blank, so by the rules it describes it adds no entry of
// its own.
const std::string_view VESK_DEFAULT_IGNORE_HEADER = VESK_DEFAULT_IGNORE_HEADER_TEXT;

const std::string_view VESK_DEFAULT_IGNORE = VESK_DEFAULT_IGNORE_HEADER_TEXT
    "# These are a set of default files to ignore for convenience, but feel free to remove any you don't need since it will make your reconcile faster.\n"
    "\n"
    "# Common:\n"
    "*.git/\n"
    "*.vs/\n"
    "*.vsconfig\n"
    "*.idea/\n"
    "*.suo\n"
    "*.obj\n"
    "*.tmp\n"
    "*.userprefs\n"
    "*.user\n"
    "*.DS_Store\n"
    "\n"
    "\n"
    "# Unreal Engine:\n"
    "Backup/\n"
    "\n"
    "Engine/Binaries/DotNET/UnrealBuildTool/\n"
    "Engine/Binaries/DotNET/AutomationTool/\n"
    "\n"
    "Engine/Binaries/*/*.exp\n"
    "!Engine/Binaries/ThirdParty/*.exp\n"
    "\n"
    "Engine/Binaries/Win64/*\n"
    "!Engine/Binaries/Win64/UnrealBuildAccelerator/\n"
    "!Engine/Binaries/Win64/CmdLink*\n"
    "!Engine/Binaries/Win64/crashpad_handler.exe\n"
    "!Engine/Binaries/Win64/embree.dll\n"
    "!Engine/Binaries/Win64/EpicWebHelper.exe\n"
    "!Engine/Binaries/Win64/iostore_analysis.exe\n"
    "!Engine/Binaries/Win64/LiveCodingConsole.exe\n"
    "!Engine/Binaries/Win64/MinidumpDiagnostics.exe\n"
    "!Engine/Binaries/Win64/msdia140.dll\n"
    "!Engine/Binaries/Win64/ProcessSymbols.bat\n"
    "!Engine/Binaries/Win64/radpatcher.exe\n"
    "!Engine/Binaries/Win64/UnrealTraceServer.exe\n"
    "!Engine/Binaries/Win64/UnrealVersionSelector*\n"
    "!Engine/Binaries/Win64/zen.exe\n"
    "!Engine/Binaries/Win64/zenserver.exe\n"
    "\n"
    "Engine/Binaries/ThirdParty/USD/\n"
    "Engine/DerivedDataCache/\n"
    "Engine/Platforms/*/Binaries/\n"
    "Engine/Programs/UnrealBuildTool/\n"
    "\n"
    "Engine/Plugins/*/Binaries/*\n"
    "!Engine/Plugins/*/Binaries/ThirdParty/\n"
    "!Engine/Plugins/Enterprise/DatasmithCADImporter/*/TechSoft/\n"
    "!Engine/Plugins/Media/MediaIOFramework/Binaries/\n"
    "\n"
    "Engine/Plugins/Media/MediaIOFramework/Binaries/*/UnrealEditor*\n"
    "Engine/Source/Programs/Shared/EpicGames.*/bin/\n"
    "\n"
    "Engine/*RiderLink*\n"
    "\n"
    "UE5.sln\n"
    "*Saved/\n"
    "*Intermediate/\n"
    "*/obj/\n"
    "*.pyc\n"
    "*/__pycache__/\n"
    "*enc_temp_folder/\n"
    "\n"
    "\n"
    "# Unity:\n"
    "Library/\n"
    "Temp/\n"
    "Obj/\n"
    "Logs/\n"
    "UserSettings/\n"
    "*.unityproj\n"
    "\n";

// These lines go through the same parser as the ignore rules, vesk_path_match_entries_parse, so
// "*", "#" and a leading "!" mean the same in both files. A match here asks for a lock and does
// not hide the file.
const std::string_view VESK_DEFAULT_LOCKS =
    "# This file defines what files will request locks automatically when changed.\n"
    "# You'll want to flag files that are to be considered binary, which means\n"
    "# that there's not an easy way to merge conflicts.\n"
    "# However, you may want to flag other kinds of files that may be\n"
    "# problematic to merge manually (e.g. files that the content can be shuffled when\n"
    "# saving).\n"
    "#\n"
    "# It follows the same format as the .vesk_ignore file, which means:\n"
    "# - you add 1 entry per line\n"
    "# - entries are case insensitive, so build, BUILD, and Build are all the same\n"
    "# - # starts a comment, anything after this is ignored\n"
    "# - * represents any amount of characters\n"
    "# - ! at the start of the line represents an exclusion\n"
    "#\n"
    "# Here's a set of basic ones, feel free to remove any that don't apply to your project.\n"
    "\n"
    "# Images\n"
    "*.psd\n"
    "*.png\n"
    "*.gif\n"
    "*.jpg\n"
    "*.jpeg\n"
    "*.bmp\n"
    "*.tga\n"
    "*.tiff\n"
    "*.raw\n"
    "*.svg\n"
    "\n"
    "# Misc\n"
    "*.docx\n"
    "*.xlsx\n"
    "*.rtf\n"
    "*.pdf\n"
    "*.zip\n"
    "*.ttf\n"
    "\n"
    "# 3D\n"
    "*.fbx\n"
    "*.obj\n"
    "*.mtl\n"
    "*.max\n"
    "*.3ds\n"
    "*.blend\n"
    "*.usd\n"
    "*.dae\n"
    "\n"
    "# Unreal\n"
    "*.uasset\n"
    "\n"
    "# Unity \n"
    "*.prefab\n"
    "*.unity\n";

#undef VESK_DEFAULT_IGNORE_HEADER_TEXT

// =================================================================================================
// Creating the default files
// =================================================================================================

static std::string rule_file_path(std::string_view workspace_path, std::string_view file_name) {
    // Joins the two parts without adding a separator, so workspace_path must end in '/'.
    // "/work/game/" gives "/work/game/.vesk_ignore", while "/work/game" would give
    // "/work/game.vesk_ignore", a file beside the folder.
    return vesk_print("%0%", workspace_path, file_name);
}

// Uses lstat, which does not follow links, so a symbolic link whose target is gone still counts as
// existing and is left alone. Any lstat failure, also one over permissions, reads as "not there";
// the write that follows then decides the outcome.
static bool path_exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// EXISTED and FAILED are kept apart because the first has already been logged by the time the
// caller sees it, while the second is left to the caller to report.
enum class Default_Write : uint8_t { WRITTEN, EXISTED, FAILED };

// Writes a default file where no file of that name exists; `existing_warning` names the file by its "%".
static Default_Write write_default_rule_file(const std::string &path, std::string_view content,
                                            std::string_view existing_warning) {
    // The check comes before the write so that an existing file gets its own warning and is not
    // reported as a failed save. existing_warning serves as the format string, so it needs one "%"
    // for the path.
    if (path_exists(path)) {
        vesk_log(Vesk_Log_Level::WARN, existing_warning, path);
        return Default_Write::EXISTED;
    }
    return vesk_file_save_new(path, content) ? Default_Write::WRITTEN : Default_Write::FAILED;
}

bool vesk_workspace_write_default_ignore(std::string_view workspace_path) {
    std::string path = rule_file_path(workspace_path, VESK_IGNORE_FILE_NAME);
    Default_Write result = write_default_rule_file(path, VESK_DEFAULT_IGNORE, "Cannot create %. There's already an existing one.");
    // EXISTED is left out here because write_default_rule_file has already warned about it; an
    // ERROR on top would report a user's own file as a disk problem.
    if (result == Default_Write::FAILED)
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to create %, please make sure you have space and permissions to write this file.", path);
    // True means that this call made the file. A file that was there before gives false, just as a
    // failed write does.
    return result == Default_Write::WRITTEN;
}

bool vesk_workspace_write_default_locks(std::string_view workspace_path) {
    std::string path = rule_file_path(workspace_path, VESK_LOCKS_FILE_NAME);
    // EXISTED and FAILED both become false, so a caller cannot tell from the result whether a
    // locks file is present.
    return write_default_rule_file(path, VESK_DEFAULT_LOCKS, "Cannot create %: There's already an existing one.") ==
           Default_Write::WRITTEN;
}

bool vesk_workspace_create_default_ignore(Vesk_Workspace *workspace) {
    // Looks at the loaded entries before the disk, so the request is also refused when the file
    // has been deleted but its rules are still in memory. A file holding nothing but comments
    // loads no entries and passes this test; the existence check in write_default_rule_file then
    // catches it.
    if (!workspace->ws_file_db.ignore_entries.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "Cannot create %. There's already an existing one with ignore entries.",
                 rule_file_path(workspace->path, VESK_IGNORE_FILE_NAME));
        return false;
    }
    return vesk_workspace_write_default_ignore(workspace->path);
}

bool vesk_workspace_create_default_locks(Vesk_Workspace *workspace) {
    // Same two stages as for the ignore file: loaded lock entries refuse first, then the existence
    // check on disk covers a locks file without any entries.
    if (!workspace->ws_file_db.lock_entries.empty()) {
        vesk_log(Vesk_Log_Level::WARN, "Cannot create %: There's already an existing one with lock entries.",
                 rule_file_path(workspace->path, VESK_LOCKS_FILE_NAME));
        return false;
    }
    return vesk_workspace_write_default_locks(workspace->path);
}

// =================================================================================================
// Loading
// =================================================================================================

bool vesk_workspace_load_ignore(Vesk_Workspace *workspace) {
    std::string content;
    bool is_missing = false;
    // The two kinds of failure part here. A missing file goes on with empty content, which parses
    // to an empty list and so clears old rules. A file that exists but cannot be read returns
    // before the entries are touched; going on would drop the user's rules and let ignored paths
    // show up.
    if (!vesk_file_read_all(rule_file_path(workspace->path, VESK_IGNORE_FILE_NAME), content, &is_missing) && !is_missing) {
        vesk_log(Vesk_Log_Level::WARN, "Ignore file exists, but we weren't able to reload it. Will retry in a bit...");
        return false;
    }
    // Parsed into a separate list first, so that it can be compared with the entries in use before
    // anything is replaced.
    std::vector<Vesk_Path_Match_Entry> fresh;
    vesk_path_match_entries_parse(content, fresh);
    std::vector<Vesk_Path_Match_Entry> &current = workspace->ws_file_db.ignore_entries;
    // An unchanged file keeps the records that others may refer to.
    bool is_same = fresh.size() == current.size();
    // Compares position by position, because the order of rules is part of their meaning: two
    // swapped lines count as a change. The size test before the loop keeps current[i] in range,
    // and the loop stops at the first difference.
    for (size_t i = 0; is_same && i < fresh.size(); i++) is_same = vesk_path_match_entry_equals(fresh[i], current[i]);
    // Replacing the list invalidates every pointer or reference to the old entries, so a holder of
    // one must look it up again after a real change.
    if (!is_same) current = std::move(fresh);
    return true;
}

void vesk_ws_file_db_load_locks(Vesk_Workspace *workspace) {
    std::vector<Vesk_Path_Match_Entry> &entries = workspace->ws_file_db.lock_entries;
    // Emptied before the read, and the swap also gives back the memory. The list is rebuilt on
    // each call without a comparison, so unlike ignore entries, references to lock entries do not
    // survive a reload even when the file is the same.
    std::vector<Vesk_Path_Match_Entry>().swap(entries);
    std::string content;
    if (vesk_file_read_all(rule_file_path(workspace->path, VESK_LOCKS_FILE_NAME), content))
        vesk_path_match_entries_parse(content, entries);
}

// =================================================================================================
// Adding an ignore line
// =================================================================================================

bool vesk_ws_file_db_add_ignore(Vesk_Workspace *workspace, std::string_view ignore_entry_str) {
    // Returns before a path is built or a file opened, and without a log line.
    if (ignore_entry_str.empty()) return false;
    std::string path = rule_file_path(workspace->path, VESK_IGNORE_FILE_NAME);
    // One line of text: a line break would add rules nobody asked for.
    for (char c : ignore_entry_str) {
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61, fall below 0x20
        // and get accented file names refused, whereas as unsigned it is 195 and passes. A tab
        // (0x09) is refused along with line breaks.
        if ((unsigned char)c < 0x20 || c == 0x7F) {
            vesk_log(Vesk_Log_Level::WARN, "Couldn't add '%' ignore entry to '%': an entry is one line of text",
                     ignore_entry_str, path);
            return false;
        }
    }
    std::string content;
    bool is_missing = false;
    // The whole file is written back below, so an existing file that cannot be read has to stop
    // the call. Going on with empty content would replace the user's rules with the header and
    // this one line. A missing file is fine and starts empty.
    if (!vesk_file_read_all(path, content, &is_missing) && !is_missing) {
        vesk_log(Vesk_Log_Level::DEBUG, "Couldn't add '%' ignore entry, failed to open '%' file", ignore_entry_str, path);
        return false;
    }
    if (content.empty()) content = VESK_DEFAULT_IGNORE_HEADER;
    // The line feed goes in front of the entry, so a last line without one is not joined to the
    // new rule: "a/" plus "b/" becomes "a/\nb/", not "a/b/". A file that already ends in a line
    // feed gets a blank line between, and the new entry itself ends without one until the next
    // call adds it.
    content.push_back('\n');
    content.append(ignore_entry_str);
    // Saved before the list in memory changes, so a failed save leaves no rule active that the
    // file lacks.
    if (!vesk_file_save(path, content)) {
        vesk_log(Vesk_Log_Level::DEBUG, "Couldn't add '%' ignore entry, failed to open '%' file", ignore_entry_str, path);
        return false;
    }
    Vesk_Path_Match_Entry entry;
    // By now the line is in the file. False here means that it parsed to no rule, not that nothing
    // was written.
    if (!string_match_entry_from_line_alloc(ignore_entry_str, entry)) return false;
    // Added at the end, matching its place in the file, because a later rule overrides earlier
    // ones. With list and file in step, the next vesk_workspace_load_ignore can find them equal
    // and keep the records. Growing the vector may move existing entries, so references to them
    // must not be held across this call.
    workspace->ws_file_db.ignore_entries.push_back(std::move(entry));
    return true;
}
