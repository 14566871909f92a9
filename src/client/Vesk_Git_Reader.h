// The git repository reader of the client's git import: runs the real `git` program in the
// workspace folder and reads what it prints into the import record `Vesk_Import_Git` (git's
// version, the branch list, the authors of the chosen branch merged with the server's users, the
// branch's commits oldest first and its tags). The importer panel shows and edits that record; the
// import requests (Vesk_Client_Requests_Import.cpp) fill and consume it.
//
// Git never runs through a shell: the program gets an argument vector, standard input from
// /dev/null, `GIT_TERMINAL_PROMPT=0` and `-c color.ui=never`; revisions come after
// `--end-of-options` (or before a closing "--" where git takes no such marker) and only
// hexadecimal hashes are ever passed. Records of the commit list are NUL-separated, so no commit
// message or e-mail address can forge a record or shift a field.
//
// The sliced readers check the tick's budget before each unit; git itself runs in one pass. The
// version check alone is polled frame by frame and killed after VESK_GIT_VERSION_TIME_OUT seconds,
// so a program that never ends cannot freeze the window.
//
// Read states (`Vesk_Task_State`): NONE --read started--> RUNNING --> OK | FAILED; a reset puts
// them back to NONE.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dv_Types.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Command_Enums.h"

struct Vesk_Client;
struct Vesk_Workspace;

constexpr double VESK_GIT_VERSION_TIME_OUT = 10;

enum class Vesk_Task_State : int64_t { NONE = 0, RUNNING = 1, OK = 2, FAILED = 3 };

enum class Vesk_Import_Git_State : int64_t {
    NONE = 0,
    IMPORTING_USERS = 1,
    IMPORTING_COMMITS = 2,
    IMPORTING_TAGS = 3,
    OK = 4,
    STOPPED = 5,
    FAILED = 6,
};

// =================================================================================================
// Records
// =================================================================================================

// A started git process whose standard output is read through a pipe.
struct Vesk_Git_Process {
    int pid = -1;
    int out_fd = -1;  // -1 when the output is not captured (or is all read)
    std::string output;
    double time_started = 0;  // application clock
};

struct Vesk_Import_User {
    std::string username;
    std::string username_lowercase;
    std::vector<std::string> emails;
    std::vector<std::string> emails_lowercase;
    int64_t selected_email_index = 0;
    int64_t num_commits = 0;
    Vesk_User_Role role = Vesk_User_Role::INACTIVE;
    bool already_exists = false;
    bool do_not_import = false;
    std::string import_as_username_lowercase;  // set when replaced by another user of the list
    bool is_refused = false;  // the users phase found it not created: the server refused it
    // The changelists made of its commits, by the name of the user they were committed as.
    std::map<std::string, int64_t> changelists_by_user;
};

struct Vesk_Import_Git_Commit {
    std::string email_lowercase;  // the author's, with the mailmap applied
    Vesk_Time commit_time;        // the author time
    std::string hash;             // short, hexadecimal
    std::string subject;
    std::string body;  // without trailing line breaks
};

struct Vesk_Import_Git_Tag {
    std::string tag;
    std::string commit_hash;  // short hash of the tagged commit
    bool do_not_import = false;
};

// One file of a commit's tree (`git ls-tree`) or one change between two commits (`git diff --raw`):
// the path as git stores it and the file's mode on each side (0 where it does not exist: the old
// side of a tree's file, the new side of a deletion).
struct Vesk_Git_Tree_Entry {
    std::string path;
    uint32_t mode = 0;      // 0100644, 0100755, 0120000 (a link), 0160000 (a submodule)
    uint32_t old_mode = 0;
    bool is_mode_only = false;  // a change of the mode alone (the same content on both sides)
};

constexpr uint32_t VESK_GIT_MODE_EXECUTABLE = 0100755;
constexpr uint32_t VESK_GIT_MODE_LINK = 0120000;
constexpr uint32_t VESK_GIT_MODE_SUBMODULE = 0160000;

// Why a file git tracks is not in the changelist of its commit.
enum class Vesk_Import_Left_Out_Reason : uint8_t {
    IGNORED = 0,    // the workspace's ignore rules at the import's start
    NAME = 1,       // a name that cannot be kept in a workspace
    LINK = 2,       // a symbolic link
    SUBMODULE = 3,  // another repository's commit
    CASE_TWIN = 4,  // another file's name differs only in letter case
    UNREADABLE = 5, // could not be read
    COUNT = 6,
};

