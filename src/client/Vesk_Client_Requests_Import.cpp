// The git import requests of the queue: the two reads of the importer (the branch list; the
// authors, commits and tags of the chosen branch), the import itself and the checkout of one git
// commit. All their progress lives in the client's import record (Vesk_Git_Reader.h).
//
// Import states (`Vesk_Import_Git_State`), advanced one unit per GIT_IMPORT step:
//   NONE -> IMPORTING_USERS -> IMPORTING_COMMITS -> IMPORTING_TAGS -> OK
//   any running state --want_to_stop--> STOPPED;  a failed checkout -> FAILED
//   STOPPED or FAILED --the panel sets NONE and queues GIT_IMPORT--> IMPORTING_USERS, resuming every
//   phase at its `current` position.
// Per git commit the import queues a GIT_CHECKOUT, which runs git, waits for the reconcile and only
// then queues the COMMIT: a commit never follows a checkout that failed.
#include <cinttypes>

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
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_Tag.h"
#include "store/Vesk_User.h"
#include "workspace/Vesk_Workspace.h"

// Seconds after a checkout before its reconcile may start, so that the watcher's events are in.
constexpr double VESK_GIT_CHECKOUT_RECONCILE_DELAY = 0.05;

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
        import->tags_state == Vesk_Task_State::RUNNING)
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
        vesk_import_git_tags(client, task);
    }
    return task_state_is_final(import->users_state) && task_state_is_final(import->commits_state) &&
           task_state_is_final(import->tags_state);
}

// =================================================================================================
// The import
// =================================================================================================

// The log line of a stop, by where the import stands.
static void log_stop(const Vesk_Import_Git *import) {
    const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    auto commit_at = [&](int64_t index) -> const Vesk_Import_Git_Commit * {
        return index >= 0 && index < (int64_t)import->commits.size() ? &import->commits[(size_t)index] : nullptr;
    };
    if (import->state == Vesk_Import_Git_State::IMPORTING_USERS) {
        vesk_log(Vesk_Log_Level::INFO, "Git import stopped while importing users");
    } else if (import->state == Vesk_Import_Git_State::IMPORTING_COMMITS) {
        const Vesk_Import_Git_Commit *at_current = commit_at(c.current);
        const Vesk_Import_Git_Commit *before = commit_at(c.current - 1);
        const Vesk_Import_Git_Commit *at_last = commit_at(c.last);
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

// The server user a git author's commits are made under; 0 (the importing user) when there is none
// that may author a changelist.
static uint32_t author_override(Vesk_Client *client, const Vesk_Import_Git *import, const Vesk_Import_Git_Commit &commit) {
    auto email = import->emails.find(commit.email_lowercase);
    if (email == import->emails.end()) return 0;
    auto index = import->usernames.find(email->second);
    if (index == import->usernames.end()) return 0;
    const Vesk_Import_User &user = import->users[(size_t)index->second];
    Vesk_User *server_user = vesk_user_db_get_by_email_or_username(client->user_db, user.username);
    if (!server_user) return 0;
    // The server takes no inactive user as an author.
    if (server_user->data.role == Vesk_User_Role::INACTIVE) {
        vesk_log(Vesk_Log_Level::WARN, "Git commit % is committed by you: its author % is an inactive user", commit.hash,
                 user.username);
        return 0;
    }
    return server_user->data.id;
}

static void import_users_step(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Indexes_Importing &u = import->users_importing;
    if (u.current < (int64_t)u.indexes.size()) {
        const Vesk_Import_User &user = import->users[(size_t)u.indexes[(size_t)u.current]];
        Vesk_User_Data data;
        data.role = user.role;
        if (user.selected_email_index >= 0 && user.selected_email_index < (int64_t)user.emails.size())
            data.email = user.emails[(size_t)user.selected_email_index];
        data.username = user.username;
        vesk_client_add_user(client, &data);
        u.current++;
        return;
    }
    vesk_client_sync_admin_log(client, false, Vesk_Client_Print_Mask{}, "", 0);
    u.time_finished = now;
    vesk_log(Vesk_Log_Level::INFO, "Finished importing % git users (%)", (int64_t)u.indexes.size(),
             vesk_time_tprint(u.time_finished - u.time_started));
    import->state = Vesk_Import_Git_State::IMPORTING_COMMITS;
    import->commits_importing.time_started = now;
}

static void import_commits_step(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    // The changelist the previous commit made, found by its comment.
    if (c.current > c.first && c.current - 1 < (int64_t)import->commits.size() && client->workspace) {
        const Vesk_Import_Git_Commit &previous = import->commits[(size_t)(c.current - 1)];
        Vesk_Project *project = vesk_client_get_project(client);
        Vesk_Changelist *cl = project ? vesk_project_get_cl(project, client->workspace->current_cl_id) : nullptr;
        if (cl && cl->committed_revision.comment.starts_with(previous.hash + " "))
            import->commit_hash_to_cl_id[previous.hash] = cl->id;
    }
    if (c.current > c.last) {
        c.time_finished = now;
        vesk_log(Vesk_Log_Level::INFO, "Finished importing % git commits (%)", c.last - c.first + 1,
                 vesk_time_tprint(c.time_finished - c.time_started));
        import->state = Vesk_Import_Git_State::IMPORTING_TAGS;
        import->tags_importing.time_started = now;
        return;
    }
    vesk_client_queue_git_checkout(client);
    c.current++;
}

static void import_tags_step(Vesk_Client *client, Vesk_Import_Git *import, double now) {
    Vesk_Import_Git_Indexes_Importing &t = import->tags_importing;
    if (t.current < (int64_t)t.indexes.size()) {
        const Vesk_Import_Git_Tag &tag = import->tags[(size_t)t.indexes[(size_t)t.current]];
        auto cl = import->commit_hash_to_cl_id.find(tag.commit_hash);
        if (cl != import->commit_hash_to_cl_id.end() && client->workspace) {
            std::string name = tag.tag;
            if (!vesk_tag_name_is_valid(name)) {
                name += "_git";
                vesk_log(Vesk_Log_Level::WARN,
                         "Tag % is not a valid tag name in Vesk since it conflicts with changelist ids, changing it "
                         "to %",
                         tag.tag, name);
            }
            vesk_client_queue_tag_add(client, vesk_print("%", client->workspace->project_id), cl->second, name, false);
        } else {
            vesk_log(Vesk_Log_Level::WARN,
                     "Failed to import tag %, couldn't find changelist related to git commit hash %, ignoring", tag.tag,
                     tag.commit_hash);
        }
        t.current++;
        if (t.current < (int64_t)t.indexes.size()) return;
    }
    t.time_finished = now;
    vesk_log(Vesk_Log_Level::INFO, "Finished importing % git tags (%)", (int64_t)t.indexes.size(),
             vesk_time_tprint(t.time_finished - t.time_started));
    import->state = Vesk_Import_Git_State::OK;
}

bool vesk_git_import_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Import_Git *import = client->import.git.get();
    if (!import) {
        vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE,
                                 "Failed to start git import since there was no data setup. This should never happen.");
        return true;
    }
    double now = vesk_app_clock_now();
    if (import->want_to_stop) {
        log_stop(import);
        import->state = Vesk_Import_Git_State::STOPPED;
        import->want_to_stop = false;
        import->time_accumulated_from_stops += now - import->users_importing.time_started;
    }
    double elapsed = now - import->users_importing.time_started + import->time_accumulated_from_stops;
    switch (import->state) {
    case Vesk_Import_Git_State::NONE:
        import->state = Vesk_Import_Git_State::IMPORTING_USERS;
        import->users_importing.time_started = now;
        break;
    case Vesk_Import_Git_State::IMPORTING_USERS: import_users_step(client, import, now); break;
    case Vesk_Import_Git_State::IMPORTING_COMMITS: import_commits_step(client, import, now); break;
    case Vesk_Import_Git_State::IMPORTING_TAGS: import_tags_step(client, import, now); break;
    case Vesk_Import_Git_State::OK:
        vesk_log(Vesk_Log_Level::INFO, "Finished importing from git in %", vesk_time_tprint(elapsed));
        break;
    case Vesk_Import_Git_State::FAILED:
        vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE, "Failed to importing from git (%)",
                                 vesk_time_tprint(elapsed));
        break;
    case Vesk_Import_Git_State::STOPPED: break;
    }
    return import->state == Vesk_Import_Git_State::OK || import->state == Vesk_Import_Git_State::STOPPED ||
           import->state == Vesk_Import_Git_State::FAILED;
}

