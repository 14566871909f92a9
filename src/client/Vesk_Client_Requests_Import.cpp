// The git import requests of the queue: the two reads of the importer (the branch list; the
// authors, commits, tags and paths of the chosen branch), the import itself and the checkout of one
// git commit. All their progress lives in the client's import record (Vesk_Git_Reader.h).
//
// Import states (`Vesk_Import_Git_State`), advanced one unit per GIT_IMPORT step:
//   NONE -> IMPORTING_USERS -> IMPORTING_COMMITS -> IMPORTING_TAGS -> OK
//   any running state --want_to_stop--> STOPPED;  a failed checkout or a refused commit -> FAILED
//   STOPPED or FAILED --the panel sets NONE and queues GIT_IMPORT--> IMPORTING_USERS, resuming every
//   phase at its `current` position.
// A step first settles the unit the previous step started (the requests it queued have ended by
// then: they run ahead of it), so the positions and counts only ever say what is done.
//
// Per git commit the import queues a GIT_CHECKOUT. It asks git which files the commit changes (the
// whole tree for the first commit of a session), refuses a commit that would write into the
// workspace's own data, checks the commit out and reconciles exactly those paths at once: git's
// own writes are taken from the watcher and dropped, so neither the watcher's delay nor a rules
// file that git wrote reaches the reconcile. Then it moves the files that changed into the
// import's workspace changelist and queues their COMMIT; what git tracks but the workspace cannot
// keep is counted as left out. Files the user has lying around untracked by git stay where they are.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <unordered_set>

#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Admin.h"
#include "client/Vesk_Client_Log.h"
#include "client/Vesk_Client_Reconcile.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "client/Vesk_Queued_Request.h"
#include "File_Watcher_Hotfix.h"
#include "Utf8.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Rule_Files.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Scan.h"

// =================================================================================================
// Builders
// =================================================================================================

uint64_t vesk_client_queue_import_git_branches(Vesk_Client *client) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import && import->version_state == Vesk_Task_State::OK, "Git branches queued before git's version");
    if (!import || import->branches_state == Vesk_Task_State::RUNNING) return 0;
    import->branches_state = Vesk_Task_State::RUNNING;
    Vesk_Queued_Request *request =
        vesk_queued_request_create(client, Vesk_Queued_Request_Type::IMPORT_GIT_BRANCHES, 0, 0);
    request->can_run_offline = true;
    request->proc = vesk_import_git_branches_request_step;
    return request->id;
}

uint64_t vesk_client_queue_import_git_data(Vesk_Client *client) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import && import->version_state == Vesk_Task_State::OK, "Git data queued before git's version");
    if (!import || import->users_state == Vesk_Task_State::RUNNING || import->commits_state == Vesk_Task_State::RUNNING ||
        import->tags_state == Vesk_Task_State::RUNNING || import->paths_state == Vesk_Task_State::RUNNING)
        return 0;
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::IMPORT_GIT_DATA, 0, 0);
    request->can_run_offline = true;
    request->proc = vesk_import_git_data_request_step;
    return request->id;
}

uint64_t vesk_client_queue_git_import(Vesk_Client *client) {
    Vesk_Queued_Request *request = vesk_queued_request_create(client, Vesk_Queued_Request_Type::GIT_IMPORT, 0, 0);
    request->proc = vesk_git_import_request_step;
    return request->id;
}

uint64_t vesk_client_queue_git_checkout(Vesk_Client *client) {
    Vesk_Import_Git *import = client->import.git.get();
    uint32_t project_id = client->workspace ? client->workspace->project_id : 0;
    uint32_t branch_id = client->workspace ? client->workspace->branch_id : 0;
    Vesk_Queued_Request *request =
        vesk_queued_request_create(client, Vesk_Queued_Request_Type::GIT_CHECKOUT, project_id, branch_id);
    Vesk_Queued_Git_Checkout &data = vesk_queued_request_data<Vesk_Queued_Git_Checkout>(request);
    data.commit_index = import ? import->commits_importing.current : 0;
    data.has_run_git = false;
    request->proc = vesk_git_checkout_request_step;
    return request->id;
}

// =================================================================================================
// Reads
// =================================================================================================

static bool task_state_is_final(Vesk_Task_State state) {
    return state == Vesk_Task_State::OK || state == Vesk_Task_State::FAILED;
}

bool vesk_import_git_branches_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    if (!client->import.git) return true;
    return vesk_import_git_branches(client, vesk_queued_request_data<Vesk_Queued_Import_Git_Branches>(request).task);
}

