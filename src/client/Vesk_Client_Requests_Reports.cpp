// Report requests of the queue: the workspace's changes, one changelist, user or file printed from
// the client's replica, and the list of a project's committed changelists written to a file. Each
// runs in one step, sends nothing and changes no data. A report is the rows of its request's outcome,
// one per line of text, logged at INFO too; the data in them (comments, names, paths) keeps its
// line breaks, while its other control bytes are escaped so that nothing from the server can drive
// the terminal.
#include "Dv_Types.h"
#include "Utf8.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Queued_Request.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_History.h"

namespace {

// A report, one row per line of text, into the rows of the request being stepped, and into the log
// at INFO (off the console: whoever follows the request shows its rows). Line breaks and tabs stay,
// other control bytes (which only data can bring in) are escaped.
void log_report(Vesk_Client *client, std::string_view text) {
    std::string shown;
    // Room for the usual case, where nothing is escaped; the string can still grow when an escape
    // takes more than one byte.
    shown.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
        // pass the test for below 0x20 and be escaped, which would garble each non-ASCII name.
        unsigned char byte = (unsigned char)c;
        // For example ESC (0x1B) and a carriage return (0x0D) are escaped, while a line feed, a
        // tab and bytes from 0x80 up go through as they are.
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) vesk_log_escape_append(shown, std::string_view(&c, 1));
        else shown.push_back(c);
    }
    vesk_client_report_text(client, shown);
}

// The text is a non-empty run of decimal digits that fits 32 bits and is not 0.
uint32_t whole_number_id(std::string_view text) { return vesk_string_to_id<uint32_t>(text, 0); }

}  // namespace

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_changes(Vesk_Client *client, int64_t ws_cl_id, int64_t file_limit) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::CHANGES, 0, 0);
    // A negative id asks for the short list of the workspace's changelists; any other value asks
    // for the details of the one with that id.
    vesk_queued_request_data<Vesk_Queued_Changes>(request).ws_cl_id = ws_cl_id;
    // Zero or less means no limit. The limit bears on the detailed report, not on the short list.
    vesk_queued_request_data<Vesk_Queued_Changes>(request).file_limit = file_limit;
    request->proc = vesk_changes_request_step;
    return request->id;
}

uint64_t vesk_client_queue_print_cl(Vesk_Client *client, std::string_view cl_id_or_tag, bool use_utc, bool can_run_offline) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PRINT_CL, 0, 0);
    // The caller decides whether this report may run offline; the builders for the changes and for
    // the changelist list take no such choice and leave the field as the creation set it.
    request->can_run_offline = can_run_offline;
    // Kept as typed: whether the text is a changelist, a shelf or a tag is settled by the step,
    // which has the project and branch to resolve it against.
    vesk_queued_request_data<Vesk_Queued_Print_Cl>(request).cl_id_or_tag = cl_id_or_tag;
    vesk_queued_request_data<Vesk_Queued_Print_Cl>(request).use_utc = use_utc;
    request->proc = vesk_print_cl_request_step;
    return request->id;
}

uint64_t vesk_client_queue_print_user(Vesk_Client *client, std::string_view user, bool can_run_offline) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PRINT_USER, 0, 0);
    request->can_run_offline = can_run_offline;
    // One text stands for an id, a username or an email; the step tells them apart.
    vesk_queued_request_data<Vesk_Queued_Print_User>(request).user = user;
    request->proc = vesk_print_user_request_step;
    return request->id;
}

uint64_t vesk_client_queue_print_asset(Vesk_Client *client, std::string_view asset, bool can_run_offline) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::PRINT_ASSET, 0, 0);
    request->can_run_offline = can_run_offline;
    // Holds either an asset id or a path; the step tries the number first.
    vesk_queued_request_data<Vesk_Queued_Print_Asset>(request).asset = asset;
    request->proc = vesk_print_asset_request_step;
    return request->id;
}