// Files left out by an import, each counted once however many commits touched it, and named by
// reason in the order they were met. The log names every one; a screen names the first
// VESK_IMPORT_GIT_EXAMPLES and counts the rest.
constexpr int64_t VESK_IMPORT_GIT_EXAMPLES = 5;
struct Vesk_Import_Git_Left_Out {
    std::unordered_map<std::string, Vesk_Import_Left_Out_Reason> paths;
    std::array<int64_t, (size_t)Vesk_Import_Left_Out_Reason::COUNT> counts = {};
    std::array<std::vector<std::string>, (size_t)Vesk_Import_Left_Out_Reason::COUNT> names;
    // Files that git marks executable: the mark is not kept.
    std::unordered_set<std::string> executable_paths;
    std::vector<std::string> executable_names;
};

// One read: git's output and the parse position in it.
struct Vesk_Import_Git_Task {
    Vesk_Task_State state = Vesk_Task_State::NONE;
    double time_started = 0;
    double time_finished = 0;
    std::string git_output;
    int64_t offset = 0;
};

// The users or tags to create: indexes in `users` or `tags`, and the position of the next one.
struct Vesk_Import_Git_Indexes_Importing {
    std::vector<int64_t> indexes;
    int64_t current = 0;
    double time_started = 0;
    double time_finished = 0;
    double seconds_before = 0;  // spent in this phase by runs before the current one
    int64_t num_done = 0;       // users created, tags added
    int64_t num_failed = 0;     // refused by the server
    int64_t num_skipped = 0;    // tags without a changelist of their commit
};

// Progress of the commits. `current` moves on only once the work for it has ended, so `current` -
// `first` commits are imported and the one at `current` is the one being worked on.
struct Vesk_Import_Git_Commits_Importing {
    int64_t first = 0;  // indexes in `commits`, both included
    int64_t last = -1;
    int64_t current = 0;
    double time_started = 0;
    double time_finished = 0;
    double seconds_before = 0;  // spent in this phase by runs before the current one
    int64_t num_with_changelist = 0;
    int64_t num_without_change = 0;  // changed nothing an import keeps (a mode, an empty commit)
    int64_t num_only_left_out = 0;   // changed only files that are left out
};

// What became of the commit at `current` (set by its checkout, settled by the next import step).
enum class Vesk_Import_Git_Commit_Result : uint8_t {
    NONE = 0,        // nothing under way
    CHECKING_OUT = 1,
    COMMITTING = 2,  // its commit was queued (`commit_request_id`)
    NO_CHANGE = 3,
    ONLY_LEFT_OUT = 4,
    FAILED = 5,      // the checkout failed; the import is FAILED
};

// The client's git import: one per client, made on demand.
struct Vesk_Import_Git {
    std::string path;  // the git program; empty: "git" on the search path
    std::string version;
    std::vector<std::string> branches;
    int64_t selected_branch_index = -1;
    Vesk_Task_State version_state = Vesk_Task_State::NONE;
    Vesk_Task_State branches_state = Vesk_Task_State::NONE;
    Vesk_Import_Git_State state = Vesk_Import_Git_State::NONE;
    Vesk_Task_State users_state = Vesk_Task_State::NONE;
    Vesk_Task_State commits_state = Vesk_Task_State::NONE;
    Vesk_Task_State tags_state = Vesk_Task_State::NONE;
    Vesk_Task_State paths_state = Vesk_Task_State::NONE;
    bool do_not_import_users = false;
    bool do_not_import_tags = false;
    Vesk_User_Role default_user_role = Vesk_User_Role::INACTIVE;
    std::vector<Vesk_Import_User> users;  // the server's users first, then git's authors
    std::unordered_map<std::string, int64_t> usernames;    // lower-case user name -> index in `users`
    std::unordered_map<std::string, std::string> emails;   // lower-case e-mail -> lower-case user name
    std::vector<Vesk_Import_Git_Tag> tags;
    std::vector<Vesk_Import_Git_Commit> commits;  // oldest first
    int64_t commit_from_index = 0;
    std::unordered_map<std::string, uint32_t> commit_hash_to_cl_id;
    Vesk_Import_Git_Indexes_Importing users_importing;
    Vesk_Import_Git_Commits_Importing commits_importing;
    Vesk_Import_Git_Indexes_Importing tags_importing;
    double time_accumulated_from_stops = 0;
    bool want_to_stop = false;
    // The version check in flight (pid -1 when none).
    Vesk_Git_Process version_process;

    // From the paths read: the first path the history tracks inside a ".vesk/" or ".vesk_server/"
    // folder (such a history is refused), and the files of the branch's newest commit.
    std::string vesk_data_path;
    std::vector<std::string> tip_paths;
    // From the preparation: the newest commit's files that the workspace's rules leave out.
    int64_t num_tip_ignored = 0;
    std::vector<std::string> tip_ignored_examples;
    // Tags whose commit the import takes or an earlier import took (found by the comments).
    int64_t num_tags_placeable = 0;
    // The user the import commits as where an author has no user of the server: the importing one
    // (named by the preparation).
    std::string importing_username = "you";