bool vesk_import_git_data_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Import_Git *import = client->import.git.get();
    if (!import) return true;
    Vesk_Import_Git_Task &task = vesk_queued_request_data<Vesk_Queued_Import_Git_Data>(request).task;
    if (!task_state_is_final(import->users_state)) {
        if (vesk_import_git_users(client, task)) {
            task = {};
            if (!task_state_is_final(import->commits_state)) import->commits_state = Vesk_Task_State::RUNNING;
        }
    } else if (!task_state_is_final(import->commits_state)) {
        if (vesk_import_git_commits(client, task)) {
            task = {};
            if (!task_state_is_final(import->tags_state)) import->tags_state = Vesk_Task_State::RUNNING;
        }
    } else if (!task_state_is_final(import->tags_state)) {
        if (vesk_import_git_tags(client, task)) {
            task = {};
            if (!task_state_is_final(import->paths_state)) import->paths_state = Vesk_Task_State::RUNNING;
        }
    } else if (!task_state_is_final(import->paths_state)) {
        vesk_import_git_paths(client, task);
    }
    return task_state_is_final(import->users_state) && task_state_is_final(import->commits_state) &&
           task_state_is_final(import->tags_state) && task_state_is_final(import->paths_state);
}

// =================================================================================================
// The import: stops and the end of a run
// =================================================================================================

namespace {

const Vesk_Import_Git_Commit *commit_at(const Vesk_Import_Git *import, int64_t index) {
    return index >= 0 && index < (int64_t)import->commits.size() ? &import->commits[(size_t)index] : nullptr;
}

// The log line of a stop, by where the import stands.
void log_stop(const Vesk_Import_Git *import) {
    const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    if (import->state == Vesk_Import_Git_State::IMPORTING_USERS) {
        vesk_log(Vesk_Log_Level::INFO, "Git import stopped while importing users");
    } else if (import->state == Vesk_Import_Git_State::IMPORTING_COMMITS) {
        const Vesk_Import_Git_Commit *at_current = commit_at(import, c.current);
        const Vesk_Import_Git_Commit *before = commit_at(import, c.current - 1);
        const Vesk_Import_Git_Commit *at_last = commit_at(import, c.last);
        if (c.current == c.first && at_current) {
            vesk_log(Vesk_Log_Level::INFO,
                     "Git import stopped while importing commits. No commit was imported yet, first would be % %",
                     at_current->hash, at_current->subject);
        } else if (c.current > c.last && at_last) {
            vesk_log(Vesk_Log_Level::INFO,
                     "Git import stopped while importing commits, but all commits were already imported (last "
                     "imported was % %)",
                     at_last->hash, at_last->subject);
        } else if (before && at_current) {
            vesk_log(Vesk_Log_Level::INFO,
                     "Git import stopped while importing commits. Last one imported was \"% %\", and the next would "
                     "be \"% %\"",
                     before->hash, before->subject, at_current->hash, at_current->subject);
        }
    }
}

// The phase the import is in, for its time.
double *phase_seconds_before(Vesk_Import_Git *import, double *&time_started) {
    switch (import->state) {
    case Vesk_Import_Git_State::IMPORTING_USERS:
        time_started = &import->users_importing.time_started;
        return &import->users_importing.seconds_before;
    case Vesk_Import_Git_State::IMPORTING_COMMITS:
        time_started = &import->commits_importing.time_started;
        return &import->commits_importing.seconds_before;
    case Vesk_Import_Git_State::IMPORTING_TAGS:
        time_started = &import->tags_importing.time_started;
        return &import->tags_importing.seconds_before;
    default: return nullptr;
    }
}

// The rules file that git wrote is the workspace's again once the import no longer runs.
void restore_rules(Vesk_Client *client, Vesk_Import_Git *import) {
    if (!import->has_changed_rules_file || !client->workspace) return;
    import->has_changed_rules_file = false;
    vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL_RELOAD_IGNORE, false, nullptr);
}

// A run ends (stopped or failed) in `phase`: its time is kept for the next run.
void end_run(Vesk_Client *client, Vesk_Import_Git *import, Vesk_Import_Git_State phase, double now) {
    Vesk_Import_Git_State state = import->state;
    import->state = phase;
    double *time_started = nullptr;
    if (double *before = phase_seconds_before(import, time_started)) *before += now - *time_started;
    import->state = state;
    import->time_accumulated_from_stops += now - import->users_importing.time_started;
    // A stopped or failed import may be continued in another session, from another folder state.
    import->checked_out_hash.clear();
    restore_rules(client, import);
}

double phase_seconds(const Vesk_Import_Git_Indexes_Importing &phase) {
    return phase.seconds_before + phase.time_finished - phase.time_started;
}

// The summary of an import that ended or stopped, in the log, naming every file: what was left out,
// what is not kept and the refused authors as warnings.
void log_summary(const Vesk_Import_Git *import) {
    std::vector<std::string> lines = vesk_import_git_summary(import, INT64_MAX);
    bool has_left_out = !import->left_out.paths.empty();
    for (const std::string &line : lines) {
        bool is_warning =
            line.starts_with("  ") || line.starts_with("Not kept") || (has_left_out && line.starts_with("Left out"));
        vesk_log(is_warning ? Vesk_Log_Level::WARN : Vesk_Log_Level::INFO, "%", line);
    }
}