uint64_t vesk_client_queue_cl_list(Vesk_Client *client, std::string_view project_id_or_name, uint32_t from_cl_id,
                                   int64_t limit, bool git_format, std::string_view output) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::CL_LIST, 0, 0);
    Vesk_Queued_Cl_List &data = vesk_queued_request_data<Vesk_Queued_Cl_List>(request);
    data.project_id_or_name = project_id_or_name;
    // 0 stands for the first changelist, and a limit of 0 or less for no limit; both are
    // interpreted by the step, not here.
    data.from_cl_id = from_cl_id;
    data.limit = limit;
    data.git_format = git_format;
    data.output = output;
    request->proc = vesk_cl_list_request_step;
    return request->id;
}

// =================================================================================================
// Changes
// =================================================================================================

namespace {

// Without a line break find gives npos, and substr then takes the whole text. "Fix\nDetails" gives
// "Fix". The result is a view into the argument and must not outlive it.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// One line per workspace changelist: id, shelf, the comment's first line, the number of files.
void append_ws_cl_short_list(std::string &sb, const Vesk_Workspace *workspace) {
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
        // A shelf id whose changelist is 0 means that nothing is shelved; the shelf text is then
        // empty and leaves no gap in the row.
        std::string_view shelf = ws_cl.shelf_id.cl_id == 0 ? std::string_view()
                                                           : vesk_tprint(" (shelf id %)", vesk_cl_id_tprint(ws_cl.shelf_id.cl_id));
        // "%0" takes an argument like "%" does and lets the next placeholder follow directly.
        // Changelist 3 without a shelf, with the comment "Fix" and 2 files, gives "  3: Fix (2
        // changes)".
        sb += vesk_print("  %0%: % (% changes)\n", ws_cl.id, shelf, first_line(ws_cl.comment), ws_cl.files.size());
    }
}

// " (renamed from <old path>)" for a file whose name changed only its letter case; empty otherwise.
std::string_view renamed_from_tprint(const Vesk_Workspace *workspace, const Vesk_Branch *branch,
                                     const Vesk_Workspace_File *ws_file) {
    const Vesk_Asset *asset = vesk_asset_db_get(branch, ws_file->db_fs_data.asset_id);
    if (!vesk_ws_file_is_case_renamed(workspace, asset, ws_file)) return {};
    std::string_view folder, name;
    // Only the folder is used. It is printed directly before the old name with no separator
    // between them, so it has to bring its own.
    vesk_path_split_noalloc(ws_file->relative_path, folder, name);
    return vesk_tprint(" (renamed from %0%)", folder, vesk_asset_get_true_name_for_workspace(asset, workspace));
}

// Appends the full report of one workspace changelist: its head, the whole comment, a line for the
// changes and a row per listed file.
void append_ws_cl_details(std::string &sb, const Vesk_Workspace *workspace, const Vesk_Branch *branch,
                          const Vesk_Workspace_Changelist &ws_cl, int64_t file_limit) {
    sb += vesk_print("Ws CL Id: %\n", ws_cl.id);
    sb += vesk_print("Shelf Id: %\n", ws_cl.shelf_id.cl_id == 0 ? std::string_view("N/A")
                                                                   : vesk_cl_id_tprint(ws_cl.shelf_id.cl_id));
    sb += vesk_print("Comment: %\n", ws_cl.comment);
    int64_t num_files = (int64_t)ws_cl.files.size();
    int64_t num_listed = num_files;
    // With 25 files, a limit of 10 gives "Changes (10 / 25):" and ten rows; a limit of 0, 25 or 30
    // gives "Changes (25):" and all the rows. A limit that cuts nothing off is therefore not
    // mentioned.
    if (file_limit > 0 && file_limit < num_files) {
        num_listed = file_limit;
        sb += vesk_print("Changes (% / %):\n", file_limit, num_files);
    } else if (num_files > 0) {
        sb += vesk_print("Changes (%):\n", num_files);
    } else {
        sb += "No Changes\n";
    }
    for (int64_t i = 0; i < num_listed; i++) {
        // num_listed never exceeds the number of files, so the index stays in range; for an empty
        // changelist the loop does not run.
        const Vesk_Workspace_File *ws_file = ws_cl.files[(size_t)i];
        // The status, lock and conflict texts are printed with nothing between them and the path,
        // so any spacing has to come from those texts themselves.
        sb += vesk_print("%0%0%0%0%\n", vesk_ws_file_status_str_no_alloc(ws_file), vesk_ws_file_lock_str_no_alloc(ws_file),
                      vesk_ws_file_conflict_str_no_alloc(workspace, ws_file), ws_file->relative_path,
                      renamed_from_tprint(workspace, branch, ws_file));
    }
    sb += "----\n";
}

}  // namespace

