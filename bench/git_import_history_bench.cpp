// The git importer on a real history, outside the test suite: one branch of a repository (a folder
// or a bundle) imported whole in one run into a fresh `vesk server`, through the windowed client's
// importer requests with the importer's defaults (every author an inactive user, every tag added),
// then a second user's workspace gets every changelist in turn with the real `vesk get` and
// compares its files, byte for byte, with `git archive` of the changelist's commit less the files
// the import left out (and named). Printed: the commits, the changelists made, the commits that
// made none and why, the files compared, the tags placed, the authors kept and refused (with their
// e-mails), the changelists committed under another user than the one their commit's author was
// imported as, the time, and every changelist that could not be got or differs.
//
// Build with -DVESK_BENCH=ON (a release build is fine), then, for example:
//   build-rel/bench/vesk_bench_git_import_history /work/shared/data/zlib-master.bundle master
// Usage: vesk_bench_git_import_history <repository folder or bundle> [branch (default master)]
// The exit status is 0 only when the import succeeded and every changelist equals its commit.
// VESK_BENCH_LOG=<path> keeps a copy of the importing session's log.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Bench_Git_Import.h"
#include "Test_Cli.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Project.h"
#include "store/Vesk_User.h"

namespace fs = std::filesystem;

namespace {

using vesk_bench_git::Bench_Server;
using vesk_bench_git::fail;
using vesk_bench_git::Session;

using Files = std::map<std::string, std::string>;  // relative path -> bytes

std::string shell_word(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void shell_or_fail(const std::string &command) {
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

// The regular files below `root`, links and the workspace's own data left out.
Files files_below(const std::string &root) {
    Files files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root).string();
        if (it->symlink_status().type() == fs::file_type::directory) {
            if (relative == ".vesk" || relative == ".git") it.disable_recursion_pending();
            continue;
        }
        if (it->symlink_status().type() != fs::file_type::regular) continue;
        files[relative] = vesk_test::read_file(it->path().string());
    }
    return files;
}

// One changelist the import made, with the commit whose tree it holds.
struct Imported_Cl {
    uint32_t cl_id = 0;
    const Vesk_Import_Git_Commit *commit = nullptr;
};

struct Facts {
    int64_t commits = 0, with_changelist = 0, without_change = 0, only_left_out = 0;
    int64_t tags = 0, tags_placed = 0, tags_without_changelist = 0, tags_refused = 0;
    int64_t users = 0, users_created = 0;
    std::vector<std::string> users_refused;  // "name <e-mail>"
    std::vector<std::string> summary, made_none, assert_lines, other_owner;
    std::set<std::string> left_out;
    std::vector<std::pair<uint32_t, std::string>> changelists;  // id, commit hash
    bool succeeded = false;
    std::string failure;
    double seconds = 0;
};

Facts facts_of(Session &session, double seconds) {
    Facts f;
    Vesk_Client *client = session.client;
    Vesk_Import_Git *import = session.import();
    const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    f.succeeded = import->state == Vesk_Import_Git_State::OK;
    f.failure = import->failure;
    f.seconds = seconds;
    f.commits = (int64_t)import->commits.size();
    f.with_changelist = c.num_with_changelist;
    f.without_change = c.num_without_change;
    f.only_left_out = c.num_only_left_out;
    f.tags = (int64_t)import->tags_importing.indexes.size();
    f.tags_placed = import->tags_importing.num_done;
    f.tags_without_changelist = import->tags_importing.num_skipped;
    f.tags_refused = import->tags_importing.num_failed;
    f.users = (int64_t)import->users_importing.indexes.size();
    for (int64_t index : import->users_importing.indexes) {
        const Vesk_Import_User &user = import->users[(size_t)index];
        bool has_email = user.selected_email_index >= 0 && user.selected_email_index < (int64_t)user.emails.size();
        std::string email = has_email ? user.emails[(size_t)user.selected_email_index] : std::string();
        if (has_email && vesk_user_db_get_by_email(client->user_db, email)) f.users_created++;
        else f.users_refused.push_back(user.username + " <" + email + ">");
    }
    f.summary = vesk_import_git_summary(import);
    for (const auto &[path, reason] : import->left_out.paths) f.left_out.insert(path);

    // A commit has a changelist of its own when its hash maps to another changelist than the
    // commit before it.
    Vesk_Project *project = vesk_client_get_project(client);
    uint32_t previous = 0;
    for (const Vesk_Import_Git_Commit &commit : import->commits) {
        auto found = import->commit_hash_to_cl_id.find(commit.hash);
        if (found == import->commit_hash_to_cl_id.end() || found->second == previous) continue;
        previous = found->second;
        f.changelists.push_back({found->second, commit.hash});
        // The author's user: the one the importer made of the author's name, whichever of its
        // e-mails the commit carries.
        const Vesk_Changelist_Entry *entry = project ? vesk_project_get_cl_entry(project, found->second) : nullptr;
        const Vesk_User *owner = entry ? vesk_user_db_get(client->user_db, entry->owner_id) : nullptr;
        auto email = import->emails.find(commit.email_lowercase);
        auto index = email == import->emails.end() ? import->usernames.end() : import->usernames.find(email->second);
        std::string author = index == import->usernames.end() ? commit.email_lowercase : import->users[(size_t)index->second].username;
        if (!owner || owner->data.username != author)
            f.other_owner.push_back(commit.hash + " by " + author + " <" + commit.email_lowercase + "> committed by " +
                                    (owner ? owner->data.username + " <" + owner->data.email + ">" : std::string("nobody")));
    }

    std::string log = vesk_test::read_file(client->workspace->path + ".vesk/logs/log.txt");
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.substr(start, end - start);
        if (line.find("made no changelist") != std::string::npos) f.made_none.push_back(line);
        if (line.find("Assert Failed") != std::string::npos) f.assert_lines.push_back(line);
    }
    return f;
}