// The import is done: its time, its summary, and the workspace's own rules back.
void finish_import(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    vesk_log(Vesk_Log_Level::INFO, "Finished importing from git in %", vesk_time_tprint(vesk_import_git_elapsed(import, now)));
    log_summary(import);
    restore_rules(client, import);
}

// =================================================================================================
// The import: users
// =================================================================================================

// Once the admin data is synced, the users that exist now are the ones created.
void finish_users(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Indexes_Importing &u = import->users_importing;
    import->is_syncing_users = false;
    u.num_done = u.num_failed = 0;
    for (int64_t index : u.indexes) {
        Vesk_Import_User &user = import->users[(size_t)index];
        user.is_refused = !vesk_user_db_get_by_email(client->user_db, vesk_import_user_email(user));
        (user.is_refused ? u.num_failed : u.num_done)++;
        if (!user.is_refused) continue;
        vesk_log(Vesk_Log_Level::WARN,
                 "Git author % <%> is no user of the server, which refuses it (%): its commits are committed as %",
                 user.username, vesk_import_user_email(user), vesk_import_user_refusal_text(vesk_import_user_refusal(user)),
                 import->importing_username);
    }
    u.time_finished = now;
    std::string users = vesk_count_print((int64_t)u.indexes.size(), "git user", "git users");
    if (u.num_failed == 0)
        vesk_log(Vesk_Log_Level::INFO, "Finished importing % (%)", users, vesk_time_tprint(phase_seconds(u)));
    else
        vesk_log(Vesk_Log_Level::WARN, "Finished importing % of %, % refused by the server (%)", u.num_done, users,
                 u.num_failed, vesk_time_tprint(phase_seconds(u)));
    import->state = Vesk_Import_Git_State::IMPORTING_COMMITS;
    import->commits_importing.time_started = now;
}

void import_users_step(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Indexes_Importing &u = import->users_importing;
    if (import->is_syncing_users) {
        finish_users(client, import, now);
        return;
    }
    if (u.current < (int64_t)u.indexes.size()) {
        const Vesk_Import_User &user = import->users[(size_t)u.indexes[(size_t)u.current]];
        Vesk_User_Data data;
        data.role = user.role;
        data.email = vesk_import_user_email(user);
        data.username = user.username;
        // Already there (a continued import): nothing to create; one the server's rule refuses is
        // not asked for.
        bool is_refused = vesk_import_user_refusal(user) != Vesk_Command_Error::NONE;
        if (!is_refused && !vesk_user_db_get_by_email(client->user_db, data.email)) vesk_client_add_user(client, &data);
        u.current++;
        return;
    }
    // The next step runs once the sync has answered.
    vesk_client_sync_admin_log(client, false, Vesk_Client_Print_Mask{}, "", 0);
    import->is_syncing_users = true;
}

// =================================================================================================
// The import: commits
// =================================================================================================

// The server user a git author's commits are made under: the server's account of the author, or of
// the user the author was replaced with, found by the e-mail it has or was created with; 0 (the
// importing user) when there is none. An inactive user may be an author: a history's author need
// not be able to log in. The commit's author and the name of that user are noted for the count.
uint32_t author_override(Vesk_Client *client, Vesk_Import_Git *import, const Vesk_Import_Git_Commit &commit) {
    int64_t user_index = vesk_import_git_commit_user(import, commit.email_lowercase, import->commit_author_index);
    std::string_view email = user_index >= 0 ? vesk_import_user_email(import->users[(size_t)user_index]) : std::string_view();
    Vesk_User *server_user = vesk_user_db_get_by_email(client->user_db, email);
    import->commit_username =
        server_user ? std::string(vesk_user_get_username_or_email(server_user)) : import->importing_username;
    return server_user ? server_user->data.id : 0;
}