// Builds the head from the workspace and its branch, then picks one of four bodies by the
// requested id and the workspace's changelists, and reports the text in one go at the end.
bool vesk_changes_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Changes &data = vesk_queued_request_data<Vesk_Queued_Changes>(request);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_require_branch(client, "list the changes", project);
    // Without a branch there is nothing to describe; the step ends and adds no message of its own.
    if (!branch) return true;
    std::string sb;
    const Vesk_Workspace *workspace = client->workspace.get();
    // The user is looked up by the client's email and may be missing from the replica; the head
    // then shows "<unknown>" and the report goes on.
    Vesk_User *user = vesk_user_db_get_by_email_or_username(client->user_db, client->email);
    sb += vesk_print("Workspace: %@%:%\n", user ? std::string_view(user->data.username) : "<unknown>",
                  project->data.name, branch->data.name);
    sb += vesk_print("Current Changelist: %", vesk_cl_id_tprint(workspace->current_cl_id));
    // Changelists listed in committed_cl_ids are added to the current one with " + ", so the line
    // tells of them separately from the changelist the workspace stands at.
    for (uint32_t cl_id : workspace->committed_cl_ids) sb += vesk_print(" + %", vesk_cl_id_tprint(cl_id));
    sb += vesk_print(" (Head: %)\n", vesk_cl_id_tprint(branch->info.head_cl_id));
    // Points into the workspace's own list, which this step does not change; it stays null when no
    // changelist has the id.
    const Vesk_Workspace_Changelist *shown = nullptr;
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
        if (ws_cl.id == data.ws_cl_id) {
            shown = &ws_cl;
            break;
        }
    }
    // The order of the cases matters: an empty workspace is answered first, so asking it for an
    // unknown id says that there are no changes rather than introducing an empty list.
    if (workspace->ws_changelists.empty()) {
        sb += "No changes in workspace.\n";
    } else if (data.ws_cl_id < 0) {
        sb += "All Changes:\n";
        append_ws_cl_short_list(sb, workspace);
    } else if (shown) {
        append_ws_cl_details(sb, workspace, branch, *shown, data.file_limit);
    } else {
        // An unknown id does not fail the request: the report says so and offers the short list,
        // from which the right id can be read.
        sb += vesk_print("There's no changes with id %. Here's all the changes:\n", data.ws_cl_id);
        append_ws_cl_short_list(sb, workspace);
    }
    log_report(client, sb);
    return true;
}

// =================================================================================================
// Print a changelist, a user, a file
// =================================================================================================