// =================================================================================================
// Checkout
// =================================================================================================

// The checkout failed or cannot run: the import stops there, to be continued at this commit.
static bool checkout_fail(Vesk_Client *client, Vesk_Import_Git *import, Vesk_Queued_Request *request, int64_t index,
                          std::string_view hash) {
    vesk_client_fail_request(client, request->id, Vesk_Command_Error::NONE, "Failed to checkout commit %, aborting",
                             hash);
    import->state = Vesk_Import_Git_State::FAILED;
    import->commits_importing.current = index;
    return true;
}

bool vesk_git_checkout_request_step(Vesk_Client *client, Vesk_Queued_Request *request) {
    Vesk_Import_Git *import = client->import.git.get();
    if (!import || !client->workspace) return true;
    Vesk_Queued_Git_Checkout &data = vesk_queued_request_data<Vesk_Queued_Git_Checkout>(request);
    if (data.commit_index < 0 || data.commit_index >= (int64_t)import->commits.size()) return true;
    const Vesk_Import_Git_Commit &commit = import->commits[(size_t)data.commit_index];
    bool has_just_run = false;
    if (!data.has_run_git) {
        if (import->state == Vesk_Import_Git_State::FAILED)
            return checkout_fail(client, import, request, data.commit_index, commit.hash);
        const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
        // A single commit is all of the import.
        float progress = c.last > c.first ? (float)(data.commit_index - c.first) / (float)(c.last - c.first) : 1.0f;
        vesk_log(Vesk_Log_Level::INFO, "Checking out from git % (progress: %, elapsed time: %)", commit.hash,
                 vesk_percentage_tprint(progress),
                 vesk_time_tprint(vesk_app_clock_now() - import->users_importing.time_started));
        std::string output;
        std::string_view args[] = {"checkout", "-f", commit.hash, "--"};
        if (!vesk_git_hash_is_valid(commit.hash) ||
            !vesk_git_run(import->path, args, client->workspace->path, false, output))
            return checkout_fail(client, import, request, data.commit_index, commit.hash);
        data.has_run_git = true;
        has_just_run = true;
    }
    bool has_changes = client->root_file_watcher && process_changes(*client->root_file_watcher);
    if (has_changes || has_just_run) {
        vesk_client_request_reconcile(client, Vesk_Reconcile_Type::PATHS, false, nullptr);
        client->time_can_reconcile = vesk_app_clock_now() + VESK_GIT_CHECKOUT_RECONCILE_DELAY;
    }
    if (client->reconcile_request.type != Vesk_Reconcile_Type::NONE || client->state == Vesk_Client_State::RECONCILING)
        return false;
    // The workspace holds the commit's tree now: commit it under its author, time and message.
    vesk_client_queue_commit(client, 0, vesk_import_git_commit_comment(commit), true,
                             author_override(client, import, commit), commit.commit_time);
    return true;
}