// The commit at `current` is done: its changelist is recorded and the next one is due.
void settle_commit(Vesk_Client *client, Vesk_Import_Git *import) {
    Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    const Vesk_Import_Git_Commit *commit = commit_at(import, c.current);
    Vesk_Import_Git_Commit_Result result = import->commit_result;
    if (!commit || result == Vesk_Import_Git_Commit_Result::NONE) return;
    import->commit_result = Vesk_Import_Git_Commit_Result::NONE;
    switch (result) {
    case Vesk_Import_Git_Commit_Result::COMMITTING: {
        uint64_t request_id = import->commit_request_id;
        import->commit_request_id = 0;
        Vesk_Request_Outcome outcome;
        bool ended = vesk_client_collect_outcome(client, request_id, outcome);
        uint32_t cl_id = 0;
        if (ended && outcome.state == Vesk_Request_Outcome_State::DONE) {
            // The workspace's newest commit, once the project sync has moved it there; the
            // changelist's comment begins with the commit's hash.
            const Vesk_Workspace *workspace = client->workspace.get();
            uint32_t newest = workspace->committed_cl_ids.empty() ? workspace->current_cl_id : workspace->committed_cl_ids.back();
            Vesk_Project *project = vesk_client_get_project(client);
            Vesk_Changelist *cl = project && newest != 0 ? vesk_project_get_cl(project, newest) : nullptr;
            if (cl && cl->committed_revision.comment.starts_with(commit->hash + " ")) cl_id = cl->id;
        }
        if (cl_id == 0) {
            std::string why = ended && !outcome.message.empty() ? outcome.message : std::string("the commit did not end");
            vesk_log(Vesk_Log_Level::ERROR, "Failed to commit git commit % %: %", commit->hash, commit->subject, why);
            import->failure = why;
            import->state = Vesk_Import_Git_State::FAILED;
            return;
        }
        import->commit_hash_to_cl_id[commit->hash] = cl_id;
        c.num_with_changelist++;
        if (import->commit_author_index >= 0)
            import->users[(size_t)import->commit_author_index].changelists_by_user[import->commit_username]++;
        break;
    }
    case Vesk_Import_Git_Commit_Result::NO_CHANGE:
    case Vesk_Import_Git_Commit_Result::ONLY_LEFT_OUT: {
        bool only_left_out = result == Vesk_Import_Git_Commit_Result::ONLY_LEFT_OUT;
        (only_left_out ? c.num_only_left_out : c.num_without_change)++;
        // Its tree is the previous commit's as imported: its tags go to that changelist.
        const Vesk_Import_Git_Commit *previous = commit_at(import, c.current - 1);
        uint32_t cl_id = previous ? vesk_import_git_cl_of_commit(import, previous->hash) : 0;
        if (cl_id != 0) import->commit_hash_to_cl_id[commit->hash] = cl_id;
        vesk_log(Vesk_Log_Level::INFO, "Git commit % % made no changelist: it changed %", commit->hash, commit->subject,
                 std::string(only_left_out ? "only files that are left out" : "nothing an import keeps") +
                     (cl_id != 0 ? vesk_print(" (its tags go to changelist %)", cl_id) : std::string()));
        break;
    }
    case Vesk_Import_Git_Commit_Result::CHECKING_OUT:
        // The checkout never ran (the workspace left the import's branch): nothing can go on.
        vesk_log(Vesk_Log_Level::ERROR, "The checkout of git commit % % did not run", commit->hash, commit->subject);
        import->failure = "Its checkout did not run: the workspace left the import's branch.";
        import->state = Vesk_Import_Git_State::FAILED;
        return;
    case Vesk_Import_Git_Commit_Result::FAILED:
    case Vesk_Import_Git_Commit_Result::NONE: return;  // the import is FAILED at this commit
    }
    c.current++;
}

void import_commits_step(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    if (c.current > c.last) {
        c.time_finished = now;
        int64_t without = c.num_without_change + c.num_only_left_out;
        vesk_log(Vesk_Log_Level::INFO, "Finished importing % (%): % made a changelist, % made none",
                 vesk_count_print(c.last - c.first + 1, "git commit", "git commits"),
                 vesk_time_tprint(c.seconds_before + c.time_finished - c.time_started), c.num_with_changelist, without);
        import->state = Vesk_Import_Git_State::IMPORTING_TAGS;
        import->tags_importing.time_started = now;
        return;
    }
    import->commit_result = Vesk_Import_Git_Commit_Result::CHECKING_OUT;
    vesk_client_queue_git_checkout(client);
}

// =================================================================================================
// The import: tags
// =================================================================================================

void settle_tag(Vesk_Client *client, Vesk_Import_Git *import) {
    if (import->tag_request_id == 0) return;
    Vesk_Request_Outcome outcome;
    bool ended = vesk_client_collect_outcome(client, import->tag_request_id, outcome);
    import->tag_request_id = 0;
    if (ended && outcome.state == Vesk_Request_Outcome_State::DONE)
        import->tags_importing.num_done++;
    else
        import->tags_importing.num_failed++;
}