namespace {

// The path a changed file is shown with: the spelling on disk when the workspace has the file,
// else its case-preserving path at that changelist, else the registry's normalized path.
std::string_view change_path_tprint(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch, uint32_t asset_id,
                                    uint32_t cl_id) {
    // The normalized path is the key for finding the workspace's file, and the last resort for
    // display, so it is fetched first. If it is empty the workspace lookup is skipped.
    std::string_view cached = vesk_project_get_relative_path(project, asset_id);
    if (!cached.empty()) {
        Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path_norm(client->workspace->ws_file_db, cached);
        if (ws_file) return ws_file->relative_path;
    }
    std::string_view true_path = vesk_build_true_relative_path_talloc(asset_id, project, branch, cl_id, 0);
    return true_path.empty() ? cached : true_path;
}

// A type other than the three named prints as a space, so the paths in the report stay in line.
char change_type_char(Vesk_Asset_Change_Type type) {
    switch (type) {
    case Vesk_Asset_Change_Type::ADD: return '+';
    case Vesk_Asset_Change_Type::MOD: return '*';
    case Vesk_Asset_Change_Type::DEL: return '-';
    default: return ' ';
    }
}

// The names of the revision that rename an asset the branch knew by another letter case before
// it (the name a new file takes is none): "Renames: %" and one "<old path> -> <new path>" each.
void append_renames(std::string &sb, Vesk_Project *project, Vesk_Branch *branch, const Vesk_Changelist &cl,
                    const Vesk_Changelist_Revision &revision) {
    // Decided by address, not by content: the caller must pass the changelist's own
    // committed_revision by reference, because a copy of it would be treated as a shelf.
    bool is_committed = &revision == &cl.committed_revision;
    std::string lines;
    int64_t count = 0;
    for (const Vesk_Asset_Rename &rename : revision.renames) {
        const Vesk_Asset *asset = vesk_asset_db_get(branch, rename.asset_id);
        // An asset the branch does not hold has no earlier name there, so it cannot count as
        // renamed.
        if (!asset) continue;
        // The name before: the newest one older than the changelist once it is committed, else the
        // branch's newest.
        std::string_view before;
        // Walks from the end, which relies on the names being stored oldest first. If "Foo" came
        // with changelist 3 and "foo" with committed changelist 8, printing 8 skips its own name,
        // as 8 < 8 is false, and finds "Foo". For a shelf the last name is taken at once.
        for (size_t i = asset->names.size(); i > 0; i--) {
            const Vesk_Asset_Name &name = asset->names[i - 1];
            if (!is_committed || name.cl_id < cl.id) {
                before = name.true_name;
                break;
            }
        }
        // No earlier name means a new file, and an equal one means that nothing was renamed;
        // neither gets a row nor adds to the count.
        if (before.empty() || before == rename.true_name) continue;
        std::string_view folder, name;
        std::string_view path =
            vesk_build_true_relative_path_talloc(rename.asset_id, project, branch, cl.id, is_committed ? 0 : revision.revision);
        vesk_path_split_noalloc(path, folder, name);
        // The same folder is printed on both sides, since these rows show a change of the name
        // alone.
        lines += vesk_print("%0%0 -> %0%\n", folder, before, folder, rename.true_name);
        count++;
    }
    // The rows were gathered apart because the count stands before them; with none the whole
    // section, heading included, is left out.
    if (count == 0) return;
    sb += vesk_print("Renames: %\n", count);
    sb += lines;
}

// Where a changelist that is not committed lives, for the state line of its report: the shelf of
// one of this workspace's changelists, or someone's shelf.
std::string_view not_committed_tprint(Vesk_Workspace *workspace, uint32_t cl_id) {
    // A match is sought among this workspace's changelists first, since that lets the report name
    // the one to look at; otherwise it can say no more than that a shelf exists.
    const Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist_with_cl_id(workspace, cl_id);
    if (!ws_cl) return "not committed: only on a shelf";
    return vesk_tprint("not committed: only the shelf of workspace changelist % of this workspace", ws_cl->id);
}

// The workspace changelist of this workspace whose shelf (its newest revision) holds a change of
// the asset; null when none does.
const Vesk_Workspace_Changelist *find_shelf_holding(Vesk_Workspace *workspace, Vesk_Project *project, uint32_t asset_id) {
    // The first match in the workspace's order wins when several shelves hold the asset. The
    // result points into the workspace's list and is good only as long as that list is unchanged.
    for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists) {
        Vesk_Changelist *cl = ws_cl.shelf_id.cl_id ? vesk_project_get_cl(project, ws_cl.shelf_id.cl_id) : nullptr;
        // Passes over changelists that cannot be loaded, that have no revision, or that are
        // committed by now and so no longer count as a mere shelf.
        if (!cl || cl->num_revisions == 0 || cl->state == Vesk_Changelist_State::COMMITTED) continue;
        // The number of revisions doubles as the number of the newest one.
        const Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, cl->num_revisions);
        // A revision that cannot be loaded does not end the search; a later shelf may still hold
        // the asset.
        if (!revision) continue;
        for (const Vesk_Asset_Change &change : revision->changes)
            if (change.asset_id == asset_id) return &ws_cl;
    }
    return nullptr;
}

