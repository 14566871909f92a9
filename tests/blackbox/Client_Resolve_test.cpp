// Conflict resolution and diffs against a real `vesk server` on a loopback port. Alice and Bob
// work with the real `vesk` command line; both change the same files and Alice gets Bob's commit,
// which leaves her conflicts. A windowed session of the real client on her workspace (the real
// update loop, watcher and login) then resolves them: keep ours, take theirs and reset, with the
// permission question answered as the GUI's popup will; a manual merge with a stub merge tool (a
// script that records its arguments and writes a result); diffs with a stub diff tool. Afterwards
// her resolution is committed from the command line and Bob gets it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"
#include "Windowed_Client_Helpers.h"
#include "Test_App.h"
#include "Test_Log.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Requests.h"
#include "workspace/Vesk_Conflict_Db.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using namespace cli_test;
using State = Vesk_Conflict_State;
using Answer = Vesk_Resolve_Permission_State;
using Args = std::vector<std::string>;

std::string base_of(const std::string &path) { return "base of " + path + "\n"; }
std::string theirs_of(const std::string &path) { return "Bob's " + path + "\n"; }
std::string ours_of(const std::string &path) { return "Alice's " + path + "\n"; }

// The arguments a stub recorded, NUL-separated.
Args split_args(const std::string &bytes) {
    Args args;
    size_t start = 0;
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(bytes.substr(start, nul - start));
    return args;
}

class Client_Resolve_Test : public Windowed_Client_Fixture {
  protected:
    std::string tools;  // the stub tools and what they record, ending in '/'
    Vesk_Process_Under_Test *server = nullptr;

    void SetUp() override {
        Windowed_Client_Fixture::SetUp();
        tools = root + "/tools/";
        fs::create_directories(tools);
    }