void import_tags_step(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Indexes_Importing &t = import->tags_importing;
    if (t.current < (int64_t)t.indexes.size()) {
        const Vesk_Import_Git_Tag &tag = import->tags[(size_t)t.indexes[(size_t)t.current]];
        uint32_t cl_id = vesk_import_git_cl_of_commit(import, tag.commit_hash);
        if (cl_id != 0 && client->workspace) {
            std::string name = tag.tag;
            if (!vesk_tag_name_is_valid(name)) {
                name += "_git";
                vesk_log(Vesk_Log_Level::WARN,
                         "Tag % is not a valid tag name in Vesk since it conflicts with changelist ids, changing it "
                         "to %",
                         tag.tag, name);
            }
            import->tag_request_id =
                vesk_client_queue_tag_add(client, vesk_print("%", client->workspace->project_id), cl_id, name, false);
            vesk_client_follow_request(client, import->tag_request_id);
        } else {
            vesk_log(Vesk_Log_Level::WARN,
                     "Failed to import tag %, couldn't find changelist related to git commit hash %, ignoring", tag.tag,
                     tag.commit_hash);
            t.num_skipped++;
        }
        t.current++;
        return;
    }
    t.time_finished = now;
    import->time_finished = now;
    if (t.num_failed == 0 && t.num_skipped == 0)
        vesk_log(Vesk_Log_Level::INFO, "Finished importing % (%)", vesk_count_print(t.num_done, "git tag", "git tags"),
                 vesk_time_tprint(phase_seconds(t)));
    else
        vesk_log(Vesk_Log_Level::WARN, "Finished importing % of % (%): % without a changelist, % refused", t.num_done,
                 vesk_count_print((int64_t)t.indexes.size(), "git tag", "git tags"), vesk_time_tprint(phase_seconds(t)),
                 t.num_skipped, t.num_failed);
    import->state = Vesk_Import_Git_State::OK;
    finish_import(client, import, now);
}
}  // namespace

bool vesk_git_import_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Import_Git *import = client->import.git.get();
    if (!import) {
        vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE,
                                 "Failed to start git import since there was no data setup. This should never happen.");
        return true;
    }
    double now = vesk_app_clock_now();
    // What the previous step started has ended: the requests it queued ran ahead of this step.
    if (import->state == Vesk_Import_Git_State::IMPORTING_USERS && import->is_syncing_users) finish_users(client, import, now);
    if (import->state == Vesk_Import_Git_State::IMPORTING_COMMITS) settle_commit(client, import);
    if (import->state == Vesk_Import_Git_State::IMPORTING_TAGS) settle_tag(client, import);
    if (import->want_to_stop && import->state != Vesk_Import_Git_State::FAILED) {
        log_stop(import);
        Vesk_Import_Git_State phase = import->state;
        import->state = Vesk_Import_Git_State::STOPPED;
        import->want_to_stop = false;
        if (phase != Vesk_Import_Git_State::NONE && phase != Vesk_Import_Git_State::STOPPED) {
            end_run(client, import, phase, now);
            log_summary(import);
        }
        return true;
    }
    switch (import->state) {
    case Vesk_Import_Git_State::NONE:
        import->failure.clear();
        import->state = Vesk_Import_Git_State::IMPORTING_USERS;
        import->users_importing.time_started = now;
        return false;
    case Vesk_Import_Git_State::IMPORTING_USERS: import_users_step(client, import, now); return false;
    case Vesk_Import_Git_State::IMPORTING_COMMITS: import_commits_step(client, import, now); return false;
    // The tags phase ends the import once its last tag has settled.
    case Vesk_Import_Git_State::IMPORTING_TAGS: import_tags_step(client, import, now); return import->state == Vesk_Import_Git_State::OK;
    case Vesk_Import_Git_State::OK:
        vesk_log(Vesk_Log_Level::INFO, "Finished importing from git in %", vesk_time_tprint(vesk_import_git_elapsed(import, now)));
        return true;
    case Vesk_Import_Git_State::FAILED:
        end_run(client, import, Vesk_Import_Git_State::IMPORTING_COMMITS, now);
        vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE, "Failed to importing from git (%)",
                                 vesk_time_tprint(vesk_import_git_elapsed(import, now)));
        log_summary(import);
        return true;
    case Vesk_Import_Git_State::STOPPED: return true;
    }
    return true;
}

// =================================================================================================
// Checkout
// =================================================================================================

namespace {

// The checkout failed or cannot run: the import stops there, to be continued at this commit.
bool checkout_fail(Vesk_Client *client, Vesk_Import_Git *import, Vesk_Queued_Request *request, int64_t index,
                   std::string_view hash, std::string_view why) {
    vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE, "Failed to checkout commit %, aborting: %",
                             hash, why);
    import->failure = why;
    import->state = Vesk_Import_Git_State::FAILED;
    import->commit_result = Vesk_Import_Git_Commit_Result::FAILED;
    import->commits_importing.current = index;
    import->checked_out_hash.clear();
    return true;
}

bool run_git(Vesk_Client *client, std::span<const std::string_view> args, bool capture, std::string &output) {
    return vesk_git_run(client->import.git->path, args, client->workspace->path, capture, output);
}