// The report of an asset the branch has no revision of that a shelf of this workspace holds;
// false, with nothing reported, when none does.
bool report_shelf_only_asset(Vesk_Client *client, Vesk_Project *project, Vesk_Branch *branch, uint32_t asset_id) {
    // Returning true tells the caller that the request has its report, so it must add neither a
    // failure nor a second text.
    const Vesk_Workspace_Changelist *ws_cl = find_shelf_holding(client->workspace.get(), project, asset_id);
    if (!ws_cl) return false;
    log_report(client, vesk_print("Asset % (%) is only on shelf % of workspace changelist % of this workspace, not committed "
                                  "to branch %",
                                  asset_id, vesk_project_get_relative_path(project, asset_id),
                                  vesk_cl_id_tprint(ws_cl->shelf_id.cl_id), ws_cl->id, branch->data.name));
    return true;
}

// What to do about a user text that names nobody: the range of ids there are.
std::string_view valid_user_ids_tprint(uint64_t num_users) {
    return vesk_tprint("The valid user ids are in the range [1,%]; vesk user-list lists the users.", num_users);
}

std::string_view asset_revision_tprint(const Vesk_Asset_Revision *revision) {
    // Callers may pass null for a revision that was not found; it is shown as "none".
    if (!revision) return "none";
    return vesk_tprint("cl = %, size = %, checksum = %, deleted = %", vesk_cl_id_tprint(revision->cl_id),
                       vesk_size_tprint(revision->size), revision->checksum, (bool)revision->is_deleted);
}

}  // namespace

// Resolves the text to a changelist and revision, chooses between the commit and a shelf, and then
// prints either through the same layout, with the person, time and labels set to suit.
bool vesk_print_cl_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Print_Cl &data = vesk_queued_request_data<Vesk_Queued_Print_Cl>(request);
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_require_branch(client, "print a changelist", project);
    if (!branch) return true;
    Vesk_Shelf_Id shelf_id =
        vesk_string_to_shelf_id(project, branch, client->workspace->current_cl_id, data.cl_id_or_tag, true);
    // A tag is tried only when the text did not resolve as an id, so an id wins over a tag of the
    // same spelling. Revision 0 means that no particular revision was asked for.
    if (shelf_id.cl_id == 0) shelf_id = {vesk_project_get_cl_with_tag(project, data.cl_id_or_tag), 0};
    if (shelf_id.cl_id == 0) {
        uint64_t num_cls = project->cl_db.cl_entries.size();
        // The error code follows the form of the text: one that reads as a changelist id is an
        // unknown id, anything else an unknown tag. The hint can use the number of entries as the
        // highest id because ids count up from 1.
        vesk_client_refuse_current(client,
                                   vesk_string_to_cl_id(data.cl_id_or_tag) != 0 ? Vesk_Command_Error::CHANGELIST_UNKNOWN_ID
                                                                                : Vesk_Command_Error::TAG_UNKNOWN_NAME,
                                   num_cls == 0 ? std::string_view("The project has no changelist yet.")
                                                : vesk_tprint("Give a changelist from 1 to %, latest, or the name of a tag "
                                                              "(vesk tag-list lists them).",
                                                              num_cls),
                                   "Cannot print %, it is not a valid changelist id nor tag name.", data.cl_id_or_tag);
        return true;
    }
    Vesk_Changelist *cl = vesk_project_get_cl(project, shelf_id.cl_id);
    // The id was resolved, yet the changelist itself could not be had; this is a failure of its
    // own, apart from an unknown id.
    if (!cl) {
        vesk_client_fail_current(client, "Cannot print %, couldn't load it.", vesk_shelf_id_tprint(shelf_id));
        return true;
    }

    const Vesk_Changelist_Revision *revision = nullptr;
    uint32_t person = 0;
    Vesk_Time time;
    std::string_view person_label, time_label;
    // If revision 3 was the one committed, asking for no revision or for 3 shows the commit;
    // asking for 2 goes to the other branch and shows that shelf with its own owner and time.
    if (cl->state == Vesk_Changelist_State::COMMITTED &&
        (shelf_id.cl_revision == 0 || shelf_id.cl_revision == cl->committed_revision.revision)) {
        // This must stay a pointer to the changelist's own member: append_renames compares
        // addresses to tell a commit from a shelf.
        revision = &cl->committed_revision;
        person = cl->owner;
        time = cl->commit_time;
        person_label = "Committed By";
        time_label = "Commit Time";
    } else {
        // Named without a revision, a changelist that is not committed is shown as its newest shelf.
        bool is_shelf = shelf_id.cl_revision == 0 && cl->state != Vesk_Changelist_State::COMMITTED;
        revision = vesk_project_load_cl_revision(project, cl, is_shelf ? cl->num_revisions : shelf_id.cl_revision);
        // A shelf whose content is not here is a normal state when no revision was named, so it is
        // reported and not failed. COMMITTED_LATER is left out of this and ends in the failure
        // below.
        if (!revision && is_shelf && cl->state != Vesk_Changelist_State::COMMITTED_LATER) {
            log_report(client, vesk_print("CL % is %; this workspace holds none of its revisions yet", vesk_cl_id_tprint(cl->id),
                                          not_committed_tprint(client->workspace.get(), cl->id)));
            return true;
        }
        if (!revision) {
            vesk_client_fail_current(client, "Cannot print %, couldnt load specific revision", vesk_shelf_id_tprint(shelf_id));
            return true;
        }
        person = revision->owner;
        time = revision->shelve_time;
        person_label = "Shelved By";
        time_label = "Shelve Time";
    }

    std::string_view state = vesk_cl_state_tprint(cl);
    // These two states gain a note on where the changelist lives; the other states are printed as
    // they are.
    if (cl->state == Vesk_Changelist_State::CREATED || cl->state == Vesk_Changelist_State::SHELVED)
        state = vesk_tprint("% (%)", state, not_committed_tprint(client->workspace.get(), cl->id));
    std::string sb;
    // The comment is preceded by its size in bytes, as in "Comment: 7:Fix bug", because it may
    // span lines and look like the fields after it. The size is that of the stored comment, before
    // log_report escapes anything.
    sb += vesk_print("CL %:\nState: %\n%: %\n%: %\nComment: %:%\nChanges: %\n", vesk_cl_id_tprint(cl->id),
                  state, person_label, vesk_user_db_get_username_or_email_to_print(client->user_db, person),
                  time_label, vesk_time_tprint(time, data.use_utc ? Time_Zone::UTC : Time_Zone::LOCAL, true, false),
                  revision->comment.size(), revision->comment, revision->changes.size());
    for (const Vesk_Asset_Change &change : revision->changes) {
        sb += vesk_print("% %\n", change_type_char(change.type),
                      change_path_tprint(client, project, branch, change.asset_id, cl->id));
    }
    append_renames(sb, project, branch, *cl, *revision);
    if (!revision->merges.empty()) {
        sb += "Merges: ";
        for (size_t i = 0; i < revision->merges.size(); i++) {
            const Vesk_Merge &merge = revision->merges[i];
            // The separator goes before every entry but the first, so the line does not end in a
            // comma; a cherry-pick is marked with " (CP)".
            sb += vesk_print("%0%0%", i == 0 ? "" : ", ", vesk_cl_id_tprint(merge.cl_id),
                          merge.type == Vesk_Merge_Type::CHERRY_PICK ? " (CP)" : "");
        }
        sb += "\n";
    }
    sb += "----";
    log_report(client, sb);
    return true;
}