    // Alice commits the base of every file; Bob commits his version of the `changed` ones (all when
    // empty) and adds the `added` ones; Alice edits the changed ones, makes her own of the added
    // ones, and gets Bob's commit: each is a conflict of hers.
    void make_conflicts(const Args &paths, const Args &added = {}) {
        server = &start_server();
        init(alice);
        for (const std::string &p : paths) write_file(alice.workspace + "/" + p, base_of(p));
        ASSERT_EQ(run(alice, {"commit", "-ws_cl", "0", "-message", "base"}).status, 0);
        ASSERT_EQ(run(alice, {"user-add", "-email", bob.email}).status, 0);
        init(bob);
        ASSERT_EQ(run(bob, {"get", "-cl", "latest"}).status, 0);
        for (const std::string &p : paths) write_file(bob.workspace + "/" + p, theirs_of(p));
        for (const std::string &p : added) write_file(bob.workspace + "/" + p, theirs_of(p));
        ASSERT_EQ(run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's"}).status, 0);
        for (const std::string &p : paths) write_file(alice.workspace + "/" + p, ours_of(p));
        for (const std::string &p : added) write_file(alice.workspace + "/" + p, ours_of(p));
        run(alice, {"get", "-cl", "latest"});
        Cli_Run_Result r = run(alice, {"changes", "-ws_cl", "1"});
        for (const std::string &p : paths) EXPECT_TRUE(has(r.out, "[NR]" + p)) << r.out;
        for (const std::string &p : added) EXPECT_TRUE(has(r.out, "[NR]" + p)) << r.out;
    }

    uint32_t asset_of(const std::string &path) {
        Vesk_Workspace_File *node = vesk_ws_file_db_get_with_relative_path(client->workspace->ws_file_db, path);
        EXPECT_NE(node, nullptr) << path;
        return node ? node->db_fs_data.asset_id : 0;
    }

    Vesk_Conflict conflict_of(uint32_t asset_id) {
        Vesk_Conflict *conflict = vesk_conflict_db_get(client->workspace->conflict_db, asset_id);
        return conflict ? *conflict : Vesk_Conflict{};
    }

    // The state conflict.db holds on disk for the asset (NONE without a record).
    State state_on_disk(uint32_t asset_id) {
        Vesk_Conflict_Db db;
        EXPECT_TRUE(vesk_conflict_db_load(db, client->workspace->branch_path));
        Vesk_Conflict *conflict = vesk_conflict_db_get(db, asset_id);
        return conflict ? conflict->state : State::NONE;
    }

    std::string temp(const std::string &name) { return client->workspace->temp_path + name; }

    // An executable stub tool in the tools folder: `body` runs with T set to that folder.
    std::string make_tool(const std::string &name, const std::string &body) {
        std::string path = tools + name;
        write_file(path, "#!/bin/sh\nT='" + tools.substr(0, tools.size() - 1) + "'\n" + body);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    // Alice's session ends; no conflict is left unresolved, the command line commits her workspace
    // and Bob gets her commit.
    void commit_and_bob_gets() {
        close_client();
        Cli_Run_Result r = run(alice, {"changes", "-ws_cl", "1"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(has(r.out, "[NR]")) << r.out;
        r = run(alice, {"commit", "-ws_cl", "0", "-message", "resolved"});
        ASSERT_EQ(r.status, 0) << r.out << server->output();
        r = run(bob, {"get", "-cl", "latest"});
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // Queues a resolution of the assets, answers the permission question with `answer` (NONE: it
    // must not be asked), runs `meanwhile` once it is queued, and returns its outcome.
    Vesk_Request_Outcome resolve(const std::vector<uint32_t> &asset_ids, State state, Answer answer = Answer::NONE,
                                 const std::function<void()> &meanwhile = {}) {
        Vesk_Conflict_Resolve what{asset_ids, state};
        uint64_t id = vesk_client_queue_resolve_conflicts(client, &what);
        EXPECT_NE(id, 0u);
        vesk_client_follow_request(client, id);
        if (meanwhile) meanwhile();
        Vesk_Request_Outcome outcome;
        if (answer != Answer::NONE) {
            EXPECT_TRUE(run_until([&] { return vesk_client_open_question(client) == VESK_QUESTION_OVERRIDE_PREVIOUSLY_RESOLVED; }));
            EXPECT_GT(client->resolve_permission.num_need_permission, 0);
            client->resolve_permission.state = answer;
        }
        EXPECT_TRUE(run_until([&] {
            EXPECT_NE(vesk_client_open_question(client), VESK_QUESTION_OVERRIDE_PREVIOUSLY_RESOLVED);
            return vesk_client_collect_outcome(client, id, outcome);
        }));
        EXPECT_EQ(vesk_client_open_question(client), "");
        EXPECT_EQ(client->resolve_permission.state, Answer::NONE);
        return outcome;
    }
};

// =================================================================================================
// Keep ours, take theirs, reset
// =================================================================================================

// Each row resolves one conflict of a file named "tex.txt" in its own folder, in one or more
// steps. Every backup of Alice's version stays under its own name; a file edited after the
// resolution was asked for is left alone; a question answered no leaves the earlier resolution.
// Once all are resolved the command line commits them, and Bob gets Alice's resolution.
TEST_F(Client_Resolve_Test, KeepOursTakeTheirsAndResetKeepEveryLocalVersion) {
    enum class Bytes { OURS, THEIRS, EDITED };
    struct Step {
        State state;
        Answer answer = Answer::NONE;  // the permission question's answer; NONE: not asked
        bool edit_meanwhile = false;   // the file is edited once the resolution is queued
    };
    struct Row {
        const char *folder;
        std::vector<Step> steps;
        Bytes bytes;
        State state;
        bool backed_up;
        const char *failure;  // the outcome's message of the last step, empty when it succeeded
    } rows[] = {
        {"ours", {{State::RESOLVED_OURS}}, Bytes::OURS, State::RESOLVED_OURS, true, ""},
        {"theirs", {{State::RESOLVED_THEIRS}}, Bytes::THEIRS, State::RESOLVED_THEIRS, true, ""},
        {"reset", {{State::RESOLVED_THEIRS}, {State::NEEDS_RESOLVING, Answer::GRANTED}}, Bytes::OURS,
         State::NEEDS_RESOLVING, true, ""},
        {"ours again", {{State::RESOLVED_THEIRS}, {State::RESOLVED_OURS, Answer::GRANTED}}, Bytes::OURS,
         State::RESOLVED_OURS, true, ""},
        {"refused", {{State::RESOLVED_THEIRS}, {State::RESOLVED_OURS, Answer::REFUSED}}, Bytes::THEIRS,
         State::RESOLVED_THEIRS, true, "Conflict resolution cancelled by user"},
        {"edited", {{State::RESOLVED_THEIRS, Answer::NONE, true}}, Bytes::EDITED, State::NEEDS_RESOLVING, false,
         "changed since the resolution was asked for and is kept as it is"},
    };
    Args paths;
    for (const Row &row : rows) paths.push_back(std::string(row.folder) + "/tex.txt");
    make_conflicts(paths);
    if (HasFatalFailure()) return;
    open_client();
    if (HasFatalFailure()) return;

    std::map<std::string, std::string> expected;  // each file's bytes at the end
    for (const Row &row : rows) {
        SCOPED_TRACE(row.folder);
        std::string path = std::string(row.folder) + "/tex.txt";
        std::string full = alice.workspace + "/" + path;
        uint32_t asset_id = asset_of(path);
        ASSERT_NE(asset_id, 0u);
        Vesk_Request_Outcome outcome;
        for (const Step &step : row.steps) {
            outcome = resolve({asset_id}, step.state, step.answer, [&] {
                if (step.edit_meanwhile) write_file(full, "edited while it was being resolved\n");
            });
        }
        EXPECT_EQ(outcome.state, *row.failure ? Vesk_Request_Outcome_State::FAILED : Vesk_Request_Outcome_State::DONE)
            << outcome.message;
        EXPECT_TRUE(has(outcome.message, row.failure)) << outcome.message;
        expected[path] = row.bytes == Bytes::OURS     ? ours_of(path)
                         : row.bytes == Bytes::THEIRS ? theirs_of(path)
                                                      : "edited while it was being resolved\n";
        EXPECT_EQ(read_file(full), expected[path]);
        EXPECT_EQ(state_on_disk(asset_id), row.state);
        std::string backup = temp("tex_[local][" + std::to_string(asset_id) + "].txt");
        EXPECT_EQ(fs::exists(backup), row.backed_up);
        if (row.backed_up) {
            EXPECT_EQ(read_file(backup), ours_of(path));
        }
    }
    // Six files of one name: five backups, none replaced by another.
    for (const Row &row : rows) {
        std::string path = std::string(row.folder) + "/tex.txt";
        std::string backup = temp("tex_[local][" + std::to_string(asset_of(path)) + "].txt");
        if (row.backed_up) {
            EXPECT_EQ(read_file(backup), ours_of(path)) << row.folder;
        }
    }
    for (const auto &entry : fs::directory_iterator(client->workspace->temp_path))
        EXPECT_FALSE(has(entry.path().filename().string(), ".txt.")) << entry.path();

    // The two left unresolved are kept as they are now; then the command line commits everything.
    EXPECT_EQ(resolve({asset_of("reset/tex.txt"), asset_of("edited/tex.txt")}, State::RESOLVED_OURS).state,
              Vesk_Request_Outcome_State::DONE);
    commit_and_bob_gets();
    if (HasFatalFailure()) return;
    for (const auto &[path, bytes] : expected) EXPECT_EQ(read_file(bob.workspace + "/" + path), bytes) << path;
}

// Theirs taken leaves the file as the workspace's revision: it leaves Changes (its changelist
// with it, when nothing else was in it) while its record still lets Keep Ours bring Alice's version
// back; the commit of what is left takes the other file only, and a later get of Bob's next
// version simply brings it up to date.
TEST_F(Client_Resolve_Test, TheirsTakenLeavesChangesAndTheNextGetBringsTheFileUpToDate) {
    make_conflicts({"tex.txt", "keep.txt"});
    if (HasFatalFailure()) return;
    open_client();
    if (HasFatalFailure()) return;
    uint32_t tex = asset_of("tex.txt"), keep = asset_of("keep.txt");
    ASSERT_NE(tex, 0u);
    auto in_changes = [&](const std::string &path) {
        for (const Vesk_Workspace_Changelist &ws_cl : client->workspace->ws_changelists)
            for (const Vesk_Workspace_File *ws_file : ws_cl.files)
                if (ws_file->relative_path == path) return true;
        return false;
    };
    ASSERT_TRUE(run_until([&] { return is_settled() && in_changes("tex.txt"); }));
    EXPECT_EQ(resolve({tex}, State::RESOLVED_THEIRS).state, Vesk_Request_Outcome_State::DONE);
    EXPECT_EQ(resolve({keep}, State::RESOLVED_OURS).state, Vesk_Request_Outcome_State::DONE);
    ASSERT_TRUE(run_until([&] { return is_settled() && !in_changes("tex.txt"); })) << session_log();
    EXPECT_TRUE(in_changes("keep.txt"));
    EXPECT_EQ(read_file(alice.workspace + "/tex.txt"), theirs_of("tex.txt"));
    EXPECT_EQ(state_on_disk(tex), State::RESOLVED_THEIRS);

    // Changing her mind brings her version back into Changes.
    EXPECT_EQ(resolve({tex}, State::RESOLVED_OURS, Answer::GRANTED).state, Vesk_Request_Outcome_State::DONE);
    ASSERT_TRUE(run_until([&] { return is_settled() && in_changes("tex.txt"); })) << session_log();
    EXPECT_EQ(read_file(alice.workspace + "/tex.txt"), ours_of("tex.txt"));
    EXPECT_EQ(resolve({tex}, State::RESOLVED_THEIRS, Answer::GRANTED).state, Vesk_Request_Outcome_State::DONE);
    ASSERT_TRUE(run_until([&] { return is_settled() && !in_changes("tex.txt"); })) << session_log();
    close_client();

    Cli_Run_Result r = run(alice, {"changes"});
    EXPECT_FALSE(has(r.out, "tex.txt")) << r.out;
    r = run(alice, {"commit", "-ws_cl", "0", "-message", "kept mine"});
    ASSERT_EQ(r.status, 0) << r.out << server->output();
    ASSERT_EQ(run(bob, {"get", "-cl", "latest"}).status, 0);
    EXPECT_EQ(read_file(bob.workspace + "/keep.txt"), ours_of("keep.txt"));
    EXPECT_EQ(read_file(bob.workspace + "/tex.txt"), theirs_of("tex.txt"));
    write_file(bob.workspace + "/tex.txt", "Bob's second tex.txt\n");
    ASSERT_EQ(run(bob, {"commit", "-ws_cl", "0", "-message", "Bob's second"}).status, 0);
    r = run(alice, {"get", "-cl", "latest"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(alice.workspace + "/tex.txt"), "Bob's second tex.txt\n");
    r = run(alice, {"changes"});
    EXPECT_FALSE(has(r.out, "tex.txt")) << r.out;
}

// =================================================================================================
// Manual merge
// =================================================================================================

// Each row merges one conflict with a stub merge tool that records its arguments and a copy of
// each file it was given, writes the chosen result to its last argument and exits with the chosen
// code. The tool gets copies (base, remote, local) and a result path, each one argument however
// odd the file's name; the workspace file takes the result only once it is accepted, and only when
// nobody changed it meanwhile.
TEST_F(Client_Resolve_Test, ManualMergeWritesOnlyAnAcceptedResult) {
    using Verdict = Vesk_Merge_Process_State;
    const std::string odd = "odd folder/my \"odd\" $(touch pwned) 'file'.txt";
    struct Row {
        std::string path;
        bool added;       // added on both sides: no common base
        int exit_code;
        Verdict verdict;  // NONE: the tool cannot be started
        bool edit_meanwhile;
        const char *bytes;  // "result", "ours" or "edited"
        State state;
        const char *failure;
        bool saves = true;  // the tool saves its result
    } rows[] = {
        {odd, false, 0, Verdict::ACCEPTED, false, "result", State::RESOLVED_MANUAL, ""},
        {"exit2/merge.txt", false, 2, Verdict::ACCEPTED, false, "result", State::RESOLVED_MANUAL, ""},
        {"rejected/merge.txt", false, 0, Verdict::REJECTED, false, "ours", State::NEEDS_RESOLVING, ""},
        {"rejected2/merge.txt", false, 2, Verdict::REJECTED, false, "ours", State::NEEDS_RESOLVING, ""},
        {"nobase/merge.txt", true, 0, Verdict::ACCEPTED, false, "result", State::RESOLVED_MANUAL, ""},
        {"edited/merge.txt", false, 0, Verdict::ACCEPTED, true, "edited", State::NEEDS_RESOLVING,
         "changed while it was being merged and is kept as it is"},
        {"notool/merge.txt", false, 0, Verdict::NONE, false, "ours", State::NEEDS_RESOLVING,
         "the merge tool couldn't be started"},
        // Accepted although the tool saved nothing: the file is kept, and the failure says why.
        {"nosave/merge.txt", false, 0, Verdict::ACCEPTED, false, "ours", State::NEEDS_RESOLVING,
         "Merge for nosave/merge.txt not applied, the merge tool saved no result", false},
    };
    Args paths, added;
    for (const Row &row : rows) (row.added ? added : paths).push_back(row.path);
    make_conflicts(paths, added);
    if (HasFatalFailure()) return;
    open_client();
    if (HasFatalFailure()) return;
    std::string merge_tool = make_tool("merge", R"SH(printf '%s\0' "$@" > "$T/argv.tmp" && mv "$T/argv.tmp" "$T/argv"
i=0
for a in "$@"; do i=$((i+1)); if [ -f "$a" ]; then cp "$a" "$T/arg$i"; fi; out=$a; done
cp "$T/result" "$out"
exit "$(cat "$T/exit")"
)SH");

    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        for (const char *name : {"argv", "arg1", "arg2", "arg3", "arg4", "arg5"}) fs::remove(tools + name);
        std::string full = alice.workspace + "/" + row.path;
        std::string result = "merged " + row.path + "\n";
        if (row.saves) write_file(tools + "result", result);
        else fs::remove(tools + "result");
        write_file(tools + "exit", std::to_string(row.exit_code));
        app->preferences.merge_app_path = row.verdict == Verdict::NONE ? tools + "no such tool" : merge_tool;
        uint32_t asset_id = asset_of(row.path);
        ASSERT_NE(asset_id, 0u);
        uint64_t id = vesk_client_queue_resolve_conflict(client, asset_id, State::RESOLVED_MANUAL);
        ASSERT_NE(id, 0u);
        vesk_client_follow_request(client, id);
        Vesk_Request_Outcome outcome;
        if (row.verdict != Verdict::NONE) {
            const Vesk_Client_Merge_Process &merge = client->merge_in_progress;
            ASSERT_TRUE(run_until([&] {
                return vesk_client_open_question(client) == VESK_QUESTION_ACCEPT_MERGE &&
                       merge.tool_state != Vesk_Merge_Tool_State::RUNNING;
            })) << session_log();
            EXPECT_EQ(merge.tool_state, Vesk_Merge_Tool_State::EXITED);
            EXPECT_EQ(merge.exit_code, row.exit_code);
            // Whether there is a result to accept, noted when the tool ended.
            EXPECT_EQ(merge.output_written, row.saves);
            EXPECT_EQ(has(session_log(), "The merge tool for " + row.path + " ended without saving a result"), !row.saves);
            if (row.exit_code != 0) {
                EXPECT_TRUE(has(session_log(), "exited with code " + std::to_string(row.exit_code)));
            }
            // Until the verdict the workspace file is Alice's.
            EXPECT_EQ(read_file(full), ours_of(row.path));

            // base, remote, local, "-o", result: each one whole argument naming a copy.
            Args argv = split_args(read_file(tools + "argv"));
            ASSERT_EQ(argv.size(), 5u);
            std::string name = fs::path(row.path).stem().string();
            std::string tag = "][" + std::to_string(asset_id) + "].txt";
            Vesk_Conflict conflict = conflict_of(asset_id);
            auto cl_rev = [](Vesk_Shelf_Id id) { return std::to_string(id.cl_id) + "_" + std::to_string(id.cl_revision); };
            EXPECT_EQ(argv[0], row.added ? temp("empty") : temp(name + "_[base][" + cl_rev(conflict.base_shelf_id) + tag));
            EXPECT_EQ(argv[1], temp(name + "_[remote][" + cl_rev(conflict.remote_shelf_id) + tag));
            EXPECT_EQ(argv[2], temp(name + "_[local_merge" + tag));
            EXPECT_EQ(argv[3], "-o");
            EXPECT_EQ(argv[4], temp(name + "_[merged" + tag));
            EXPECT_EQ(read_file(tools + "arg1"), row.added ? "" : base_of(row.path));
            EXPECT_EQ(read_file(tools + "arg2"), theirs_of(row.path));
            EXPECT_EQ(read_file(tools + "arg3"), ours_of(row.path));
            if (row.edit_meanwhile) write_file(full, "edited while it was being merged\n");
            client->merge_in_progress.state = row.verdict;
        }
        ASSERT_TRUE(run_until([&] { return vesk_client_collect_outcome(client, id, outcome); })) << session_log();
        EXPECT_EQ(outcome.state, *row.failure ? Vesk_Request_Outcome_State::FAILED : Vesk_Request_Outcome_State::DONE)
            << outcome.message;
        EXPECT_TRUE(has(outcome.message, row.failure)) << outcome.message;
        std::string bytes = row.bytes;
        EXPECT_EQ(read_file(full), bytes == "result" ? result : bytes == "ours" ? ours_of(row.path)
                                                                                : "edited while it was being merged\n");
        EXPECT_EQ(state_on_disk(asset_id), row.state);
        EXPECT_EQ(client->merge_in_progress.state, Verdict::NONE);
        EXPECT_EQ(vesk_client_open_question(client), "");
    }
    // No shell ever read a name.
    for (const auto &entry : fs::recursive_directory_iterator(root))
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    EXPECT_FALSE(fs::exists("pwned"));

    // The rest kept as they are; the merges are committed from the command line, and Bob gets them.
    std::vector<uint32_t> unresolved;
    for (const Row &row : rows)
        if (row.state == State::NEEDS_RESOLVING) unresolved.push_back(asset_of(row.path));
    EXPECT_EQ(resolve(unresolved, State::RESOLVED_OURS).state, Vesk_Request_Outcome_State::DONE);
    commit_and_bob_gets();
    if (HasFatalFailure()) return;
    EXPECT_EQ(read_file(bob.workspace + "/rejected/merge.txt"), ours_of("rejected/merge.txt"));
    EXPECT_EQ(read_file(bob.workspace + "/" + odd), "merged " + odd + "\n");
    EXPECT_EQ(read_file(bob.workspace + "/nobase/merge.txt"), "merged nobase/merge.txt\n");
}

// =================================================================================================
// Diff
// =================================================================================================

// Diffs with a stub diff tool that records its arguments and a copy of each file, then waits until
// the test lets it go: the stored sides are copies in the temporary folder under the revision's
// name, the local side is the workspace file itself or, when deleted, the "empty" file; the request
// ends while the tool still runs.
TEST_F(Client_Resolve_Test, DiffWritesCopiesAndNeverWaitsForTheTool) {
    make_conflicts({"docs/read me.txt", "gone.txt"});
    if (HasFatalFailure()) return;
    fs::remove(alice.workspace + "/gone.txt");
    open_client();
    if (HasFatalFailure()) return;
    std::string hold = tools + "hold";
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    app->preferences.merge_app_path = make_tool("diff", R"SH(i=0
for a in "$@"; do i=$((i+1)); if [ -f "$a" ]; then cp "$a" "$T/arg$i"; fi; done
echo $$ > "$T/pid"
printf '%s\0' "$@" > "$T/argv.tmp" && mv "$T/argv.tmp" "$T/argv"
cat "$T/hold" > /dev/null
)SH");
    uint32_t read_me = asset_of("docs/read me.txt"), gone = asset_of("gone.txt");
    ASSERT_NE(gone, 0u);
    Vesk_Shelf_Id theirs = conflict_of(read_me).remote_shelf_id, base = conflict_of(read_me).base_shelf_id;
    Vesk_Shelf_Id gone_theirs = conflict_of(gone).remote_shelf_id;
    auto copy = [&](const std::string &stem, Vesk_Shelf_Id id, uint32_t asset) {
        return temp(stem + "_[remote][" + std::to_string(id.cl_id) + "_" + std::to_string(id.cl_revision) + "][" +
                    std::to_string(asset) + "].txt");
    };
    ASSERT_TRUE(run_until([&] { return client->workspace->ws_file_db.root && is_settled(); }));

    struct Row {
        const char *what;
        uint32_t asset_id;
        Vesk_Shelf_Id left, right;
        bool quick;
        Args argv;
        Args contents;
    } rows[] = {
        {"revision and workspace file", read_me, theirs, {}, false,
         {copy("read me", theirs, read_me), alice.workspace + "/docs/read me.txt"},
         {theirs_of("docs/read me.txt"), ours_of("docs/read me.txt")}},
        {"two revisions", read_me, base, theirs, false, {copy("read me", base, read_me), copy("read me", theirs, read_me)},
         {base_of("docs/read me.txt"), theirs_of("docs/read me.txt")}},
        {"deleted workspace file", gone, gone_theirs, {}, false, {copy("gone", gone_theirs, gone), temp("empty")},
         {theirs_of("gone.txt"), ""}},
        {"quick diff", read_me, base, {}, true, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *name : {"argv", "pid", "arg1", "arg2"}) fs::remove(tools + name);
        fs::remove(copy("read me", base, read_me));
        uint64_t id = vesk_client_queue_diff(client, row.asset_id, row.left, row.right, false, row.quick);
        ASSERT_NE(id, 0u);
        vesk_client_follow_request(client, id);
        Vesk_Request_Outcome outcome;
        ASSERT_TRUE(run_until([&] { return vesk_client_collect_outcome(client, id, outcome); })) << session_log();
        EXPECT_EQ(outcome.state, Vesk_Request_Outcome_State::DONE) << outcome.message;
        if (row.quick) {
            EXPECT_EQ(read_file(copy("read me", base, read_me)), base_of("docs/read me.txt"));
            EXPECT_TRUE(client->diff_tools.empty());
            EXPECT_FALSE(fs::exists(tools + "argv"));
            continue;
        }
        // The request is over; the tool still runs, waiting for us.
        ASSERT_EQ(client->diff_tools.size(), 1u);
        ASSERT_TRUE(vesk_test::wait_until([&] { return fs::exists(tools + "argv"); }, 60, 5));
        EXPECT_EQ(kill(std::stoi(read_file(tools + "pid")), 0), 0);
        EXPECT_EQ(split_args(read_file(tools + "argv")), row.argv);
        EXPECT_EQ(read_file(tools + "arg1"), row.contents[0]);
        EXPECT_EQ(read_file(tools + "arg2"), row.contents[1]);
        int fd = open(hold.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_TRUE(run_until([&] { return client->diff_tools.empty(); }));
    }
    // The workspace file was only read.
    EXPECT_EQ(read_file(alice.workspace + "/docs/read me.txt"), ours_of("docs/read me.txt"));
    EXPECT_FALSE(fs::exists(alice.workspace + "/gone.txt"));
    EXPECT_EQ(vesk_client_queue_diff(client, 0, theirs, false, false), 0u);
}

}  // namespace