// The files the checkout of `commit` changes: against the commit checked out before, else the
// whole tree of the commit (`is_whole_tree`).
bool list_changes(Vesk_Client *client, Vesk_Import_Git *import, const Vesk_Import_Git_Commit &commit,
                  std::vector<Vesk_Git_Tree_Entry> &entries, bool &is_whole_tree) {
    std::string output;
    is_whole_tree = import->checked_out_hash.empty() || !vesk_git_hash_is_valid(import->checked_out_hash);
    if (is_whole_tree) {
        std::string_view args[] = {"ls-tree", "-r", "-z", "--full-tree", commit.hash, "--"};
        return run_git(client, args, true, output) && vesk_git_parse_ls_tree(output, entries);
    }
    std::string_view args[] = {"diff-tree", "-r", "-z", "--raw", "--no-renames", "--no-commit-id",
                               import->checked_out_hash, commit.hash, "--"};
    return run_git(client, args, true, output) && vesk_git_parse_diff_raw(output, entries);
}

// The path's lower-cased form, as the workspace keys its nodes.
Vesk_Workspace_File *node_of(Vesk_Workspace *workspace, std::string_view relative_path) {
    return vesk_ws_file_db_get_with_relative_path(workspace->ws_file_db, relative_path);
}

// The node of exactly this spelling: a rename of letter case is the old spelling gone and the new
// one come, as the watcher tells it.
bool is_known_as_spelled(Vesk_Workspace *workspace, std::string_view relative_path) {
    return vesk_ws_file_db_get_with_relative_path_exact(workspace->ws_file_db, relative_path) != nullptr;
}

bool is_on_disk(Vesk_Workspace *workspace, std::string_view relative_path, mode_t kind) {
    Vesk_OS_File_Stats stats;
    return vesk_get_os_file_stats(workspace->path, relative_path, stats) && (stats.data.st_mode & S_IFMT) == kind;
}

// The reconcile of exactly the paths git changed: a file is modified, added or removed; a file in
// a folder the tree does not know yet is covered by the walk of its first new folder, and a file
// whose folder went away by the removal of its last folder still on record.
// Returns false, queueing nothing more, when a folder's name changed only its letter case: only a
// walk of the whole tree tells that rename.
bool queue_reconcile_paths(Vesk_Client *client, const std::vector<Vesk_Git_Tree_Entry> &entries) {
    using E = File_Change_Event;
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Client_Reconcile_Request &request = client->reconcile_request;
    std::unordered_set<std::string> gone_folders, new_folders;  // lower-cased
    for (const Vesk_Git_Tree_Entry &entry : entries) {
        std::string_view path = entry.path;
        // The topmost folder of the path that is new on disk, or gone from it.
        size_t slash = 0;
        bool covered = false;
        while ((slash = path.find('/', slash)) != std::string_view::npos) {
            std::string folder(path.substr(0, slash + 1));
            bool known = is_known_as_spelled(workspace, folder);
            bool there = is_on_disk(workspace, folder.substr(0, folder.size() - 1), S_IFDIR);
            if (known != there) {
                std::string folded(utf8_to_lower_unique(folder, std::allocator<char>()));
                if ((there ? gone_folders : new_folders).count(folded)) return false;
                (there ? new_folders : gone_folders).insert(folded);
                request.paths.push_back({workspace->path + folder, there ? E::ADDED : E::REMOVED});
                covered = true;
                break;
            }
            if (!there) break;
            slash++;
        }
        if (covered) continue;
        bool known = is_known_as_spelled(workspace, path);
        bool there = is_on_disk(workspace, path, S_IFREG);
        E events = known && there ? E::MODIFIED : known ? E::REMOVED : there ? E::ADDED : E{};
        if (events != E{}) request.paths.push_back({workspace->path + std::string(path), events});
    }
    return true;
}

// Takes git's own writes from the watcher and drops them (the reconcile covers exactly what git
// changed, and a rules file that git wrote does not change the rules), then asks for the reconcile
// at once.
void reconcile_checkout(Vesk_Client *client, Vesk_Import_Git *import, const std::vector<Vesk_Git_Tree_Entry> &entries,
                        bool is_whole_tree) {
    if (client->root_file_watcher)
        while (process_changes(*client->root_file_watcher)) {
        }
    Vesk_Client_Reconcile_Request &request = client->reconcile_request;
    std::vector<Vesk_Reconcile_Path>().swap(request.paths);
    request.type = Vesk_Reconcile_Type::NONE;
    request.reload_locks = false;
    for (const Vesk_Git_Tree_Entry &entry : entries)
        if (entry.path == VESK_IGNORE_FILE_NAME) import->has_changed_rules_file = true;
    if (is_whole_tree) {
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    } else if (!queue_reconcile_paths(client, entries)) {
        std::vector<Vesk_Reconcile_Path>().swap(request.paths);
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::FULL, false, nullptr);
    } else {
        if (request.paths.empty()) return;
        request.type = Vesk_Reconcile_Type::PATHS;
        request.time_first_requested = vesk_app_clock_now();
    }
    client->time_can_reconcile = vesk_app_clock_now();
}