bool vesk_print_user_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    // A view into the request's own data, which lives as long as the request does.
    std::string_view text = vesk_queued_request_data<Vesk_Queued_Print_User>(request).user;
    uint64_t num_users = client->user_db.users.size();
    // 0 means that the text is no usable id. A text of digits such as "42" is looked up as an id
    // and never as a name, even if a user is called that; "0" is looked up as a name.
    uint32_t user_id = whole_number_id(text);
    Vesk_User *user = nullptr;
    if (user_id != 0) {
        user = vesk_user_db_get(client->user_db, user_id);
        if (!user)
            vesk_client_refuse_current(client, Vesk_Command_Error::USER_UNKNOWN, valid_user_ids_tprint(num_users),
                                       "There is no user with id %", user_id);
    } else {
        user = vesk_user_db_get_by_email_or_username(client->user_db, text);
        if (!user)
            vesk_client_refuse_current(client, Vesk_Command_Error::USER_UNKNOWN, valid_user_ids_tprint(num_users),
                                       "There is no user with username or email '%'", text);
    }
    // Both lookups have already refused the request with a message fitting the kind of text, so
    // there is nothing to add here.
    if (!user) return true;
    std::string sb;
    sb += vesk_print("User %:\nUsername: %\nEmail: %\nRole: %\n----\n", user->data.id, user->data.username,
                  user->data.email, vesk_user_role_tprint(user->data.role));
    log_report(client, sb);
    return true;
}