    // The commit whose tree the workspace folder holds after the import's last checkout; empty
    // when it is not known (the first checkout of a session then compares the whole tree).
    std::string checked_out_hash;
    // Why the import FAILED at the commit at `commits_importing.current`, in one sentence; empty
    // while it has not failed.
    std::string failure;
    Vesk_Import_Git_Commit_Result commit_result = Vesk_Import_Git_Commit_Result::NONE;
    uint64_t commit_request_id = 0;  // the COMMIT queued for the commit at `current`
    int64_t commit_author_index = -1;  // its author in `users` (-1: none), and the user it goes to
    std::string commit_username;
    uint64_t tag_request_id = 0;     // the TAG_ADD queued for the tag before `current`
    bool is_syncing_users = false;   // the users are created; the admin data is being synced
    int64_t ws_cl_id = 0;            // the workspace changelist the import commits through
    bool has_changed_rules_file = false;  // a checkout wrote ".vesk_ignore"
    // Changelists of the branch by the commit hash that begins their comment (earlier imports), and
    // of the commits of earlier runs that made no changelist, the changelist that holds their state.
    std::unordered_map<std::string, uint32_t> earlier_cl_ids;
    Vesk_Import_Git_Left_Out left_out;
    double time_finished = 0;  // the end of the tags phase
};

// The client's import member.
struct Vesk_Client_Import {
    std::unique_ptr<Vesk_Import_Git> git;
};

// =================================================================================================
// Running git
// =================================================================================================

// Starts `program` ("git" when empty) with "-c color.ui=never" and `args` in `folder`; standard
// output captured when `capture`. False when it could not be started.
bool vesk_git_process_start(std::string_view program, std::span<const std::string_view> args, std::string_view folder,
                            bool capture, Vesk_Git_Process &process);
// Reads what git printed, waiting at most `wait_milliseconds` (negative: until it ends). True once
// the process has ended and been reaped; `succeeded` then says whether it exited with status 0.
bool vesk_git_process_poll(Vesk_Git_Process &process, int64_t wait_milliseconds, bool &succeeded);
// Kills and reaps a process that still runs.
void vesk_git_process_kill(Vesk_Git_Process &process);
// Start and wait: true when git exited with status 0; `output` takes what it printed.
bool vesk_git_run(std::string_view program, std::span<const std::string_view> args, std::string_view folder,
                  bool capture, std::string &output);

// A short or full commit hash: 4 to 64 hexadecimal digits.
bool vesk_git_hash_is_valid(std::string_view hash);

// =================================================================================================
// Parsers of git's output (pure)
// =================================================================================================

// The line at `offset` (without its "\n" and a "\r" before it); `offset` moves past the "\n".
std::string_view vesk_git_next_line(std::string_view text, int64_t &offset);
// A line of "git branch -a": false for a line to skip.
bool vesk_git_parse_branch_line(std::string_view line, std::string_view &branch);
// A line of "git shortlog -sne": false for a line without a count, a name or an e-mail.
bool vesk_git_parse_shortlog_line(std::string_view line, int64_t &count, std::string_view &name, std::string_view &email);
// The commit record at `offset`: five NUL-terminated fields (author e-mail, author Unix time, short
// hash, subject, body) and the line break that follows. False for a record cut short or whose time
// or hash is malformed; `offset` then stays.
bool vesk_git_parse_commit_record(std::string_view text, int64_t &offset, Vesk_Import_Git_Commit &commit);
// A tag line "<name>\0<short hash>"; false without the separator or with a malformed hash.
bool vesk_git_parse_tag_line(std::string_view line, Vesk_Import_Git_Tag &tag);
// The output of `git ls-tree -r -z <commit>` ("<mode> <type> <hash>\t<path>\0" per file) or of `git
// diff --raw -z --no-renames` (":<old mode> <new mode> <old hash> <new hash> <status>\0<path>\0" per
// change). False, with `entries` cut at the last whole entry, for output git never prints.
bool vesk_git_parse_ls_tree(std::string_view text, std::vector<Vesk_Git_Tree_Entry> &entries);
bool vesk_git_parse_diff_raw(std::string_view text, std::vector<Vesk_Git_Tree_Entry> &entries);
// True for a path that is, or lies inside, something named ".vesk" or ".vesk_server" at any depth
// (as git writes paths: '/' separators), in any letter case: a checkout would write into the
// workspace's own data or its built-in server's folder.
bool vesk_git_path_is_vesk_data(std::string_view path);
// The changelist comment of a commit: "<hash> <subject>", then "\n<body>" when there is a body.
std::string vesk_import_git_commit_comment(const Vesk_Import_Git_Commit &commit);

// =================================================================================================
// The import record
// =================================================================================================