// The files of the commit that the workspace holds as changed, by the reconciled tree; what git
// tracks but the workspace cannot keep is noted as left out. `num_left_out` counts this commit's.
void select_changes(Vesk_Client *client, Vesk_Import_Git *import, const std::vector<Vesk_Git_Tree_Entry> &entries,
                    bool is_whole_tree, std::vector<Vesk_Workspace_File *> &selected, int64_t &num_left_out) {
    using Reason = Vesk_Import_Left_Out_Reason;
    using Status = Vesk_Workspace_File_Status;
    Vesk_Workspace *workspace = client->workspace.get();
    std::unordered_set<Vesk_Workspace_File *> taken;
    // A folder on a file's way that went away, or whose name changed only its letter case, goes
    // with it, whether the file itself changed or not.
    auto take_folders = [&](Vesk_Workspace_File *ws_file) {
        for (Vesk_Workspace_File *p = ws_file->parent; p; p = p->parent)
            if ((p->transient_data.status == Status::DEL || p->transient_data.status == Status::MOD) && taken.insert(p).second)
                selected.push_back(p);
    };
    auto take = [&](Vesk_Workspace_File *ws_file) {
        if (taken.insert(ws_file).second) selected.push_back(ws_file);
        take_folders(ws_file);
    };
    auto left_out = [&](std::string_view path, Reason reason) {
        vesk_import_git_note_left_out(import, path, reason);
        num_left_out++;
    };
    for (const Vesk_Git_Tree_Entry &entry : entries) {
        if (entry.mode == VESK_GIT_MODE_EXECUTABLE) vesk_import_git_note_executable(import, entry.path);
        // What git has at the path that no workspace keeps (a file that became one is removed).
        bool is_kept_out = entry.mode == VESK_GIT_MODE_LINK || entry.mode == VESK_GIT_MODE_SUBMODULE;
        if (is_kept_out) left_out(entry.path, entry.mode == VESK_GIT_MODE_LINK ? Reason::LINK : Reason::SUBMODULE);
        Vesk_Workspace_File *ws_file = node_of(workspace, entry.path);
        if (ws_file && ws_file->is_case_clash) {
            left_out(entry.path, Reason::CASE_TWIN);
            continue;
        }
        if (ws_file && !ws_file->is_directory && ws_file->transient_data.status != Status::NONE) {
            take(ws_file);
            continue;
        }
        if (ws_file) take_folders(ws_file);
        // Unchanged in the workspace (only its mode changed), or said already.
        if (ws_file || is_kept_out) continue;
        // A file the workspace never held: kept out by the rules, its name or its kind. A removed
        // one that is none of these was never the workspace's to remove.
        bool is_removal = entry.mode == 0;
        Reason reason = Reason::IGNORED;
        if (is_removal && (entry.old_mode == VESK_GIT_MODE_LINK || entry.old_mode == VESK_GIT_MODE_SUBMODULE))
            left_out(entry.path, entry.old_mode == VESK_GIT_MODE_LINK ? Reason::LINK : Reason::SUBMODULE);
        else if (vesk_import_git_path_is_left_out(workspace, entry.path, reason))
            left_out(entry.path, reason);
        else if (!is_removal)
            left_out(entry.path, Reason::UNREADABLE);
    }
    // The whole tree was compared: the tracked files that are gone are removed by this commit too.
    if (is_whole_tree) {
        for (const Vesk_Workspace_Changelist &ws_cl : workspace->ws_changelists)
            for (Vesk_Workspace_File *ws_file : ws_cl.files)
                if (ws_file->transient_data.status == Status::DEL && ws_file->db_fs_data.asset_id != 0 &&
                    !ws_file->is_case_clash)
                    take(ws_file);
    }
}