bool vesk_print_asset_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    std::string_view text = vesk_queued_request_data<Vesk_Queued_Print_Asset>(request).asset;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_client_require_branch(client, "print an asset", project);
    if (!branch) return true;

    Vesk_Asset *asset = nullptr;
    uint32_t asset_id = whole_number_id(text);
    // Asked before the failure below, so that an id the branch does not hold but a shelf of this
    // workspace does gets an explanation instead of an error.
    if (asset_id != 0 && !vesk_asset_db_get(branch, asset_id) && report_shelf_only_asset(client, project, branch, asset_id))
        return true;
    if (asset_id != 0) {
        asset = vesk_asset_db_get(branch, asset_id);
        // An empty branch has its own message, because the range in the other one would read
        // [1,0].
        if (!asset && branch->assets.empty()) {
            vesk_client_fail_current(client, "There are no assets in branch %", branch->data.name);
        } else if (!asset) {
            vesk_client_fail_current(client,
                                     "There is no asset with id % in branch %. The valid asset ids are in the range [%,%]. If you're "
                                     "trying to get by path wrap it with quotes (\").",
                                     asset_id, branch->data.name, 1, branch->assets.size());
        }
    } else {
        // Both sides are lowered so that the comparison ignores letter case and the rest of the
        // path is in the form used for the lookup.
        std::string_view path = utf8_to_lower_unique(text);
        std::string_view workspace_path = utf8_to_lower_unique(client->workspace->path);
        // Accepts a full path as well as a relative one: with the workspace at "C:/Work/",
        // "C:/Work/Art/Tree.png" becomes "art/tree.png". A path that does not start with the
        // workspace's folder is left whole.
        if (path.substr(0, workspace_path.size()) == workspace_path) path.remove_prefix(workspace_path.size());
        // Nothing is left when the text was empty or named the workspace's folder itself; it is
        // then treated like an unknown path, without a lookup.
        asset_id = path.empty() ? 0 : vesk_project_get_asset_id(project, path, true);
        if (asset_id == 0) {
            vesk_client_refuse_current(client, Vesk_Command_Error::INVALID_ASSET_ID,
                                       "Give the file's path from the workspace's folder, or its asset id.",
                                       "Cannot print asset %, no file of project % has that path", text, project->data.name);
            return true;
        }
        asset = vesk_asset_db_get(branch, asset_id);
        // A path the project knows that no commit to this branch holds: a file only shelved, or
        // one of another branch.
        if (!asset && !report_shelf_only_asset(client, project, branch, asset_id))
            log_report(client, vesk_print("Asset % (%) is not committed to branch %: no changelist of it holds the file; "
                                          "it is only on a shelf or on another branch",
                                          asset_id, path, branch->data.name));
    }
    // By now a missing asset has been answered by one of the cases above, so the step ends
    // quietly.
    if (!asset) return true;

    // Name and path are taken as of the changelist the workspace stands at, not as of the branch's
    // head, so a later rename does not show in them.
    uint32_t current_cl_id = client->workspace->current_cl_id;
    std::string sb;
    // The two revision lines set what the workspace has against what the branch's head has, so a
    // difference between them shows that the file is not at its latest; either may be "none".
    sb += vesk_print("Asset %:\nName: %\nRelative Path: %\nWorkspace Revision: %\nLatest    Revision: %\n----\n", asset->id,
                  vesk_asset_get_true_name_no_alloc(asset, current_cl_id),
                  vesk_build_true_relative_path_talloc(asset->id, project, branch, current_cl_id, 0),
                  asset_revision_tprint(vesk_asset_get_revision_for_workspace(asset, client->workspace.get()).first),
                  asset_revision_tprint(vesk_asset_get_revision_for_cl(asset, branch->info.head_cl_id).first));
    log_report(client, sb);
    return true;
}

// =================================================================================================
// Changelist list file
// =================================================================================================