void vesk_client_import_git_init(Vesk_Client *client);
void vesk_client_import_git_deinit(Vesk_Client *client);
// Every field back to its initial value; with `keep_base_data` the program, version, branch list,
// branch choice and their states stay.
void vesk_import_git_reset(Vesk_Import_Git *import, bool keep_base_data);
bool vesk_import_git_is_ready(const Vesk_Import_Git *import);
// One line of the author list merged into `users` by the rules of the reader.
void vesk_import_git_add_author(Vesk_Import_Git *import, int64_t count, std::string_view name, std::string_view email);
// The server's user appended as an existing user.
void vesk_import_git_add_existing_user(Vesk_Import_Git *import, const Vesk_User_Data &user);
// Each new user's e-mail: the first one without "noreply".
void vesk_import_git_select_emails(Vesk_Import_Git *import);
// The e-mail the user is created with (or has on the server); empty when it has none.
std::string_view vesk_import_user_email(const Vesk_Import_User &user);
// What the server answers a new user of that e-mail and name, by the server's own rule:
// USER_INVALID_EMAIL, USER_INVALID_USERNAME, or NONE when it would be created.
Vesk_Command_Error vesk_import_user_refusal(const Vesk_Import_User &user);
// "the e-mail is not valid [USER_INVALID_EMAIL]"; "see the log" for NONE (a refusal no rule foretold).
std::string vesk_import_user_refusal_text(Vesk_Command_Error refusal);
// The user of `users` whose account a commit by this author e-mail is committed as: its author, or
// the user the author was replaced with (followed through further replacements); -1 for an e-mail
// that no user of the list owns, an author that is left out, or replacements that go round.
// `author_index` takes the author's own index (-1 for none).
int64_t vesk_import_git_commit_user(const Vesk_Import_Git *import, std::string_view email_lowercase, int64_t &author_index);
// Fills the three import lists from the choices made (the client's record must be ready).
void vesk_import_git_prepare_to_import(Vesk_Client *client);
void vesk_import_git_prepare(Vesk_Import_Git *import);
// The index of the commit whose short hash is exactly `hash` (ASCII case ignored); -1 for none.
int64_t vesk_import_git_find_commit(const Vesk_Import_Git *import, std::string_view hash);

// The changelist made from a commit by this import, else by an earlier one (its comment begins with
// the hash; short hashes of different lengths match by prefix); 0 for none.
uint32_t vesk_import_git_cl_of_commit(const Vesk_Import_Git *import, std::string_view hash);
// Notes a left-out file once (the first reason stays), or a file whose executable mark is not kept.
void vesk_import_git_note_left_out(Vesk_Import_Git *import, std::string_view path, Vesk_Import_Left_Out_Reason reason);
void vesk_import_git_note_executable(Vesk_Import_Git *import, std::string_view path);
// Whether the workspace leaves out a file git tracks at `path`: by its rules (IGNORED), else because
// no workspace can keep the name (NAME).
bool vesk_import_git_path_is_left_out(Vesk_Workspace *workspace, std::string_view path, Vesk_Import_Left_Out_Reason &reason);
// Seconds the import has run, over all its runs, until `now` (until its end once finished).
double vesk_import_git_elapsed(const Vesk_Import_Git *import, double now);
// What the import did: commits with and without a changelist, users (each refused author with the
// users its changelists went to), tags, the files left out and what is not kept, one line each. The
// log names every file (`max_names` INT64_MAX); a screen the first few of each kind.
std::vector<std::string> vesk_import_git_summary(const Vesk_Import_Git *import,
                                                 int64_t max_names = VESK_IMPORT_GIT_EXAMPLES);
// "a, b, c and 2 more": the first `max_names` of `names`, then how many of `count` are not named.
std::string vesk_import_git_names_text(const std::vector<std::string> &names, int64_t count, int64_t max_names);

// =================================================================================================
// Readers
// =================================================================================================

// The version check, polled: starts git on the first call, then reads; true once it has ended
// (`version_state` OK or FAILED). A run beyond VESK_GIT_VERSION_TIME_OUT is killed and failed.
bool vesk_import_git_version(Vesk_Client *client);
// The sliced readers: true once the task is OK or FAILED.
bool vesk_import_git_branches(Vesk_Client *client, Vesk_Import_Git_Task &task);
bool vesk_import_git_users(Vesk_Client *client, Vesk_Import_Git_Task &task);
bool vesk_import_git_commits(Vesk_Client *client, Vesk_Import_Git_Task &task);
bool vesk_import_git_tags(Vesk_Client *client, Vesk_Import_Git_Task &task);
// The paths the branch's history tracks and the files of its newest commit.
bool vesk_import_git_paths(Vesk_Client *client, Vesk_Import_Git_Task &task);
