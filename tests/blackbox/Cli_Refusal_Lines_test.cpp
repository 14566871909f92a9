// Refusals on the command line, black-box: the real `vesk` against a real `vesk server` on a
// loopback port, as a small team meets them in a day's work. Each refusal is one line that says
// what was refused, what happened and what to do, with its code in brackets where it has one; no
// usage text follows a command that was used right; the run ends with status 1.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace {

using namespace cli_test;

// The progress lines that any run prints around its work.
bool is_progress_line(const std::string &line) {
    // A line is matched by its start only, so whatever follows, such as a host or a count, is
    // ignored. The reverse also holds: a refusal that began with one of these words would be
    // dropped from the result and its case would fail with an empty list.
    for (const char *start : {"Connecting ", "Connected", "Reconciled Changes", "Finished syncing", "Disconnected",
                              "Pinned the certificate of server ", "Workspace created on ",
                              "Workspace already existed on "})
        if (line.starts_with(start)) return true;
    return false;
}

// The lines of a run's output that are not progress lines.
std::vector<std::string> said_lines(const std::string &out) {
    // Blank lines are dropped too, so spacing around a refusal does not count. A refusal broken
    // over two lines gives two entries, and usage text adds its own, so either one fails the
    // comparison with a single expected line.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !is_progress_line(line)) lines.push_back(line);
    return lines;
}

// One row of the table: a command, who runs it, and the exact text expected. Rows share one server
// and the users' workspaces, so what one row leaves behind is the starting state of the next.
struct Refusal_Case {
    const char *what;                   // the refusal, for the failure message
    std::function<void()> before;       // work of the team that leads to it (may be empty)
    // Points at the fixture's own user and is not a copy, so the row runs in the workspace that
    // user has when its turn comes.
    const Cli_User *user;
    std::vector<std::string> args;
    std::string line;                   // the one line the run says
};

class Cli_Refusal_Lines_Test : public Cli_Server_Fixture {
  protected:
    // The name of the server's first project, which the server chooses itself.
    std::string first_project_name() {
        // The expected refusals quote this name, so it is read from the server's own list instead
        // of being written into the test.
        const std::string out = ok(alice, {"project-list"});
        const std::string mark = "Id: 1 | Name: ";
        size_t start = out.find(mark);
        // An empty name means the list had no such entry; the test stops on it before building any
        // expected text.
        if (start == std::string::npos) return "";
        start += mark.size();
        // The name runs from the end of the mark to the next separator: with the mark at position
        // 0 it starts at 14. If no separator follows, the length becomes huge and substr stops at
        // the end of the output.
        return out.substr(start, out.find(" | ", start) - start);
    }
};

}  // namespace