bool vesk_cl_list_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    const Vesk_Queued_Cl_List &data = vesk_queued_request_data<Vesk_Queued_Cl_List>(request);
    // The changelists come with the workspace's branch: a workspace on none has synced none.
    Vesk_Project *workspace_project = nullptr;
    // Only the check matters here: the workspace's project is not used again, and the project to
    // list may be a different one.
    if (!vesk_client_require_branch(client, "list changelists", workspace_project)) return true;
    // A number here always names a project by id; "0" names none.
    std::string_view text = data.project_id_or_name;
    // The test is on the digits alone, so a number too large for an id still counts as a number
    // and is not tried as a name. An empty text is not a number and ends as an unknown name.
    bool is_number = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    Vesk_Project *project = is_number ? vesk_client_get_project(client, whole_number_id(text))
                          : text.empty() ? nullptr
                                         : vesk_project_db_get(&client->project_db, text);
    if (!project) {
        Vesk_Command_Error code = is_number ? Vesk_Command_Error::PROJECT_UNKNOWN_ID : Vesk_Command_Error::PROJECT_UNKNOWN_NAME;
        vesk_client_refuse_current(client, code, "", "Couldn't find project with id or name '%', aborting", text);
        return true;
    }

    uint32_t start = data.from_cl_id == 0 ? 1 : data.from_cl_id;
    // Entries are stored by id, changelist 1 at index 0, so their number is also the highest id.
    uint64_t num_cls = project->cl_db.cl_entries.size();
    // A request that cannot list anything fails before it touches the file: a file of the same
    // name that the user already had keeps its content.
    if (start > num_cls) {
        vesk_client_refuse_current(client, Vesk_Command_Error::CHANGELIST_UNKNOWN_ID,
                                   num_cls == 0 ? std::string_view("The project has no changelist yet.")
                                                : vesk_tprint("Give a -from_cl from 1 to %.", num_cls),
                                   "Project % does not have cl_id %, aborting", project->data.name, start);
        return true;
    }

    std::string contents;
    int64_t num_written = 0;
    // The counter is 64 bits wide like the number of entries, so the comparison cannot loop
    // forever by a 32-bit counter wrapping round.
    for (uint64_t cl_id = start; cl_id <= num_cls; cl_id++) {
        // The limit counts lines written, not ids visited. From 5 with a limit of 2, and 6 not
        // committed, the file gets 5 and 7.
        if (data.limit > 0 && num_written >= data.limit) break;
        // An entry without a project commit id is not committed and is passed over before its
        // changelist is fetched.
        if (project->cl_db.cl_entries[cl_id - 1].project_commit_id == 0) continue;
        Vesk_Changelist *cl = vesk_project_get_cl(project, (uint32_t)cl_id);
        // One missing changelist is warned about and left out, and the rest of the list is still
        // written; it does not use up the limit.
        if (!cl) {
            vesk_log(Vesk_Log_Level::WARN, "% is marked as committed, but it doesn't exist locally. That shouldn't happen, ignoring it.",
                     vesk_cl_id_tprint((uint32_t)cl_id));
            continue;
        }
        // The file holds the data as stored; only the log escapes it.
        if (data.git_format)
            contents += vesk_print("%\n", cl->committed_revision.comment);
        else
            contents += vesk_print("% % % %\n", vesk_cl_id_tprint(cl->id), vesk_user_tag_tprint(cl->owner),
                                   vesk_date_tprint(cl->commit_time), cl->committed_revision.comment);
        // Reached only for entries that were added, so 0 here means that the contents are empty as
        // well.
        num_written++;
    }
    // Written whole: an interrupted run never leaves half a list behind.
    if (!vesk_file_save(data.output, contents)) {
        vesk_client_fail_current(client, "Couldn't open output file '%', aborting", data.output);
        return true;
    }
    // Writing no changelist is still a success: the output has been saved with empty contents, and
    // the log says so to explain it.
    if (num_written == 0) vesk_log(Vesk_Log_Level::INFO, "Didn't write any changelists");
    else if (num_written == 1) vesk_log(Vesk_Log_Level::INFO, "Wrote % changelist to '%'", num_written, data.output);
    else vesk_log(Vesk_Log_Level::INFO, "Wrote % changelists to '%'", num_written, data.output);
    return true;
}