void print_list(const char *title, const std::vector<std::string> &lines) {
    printf("  %s: %zu\n", title, lines.size());
    for (const std::string &line : lines) printf("    %s\n", line.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "Usage: %s <repository folder or bundle> [branch (default master)]\n", argv[0]);
        return 2;
    }
    const std::string repository = fs::absolute(argv[1]).string();
    const std::string branch = argc > 2 ? argv[2] : "master";
    signal(SIGPIPE, SIG_IGN);
    vesk_test::report_client_failure = [](std::string_view what) { fail(std::string(what)); };

    // Alice's workspace holds the repository, as the README says: its ".git" moved into a
    // workspace made beforehand, the branch checked out.
    Bench_Server alice;
    alice.start("alice");
    alice.init_workspace();
    std::string clone = alice.scratch / "clone";
    shell_or_fail("git clone -q --no-checkout " + shell_word(repository) + " " + shell_word(clone));
    fs::rename(clone + "/.git", alice.workspace + ".git");
    shell_or_fail("printf '.vesk/\\n.vesk_ignore\\n' >> " + shell_word(alice.workspace + ".git/info/exclude"));
    std::string git = "git -C " + shell_word(alice.workspace) + " ";
    shell_or_fail(git + "checkout -q -f -B " + shell_word(branch) + " " + shell_word("origin/" + branch) + " 2>/dev/null || " + git +
                  "checkout -q -f " + shell_word(branch));

    Facts facts;
    {
        if (getenv("VESK_BENCH_LOG")) vesk_log_set_verbosity(true);
        Session session;
        session.open(alice.home, alice.workspace);
        session.read_branch(branch);
        vesk_bench_git::Import_Run run = session.run_import(false);
        facts = facts_of(session, run.seconds);
    }

    // Bob's workspace, without rules of its own, gets each changelist in turn.
    const std::string bob_email = "second@example.com", bob_password = "second-password-1\n";
    vesk_test::run_bench_cli(alice.home, alice.workspace, {"user-add", "-email", bob_email});
    std::string bob_home = alice.scratch / "bob-home", bob_ws = alice.scratch / "bob-ws";
    fs::create_directories(bob_home);
    fs::create_directories(bob_ws);
    vesk_test::run_bench_cli(bob_home, bob_ws, {"init", "-email", bob_email, "-host", "127.0.0.1:" + alice.port},
                             {{"Password (min 8 characters):", bob_password, {}}, {"Confirm Password:", bob_password, {}}});
    fs::remove(bob_ws + "/.vesk_ignore");
    int64_t files_compared = 0;
    std::vector<std::string> not_got, differing;
    std::string archive = alice.scratch / "archive";
    double get_seconds = 0;
    for (const auto &[cl_id, hash] : facts.changelists) {
        vesk_test::Cli_Run_Options options;
        options.home = bob_home;
        options.cwd = bob_ws;
        options.seconds = 3600;
        double t0 = vesk_bench::now_seconds();
        vesk_test::Cli_Run_Result r = vesk_test::run_cli({"get", "-cl", std::to_string(cl_id)}, options);
        get_seconds += vesk_bench::now_seconds() - t0;
        if (r.status != 0) {
            std::string tail = r.out.size() > 600 ? r.out.substr(r.out.size() - 600) : r.out;
            not_got.push_back("changelist " + std::to_string(cl_id) + " (" + hash + "): " + tail);
            continue;
        }
        fs::remove_all(archive);
        fs::create_directories(archive);
        shell_or_fail(git + "archive --format=tar " + shell_word(hash) + " | tar -x -C " + shell_word(archive));
        Files expected = files_below(archive);
        for (const std::string &path : facts.left_out) expected.erase(path);
        Files got = files_below(bob_ws);
        files_compared += (int64_t)expected.size();
        if (got == expected) continue;
        std::string what;
        int named = 0;
        for (const auto &[path, bytes] : expected)
            if (named < 5 && (!got.count(path) || got[path] != bytes)) what += (named++ ? ", " : "") + path + (got.count(path) ? " differs" : " missing");
        for (const auto &[path, bytes] : got)
            if (named < 5 && !expected.count(path)) what += (named++ ? ", " : "") + path + " extra";
        differing.push_back("changelist " + std::to_string(cl_id) + " (" + hash + "): " + what);
    }
    alice.stop();

    printf("git import of %s, branch %s\n", repository.c_str(), branch.c_str());
    printf("  import: %s%s%s in %.1f s (%.2f s a commit)\n", facts.succeeded ? "succeeded" : "FAILED",
           facts.failure.empty() ? "" : ": ", facts.failure.c_str(), facts.seconds,
           facts.commits > 0 ? facts.seconds / (double)facts.commits : 0.0);
    printf("  commits: %lld; changelists made: %lld; commits that made none: %lld (%lld changed nothing an import keeps, "
           "%lld only files that are left out)\n",
           (long long)facts.commits, (long long)facts.with_changelist, (long long)(facts.without_change + facts.only_left_out),
           (long long)facts.without_change, (long long)facts.only_left_out);
    print_list("commits that made no changelist", facts.made_none);
    printf("  tags: %lld to add, %lld placed, %lld without a changelist, %lld refused\n", (long long)facts.tags,
           (long long)facts.tags_placed, (long long)facts.tags_without_changelist, (long long)facts.tags_refused);
    printf("  authors: %lld to create, %lld created\n", (long long)facts.users, (long long)facts.users_created);
    print_list("authors refused by the server", facts.users_refused);
    print_list("changelists committed under another user than their author's", facts.other_owner);
    print_list("assertions that failed", facts.assert_lines);
    printf("  summary:\n");
    for (const std::string &line : facts.summary) printf("    %s\n", line.c_str());
    printf("  gets: %zu changelists in %.1f s, %lld files compared with git archive\n", facts.changelists.size(),
           get_seconds, (long long)files_compared);
    print_list("changelists that could not be got", not_got);
    print_list("changelists that differ from their commit", differing);
    bool all_good = facts.succeeded && not_got.empty() && differing.empty();
    printf("  %s\n", all_good ? "every changelist equals its commit" : "NOT every changelist equals its commit");
    return all_good ? 0 : 1;
}