// The import's workspace changelist, holding exactly `selected` (files left in it by an earlier
// commit go back to the default changelist) and the commit's comment.
Vesk_Workspace_Changelist *fill_import_changelist(Vesk_Client *client, Vesk_Import_Git *import,
                                                  const std::vector<Vesk_Workspace_File *> &selected, std::string_view comment) {
    Vesk_Workspace *workspace = client->workspace.get();
    Vesk_Workspace_Changelist *ws_cl = import->ws_cl_id != 0 ? vesk_workspace_get_changelist(workspace, import->ws_cl_id) : nullptr;
    if (ws_cl && ws_cl->id == workspace->default_ws_cl_id) ws_cl = nullptr;
    if (ws_cl && !ws_cl->files.empty()) {
        std::unordered_set<Vesk_Workspace_File *> keep(selected.begin(), selected.end());
        std::vector<Vesk_Workspace_File *> earlier = ws_cl->files;
        int64_t ws_cl_id = ws_cl->id;
        for (Vesk_Workspace_File *ws_file : earlier) {
            if (keep.count(ws_file)) continue;
            Vesk_Workspace_Changelist *default_cl = vesk_workspace_get_default_changelist(workspace, true);
            vesk_workspace_move_to_changelist(workspace, default_cl, ws_file);
        }
        ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    }
    if (!ws_cl) {
        // The default changelist stays the user's.
        vesk_workspace_get_default_changelist(workspace, true);
        ws_cl = vesk_workspace_create_changelist(workspace, false);
        import->ws_cl_id = ws_cl->id;
    }
    int64_t ws_cl_id = ws_cl->id;
    for (Vesk_Workspace_File *ws_file : selected) {
        ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
        if (ws_file->transient_data.ws_cl_id == 0)
            vesk_workspace_add_file_to_changelist(workspace, ws_file, ws_cl_id);
        else
            vesk_workspace_move_to_changelist(workspace, ws_cl, ws_file);
    }
    ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id);
    vesk_ws_cl_set_comment(ws_cl, comment);
    return ws_cl;
}

}  // namespace

bool vesk_git_checkout_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Import_Git *import = client->import.git.get();
    if (!import || !client->workspace) return true;
    Vesk_Queued_Git_Checkout &data = vesk_queued_request_data<Vesk_Queued_Git_Checkout>(request);
    if (data.commit_index < 0 || data.commit_index >= (int64_t)import->commits.size()) return true;
    const Vesk_Import_Git_Commit &commit = import->commits[(size_t)data.commit_index];
    if (!data.has_run_git) {
        if (import->state == Vesk_Import_Git_State::FAILED)
            return checkout_fail(client, import, request, data.commit_index, commit.hash, std::string(import->failure));
        const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
        // A single commit is all of the import.
        float progress = c.last > c.first ? (float)(data.commit_index - c.first) / (float)(c.last - c.first) : 1.0f;
        vesk_log(Vesk_Log_Level::INFO, "Checking out from git % (progress: %, elapsed time: %)", commit.hash,
                 vesk_percentage_tprint(progress), vesk_time_tprint(vesk_import_git_elapsed(import, vesk_app_clock_now())));
        std::vector<Vesk_Git_Tree_Entry> entries;
        bool is_whole_tree = false;
        if (!vesk_git_hash_is_valid(commit.hash) || !list_changes(client, import, commit, entries, is_whole_tree))
            return checkout_fail(client, import, request, data.commit_index, commit.hash,
                                 "Git could not list the files the commit changes.");
        // Checked before git writes anything: the workspace's own data is never git's to write.
        for (const Vesk_Git_Tree_Entry &entry : entries) {
            if (!vesk_git_path_is_vesk_data(entry.path)) continue;
            std::string why = vesk_print("Git commit % tracks %, inside a folder of the workspace's own data.", commit.hash,
                                         entry.path);
            vesk_log(Vesk_Log_Level::ERROR, "%", why);
            return checkout_fail(client, import, request, data.commit_index, commit.hash, why);
        }
        std::string output;
        std::string_view args[] = {"checkout", "-q", "-f", commit.hash, "--"};
        if (!run_git(client, args, false, output))
            return checkout_fail(client, import, request, data.commit_index, commit.hash, "Git could not check the commit out.");
        import->checked_out_hash = commit.hash;
        data.has_run_git = true;
        data.is_whole_tree = is_whole_tree;
        data.entries = std::move(entries);
        reconcile_checkout(client, import, data.entries, is_whole_tree);
    }
    if (client->reconcile_request.type != Vesk_Reconcile_Type::NONE || client->state == Vesk_Client_State::RECONCILING)
        return false;

    // The workspace holds the commit's tree now: commit what it changed under its author, time and
    // message.
    std::vector<Vesk_Workspace_File *> selected;
    int64_t num_left_out = 0;
    select_changes(client, import, data.entries, data.is_whole_tree, selected, num_left_out);
    if (selected.empty()) {
        import->commit_result = num_left_out > 0 ? Vesk_Import_Git_Commit_Result::ONLY_LEFT_OUT
                                                 : Vesk_Import_Git_Commit_Result::NO_CHANGE;
        return true;
    }
    std::string comment = vesk_import_git_commit_comment(commit);
    Vesk_Workspace_Changelist *ws_cl = fill_import_changelist(client, import, selected, comment);
    import->commit_request_id = vesk_client_queue_commit(client, ws_cl->id, comment, true,
                                                         author_override(client, import, commit), commit.commit_time);
    vesk_client_follow_request(client, import->commit_request_id);
    import->commit_result = Vesk_Import_Git_Commit_Result::COMMITTING;
    return true;
}