// Runs all refusals in sequence against one server. The order of the rows matters: those whose
// text says "from 1 to 1" need changelist 1 to be the newest, so they stand before the row in
// which Alice commits again.
TEST_F(Cli_Refusal_Lines_Test, EachRefusalIsOneLineSayingWhatToDoWithItsCode) {
    start_server();
    init(alice);
    write_file(alice.workspace + "/a.txt", "a, first\n");
    ok(alice, {"commit", "-ws_cl", "0", "-message", "First"});
    ok(alice, {"user-add", "-email", bob.email});
    init(bob);
    // Puts Bob on changelist 1 with the first a.txt, the version his later edit starts from.
    ok(bob, {"get", "-cl", "latest"});
    const std::string project = first_project_name();
    ASSERT_FALSE(project.empty());
    // Carol's workspace names a port where no server listens.
    const std::string nowhere = "127.0.0.1:" + free_port();
    // Shared by the three rows for Carol. She has no earlier init, so her "changes" and "get" rows
    // rely on the failed init before them having left a workspace that names this address.
    const std::string unreachable = "Failed to connect to " + nowhere +
                                    ". Check that the server is running and that the workspace names its host and port "
                                    "(vesk init -email <e-mail> -host <host:port> sets them), then run the command "
                                    "again. [COULDNT_CONNECT_TO_SERVER]";

    // The texts are put together here, before any row runs, while the lambdas capture by reference
    // and act only when the loop reaches them.
    const Refusal_Case cases[] = {
        {"a changelist nobody has", {}, &alice, {"get", "-cl", "999"},
         "Cannot get cl 999 since we don't have information about it (latest known cl 1). Get a changelist from 1 to 1, "
         "or the latest one (vesk get -cl latest). [CHANGELIST_UNKNOWN_ID]"},
        {"a branch nobody has", {}, &alice, {"switch-branch", "-project", "1", "-branch", "nosuch"},
         "No branch with name nosuch in project " + project + ". Check the branch with vesk branch-list -project " +
             project + ". [BRANCH_UNKNOWN_NAME]"},
        {"the branches of a project nobody has", {}, &alice, {"branch-list", "-project", "nosuch"},
         "No project with name nosuch. Check the project with vesk project-list. [PROJECT_UNKNOWN_NAME]"},
        {"a tag on a project nobody has", {}, &alice, {"tag-add", "-name", "v1", "-cl", "1", "-project", "nosuch"},
         "Cannot add tag 'v1', the project 'nosuch' does not exist. Check the project with vesk project-list. "
         "[PROJECT_UNKNOWN_NAME]"},
        {"a print of a changelist nobody has", {}, &alice, {"print", "-cl", "999"},
         "Cannot print 999, it is not a valid changelist id nor tag name. Give a changelist from 1 to 1, latest, or the "
         "name of a tag (vesk tag-list lists them). [CHANGELIST_UNKNOWN_ID]"},
        {"a revert of a workspace changelist nobody has", {}, &alice, {"revert", "-ws_cl", "5"},
         "Workspace changelist with id 5 doesn't exist, ignoring revert. Give the id of one of the workspace's "
         "changelists (vesk changes lists them), or all."},
        {"a tag on a changelist nobody has", {}, &alice, {"tag-add", "-name", "v1", "-cl", "999"},
         "Cannot add tag 'v1', changelist 999 does not exist. Give a committed changelist (vesk cl-list lists them). "
         "[CHANGELIST_UNKNOWN_ID]"},
        {"a commit of a workspace without changes", {}, &alice, {"commit", "-ws_cl", "0", "-message", "nothing"},
         "Nothing to commit: the workspace has no changes. Add, edit or delete files first; vesk changes lists the "
         "changes it finds."},
        {"a user added by a normal user", {}, &bob, {"user-add", "-email", carol.email},
         "You need to be at least MANAGER to be able to add users. Ask a manager or an administrator of the server to "
         "do it. [INSUFICIENT_PERMISSIONS_MANAGER]"},
        {"a commit of a file that has a newer version",
         [&] {
             // Bob and Alice both edit the a.txt of changelist 1, but only Alice's edit is
             // committed here. That makes changelist 2, so Bob's commit is then based on an old
             // version.
             write_file(bob.workspace + "/a.txt", "a, Bob's\n");
             write_file(alice.workspace + "/a.txt", "a, Alice's\n");
             ok(alice, {"commit", "-ws_cl", "0", "-message", "Alice's"});
         },
         &bob, {"commit", "-ws_cl", "0", "-message", "Bob's"},
         "Cannot commit workspace changelist 1: a.txt has a newer version on the branch, and the workspace needs to "
         "update to the latest changelist before it can commit. Get the latest changelist (vesk get -cl latest), "
         "resolve any conflict it reports, then commit again. [COMMIT_NEEDS_TO_GET_LATEST]"},
        {"a commit of a file in conflict",
         [&] {
             // Bob's refused edit of a.txt is still in his workspace, so getting Alice's version
             // of the same file puts it in conflict.
             ok(bob, {"get", "-cl", "latest"});
             // A second, harmless change in the same commit, so that the refusal has another file
             // to name as undone by the revert.
             write_file(bob.workspace + "/new.txt", "Bob's new file\n");
         },
         &bob, {"commit", "-ws_cl", "0", "-message", "Bob's"},
         "Cannot Shelve, a.txt has conflicts that need to be resolved. Either run vesk revert -ws_cl 1, which keeps "
         "copies of your own work under .vesk/reverted/, takes the incoming version of it and of every file in conflict "
         "in that changelist, and also undoes new.txt (new: deleted); or settle only this file in the windowed client: "
         "Resolve Conflicts on it, or move it to a changelist of its own there first."},
        {"a login after a password reset, without a terminal",
         [&] { ok(alice, {"user-reset-password", bob.email}); }, &bob, {"changes"},
         "Logging in failed: the server " + host() + " asks " + bob.email +
             " for a new password (it was reset, or this is the first login), and this run has no terminal to type it "
             "in with its echo off. Run the command again in a terminal and choose the new password there; later runs "
             "ask for none. [NO_AUTH_TOKEN]"},
        {"an init on a server that does not answer", {}, &carol, {"init", "-email", carol.email, "-host", nowhere},
         unreachable},
        {"a list on a server that does not answer", {}, &carol, {"changes"}, unreachable},
        {"a get on a server that does not answer", {}, &carol, {"get", "-cl", "latest"}, unreachable},
    };
    // The checks in the loop do not stop the test, so one wrong text still lets the later rows run
    // and report.
    for (const Refusal_Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty std::function throws when called, and most rows have no preparation.
        if (c.before) c.before();
        Cli_Run_Result r = run(*c.user, c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        // Comparing the whole list checks the wording and the count together: a missing line, an
        // extra one or a changed character fails.
        EXPECT_EQ(said_lines(r.out), std::vector<std::string>{c.line}) << r.out;
    }
}
