// Change intake and the reconcile it drives, with the real watcher on scratch folders: which
// reports become requests, how requests raise the type, the delay and its 2 s cap (injected
// clock), queued paths folded at the start, files and folders created, written, deleted and
// renamed, lost events (queue overflow), links, FIFOs, removals during a reconcile, the periodic
// full reconcile under the watch limit, automatic locks and the ignore file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Reconcile_Test_Helpers.h"
#include "workspace/Vesk_Path_Rules.h"

namespace {

using namespace reconcile_test;
using Type = Vesk_Reconcile_Type;
using E = File_Change_Event;

// Replaces the whole list, so rules set by an earlier call do not add up. It fills ignore_entries
// and lock_entries alike, directly in the database, so a test can have rules without writing a
// rule file that the watcher would report.
void set_rules(std::vector<Vesk_Path_Match_Entry> &entries, std::string_view text) {
    entries.clear();
    vesk_path_match_entries_parse(text, entries);
}

// ---- Requests -----------------------------------------------------------------------------------

TEST(Reconcile_Intake, WhichReportedPathsBecomeRequests) {
    struct Case {
        // The type is what the path would ask for by itself. NONE with queued false means that the
        // report is dropped and leaves the request as it was.
        std::string full_path;  // "~/" stands for the workspace folder
        bool queued;
        Type type;
        bool reload_locks;
    };
    std::vector<Case> cases = {
        {"~/art/a.png", true, Type::PATHS, false},
        {"~/.vesk/ws_files.db", false, Type::NONE, false},
        {"~/.vesk_server/log.txt", false, Type::NONE, false},
        {"~/plugin/.vesk/x", false, Type::NONE, false},  // the workspace's own folders at any depth
        {"~/build.tmp", false, Type::NONE, false},         // ignored
        {"~/.vesk_locks", true, Type::PATHS, true},
        {"~/.vesk_ignore", false, Type::FULL_RELOAD_IGNORE, false},
        {"~/", false, Type::FULL, false},
        {"~", false, Type::FULL, false},  // the folder as the watcher names it
        {"/elsewhere/a.png", false, Type::NONE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.full_path);
        // A new session for each case, since requests pile up in the client and a type never falls
        // back by itself: the ignore file's case would otherwise raise the type for the cases
        // after it.
        Reconcile_Session s;
        s.watch();
        set_rules(s.db().ignore_entries, "*.tmp\n");
        std::string full = c.full_path;
        // Only the leading "~" is replaced: "~/art/a.png" becomes the root plus "/art/a.png", "~"
        // the root with no slash after it, and "/elsewhere/a.png" stays as it is, outside the
        // workspace.
        if (full.starts_with("~")) full = s.root + full.substr(1);
        // An ordinary path goes in first, so the queue holds one entry before the case runs. That
        // makes both outcomes visible: a dropped report leaves the one entry, a full request
        // empties the queue.
        vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "other.txt", E::MODIFIED});
        size_t before = s.client->reconcile_request.paths.size();
        vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{full, E::MODIFIED});
        const Vesk_Client_Reconcile_Request &r = s.client->reconcile_request;
        // Growth is what counts, not the size: a queued path takes the list from 1 to 2, an
        // ignored one leaves 1, and the workspace folder brings it down to 0.
        EXPECT_EQ(r.paths.size() > before, c.queued);
        // The type is PATHS already because of other.txt, so a case that asks for NONE still ends
        // at PATHS. The comparison relies on the enumerators being in rising order, NONE below
        // PATHS below FULL.
        EXPECT_EQ(r.type, std::max(c.type, Type::PATHS));
        EXPECT_EQ(r.reload_locks, c.reload_locks);
        // The workspace folder itself drops what was queued: the full reconcile covers it.
        if (c.type == Type::FULL) {
            EXPECT_TRUE(r.paths.empty());
        }
    }
}

TEST(Reconcile_Intake, FullRequestCoversPathsAndTypesOnlyRise) {
    Reconcile_Session s;
    s.watch();
    Vesk_Ignore_Cache cache;
    vesk_client_request_reconcile(s.client, Type::FULL, true, &cache);
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "a.txt", E::ADDED});
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / ".vesk_locks", E::MODIFIED});
    // A reference, not a copy: the checks further down see what the later requests did to the same
    // object.
    const Vesk_Client_Reconcile_Request &r = s.client->reconcile_request;
    EXPECT_TRUE(r.paths.empty());
    // The lock file was reported while a full reconcile was pending, and was dropped like any
    // other path. Had it come with less than FULL pending, reload_locks would be set, as the table
    // in the test above shows.
    EXPECT_FALSE(r.reload_locks);
    EXPECT_EQ(r.type, Type::FULL);
    EXPECT_TRUE(r.revert_local_changes);
    // The weaker type does not lower FULL, but the other two arguments are not merged: the revert
    // flag and the ignore cache are taken from the latest call, here false and null.
    vesk_client_request_reconcile(s.client, Type::PATHS, false, nullptr);
    EXPECT_EQ(r.type, Type::FULL);
    EXPECT_FALSE(r.revert_local_changes);
    EXPECT_EQ(r.ignore_cache, nullptr);
    // The ignore file still asks for its reload.
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / ".vesk_ignore", E::MODIFIED});
    EXPECT_EQ(r.type, Type::FULL_RELOAD_IGNORE);
}

// A request of type PATHS names no path: with nothing pending it puts nothing off, since the queue
// of requests waits while a reconcile is pending; paths queued after it keep their delay.
TEST(Reconcile_Intake, APathsRequestWithNothingPendingIsDueAtOnce) {
    Reconcile_Session s;
    s.watch();
    vesk_client_request_reconcile(s.client, Type::PATHS, false, nullptr);
    EXPECT_EQ(s.client->reconcile_request.type, Type::PATHS);
    // Due at once means that the time is not after the present one. The path queued next must then
    // move it into the future, even though the type is PATHS both before and after.
    EXPECT_LE(s.client->time_can_reconcile, vesk_app_clock_now());
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "a.txt", E::ADDED});
    EXPECT_GT(s.client->time_can_reconcile, vesk_app_clock_now());
    // Once paths are pending, another such request puts them off as any request does.
    double due = s.client->time_can_reconcile;
    vesk_client_request_reconcile(s.client, Type::PATHS, false, nullptr);
    EXPECT_GE(s.client->time_can_reconcile, due);
}

TEST(Reconcile_Intake, WithoutWatcherNothingIsRequested) {
    Reconcile_Session s;
    // Both forms of the request, by path and by type, must leave no trace while the client has no
    // watcher. Tests that look at what a request stored therefore call s.watch() first or set the
    // watcher themselves.
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "a.txt", E::ADDED});
    vesk_client_request_reconcile(s.client, Type::FULL, false, nullptr);
    EXPECT_EQ(s.client->reconcile_request.type, Type::NONE);
    EXPECT_TRUE(s.client->reconcile_request.paths.empty());
}

TEST(Reconcile_Intake, WriterTouchingAFileEvery200MsCannotPutTheReconcileOffPastTwoSeconds) {
    Reconcile_Session s;
    s.watch();
    write_file(s / "busy.log", "");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "busy.log", E::ADDED); }));
    // The creation is reconciled before the loop, so its report does not count as the first of the
    // pending ones. The 2 s must run from the first write inside the loop.
    s.full();
    double first = -1;
    bool started = false;
    for (int i = 0; i < 30 && !started; i++) {
        // Reports are appended as they come, even for a path that is queued already, so a longer
        // list is the sign that this write has been taken in. Folding waits until the reconcile
        // starts.
        size_t before = s.client->reconcile_request.paths.size();
        write_file(s / "busy.log", "line " + std::to_string(i));
        ASSERT_TRUE(s.poll_until([&] { return s.client->reconcile_request.paths.size() > before; }));
        if (first < 0) first = s.clock.now;
        // Each report moves the due time to 0.3 s after itself, but not past 2 s after the first.
        // The write at 1.6 s gives 1.9; the one at 1.8 s would give 2.1 and is held at 2.0.
        double expected = std::min(s.clock.now + 0.3, first + 2.0);
        EXPECT_DOUBLE_EQ(s.client->time_can_reconcile, expected) << i;
        s.clock.now += 0.2;
        // The update loop starts a reconcile once its time has passed.
        if (s.clock.now > s.client->time_can_reconcile) {
            s.run();
            started = true;
        }
    }
    ASSERT_TRUE(started);
    // The clock moves in steps of 0.2 s and a start needs it to be past the due time. With 2.0 s
    // as the latest due time, the step that passes it ends at 2.2 s at most; the tiny extra
    // absorbs rounding.
    EXPECT_LE(s.clock.now - first, 2.0 + 0.2 + 1e-9);
    EXPECT_EQ(s.status("busy.log"), Status::ADD);
}

TEST(Reconcile_Intake, QueuedPathsAreFoldedWhenTheReconcileStarts) {
    Reconcile_Session s;
    s.watch();
    std::filesystem::create_directories(s / "a/b");
    write_file(s / "a/b/c.txt", "c");
    write_file(s / "x.txt", "x");
    s.full();
    auto queue = [&](const std::string &relative, E events) {
        vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / relative, events});
    };
    queue("a/b/c.txt", E::MODIFIED);
    queue("A/", E::ADDED);
    queue("a/", E::MOVED | E::MOVED_TO);
    queue("x.txt", E::MODIFIED);
    queue("x.txt", E::ATTRIBUTES_CHANGED);
    // Five entries become two. "A/" and "a/" are one folder when case is ignored: the first
    // spelling stays and the events are joined. "a/b/c.txt" lies inside it and goes away without
    // adding its MODIFIED, since the folder is walked anyway. The two entries for x.txt are joined
    // as well.
    vesk_client_reconcile(s.client);
    const std::vector<Vesk_Reconcile_Path> &paths = s.client->reconcile_in_progress.reconcile_paths;
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].full_path, s / "A/");
    EXPECT_EQ(paths[0].events, E::ADDED | E::MOVED | E::MOVED_TO);
    EXPECT_EQ(paths[1].full_path, s / "x.txt");
    EXPECT_EQ(paths[1].events, E::MODIFIED | E::ATTRIBUTES_CHANGED);
    // Starting moves the paths over to reconcile_in_progress and leaves the request empty, so
    // reports that arrive during the run gather for the next one.
    EXPECT_TRUE(s.client->reconcile_request.paths.empty());
    vesk_client_reconcile_cancel(s.client);
    EXPECT_EQ(s.client->state, Vesk_Client_State::IDLE);
}

// ---- The watcher through the intake -------------------------------------------------------------

TEST(Reconcile_Watcher, CreateModifyDeleteRenameAndANewFolderWithItsFile) {
    Reconcile_Session s;
    s.commit("tracked.txt", "tracked");
    s.commit("doomed.txt", "doomed");
    s.watch();
    // Brings the tree in line with the disk first. From here on a change reaches it through the
    // paths the watcher queued, because s.run() carries out what was requested.
    s.full();

    write_file(s / "new.txt", "new");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "new.txt", E::ADDED); }));
    s.run();
    EXPECT_EQ(s.status("new.txt"), Status::ADD);

    write_file(s / "tracked.txt", "tracked and edited");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "tracked.txt", E::MODIFIED); }));
    s.run();
    EXPECT_EQ(s.status("tracked.txt"), Status::MOD);

    std::filesystem::remove(s / "doomed.txt");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "doomed.txt", E::REMOVED); }));
    s.run();
    EXPECT_EQ(s.status("doomed.txt"), Status::DEL);

    std::filesystem::rename(s / "new.txt", s / "renamed.txt");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "renamed.txt", E::MOVED_TO); }));
    // A rename arrives as two reports, the old name before the new one. Having waited for
    // MOVED_TO, the test can expect MOVED_FROM without waiting again.
    EXPECT_TRUE(s.queued(s / "new.txt", E::MOVED_FROM));
    s.run();
    // The old name leaves no node because it was never committed. A committed file that goes away,
    // such as doomed.txt above, stays in the tree as deleted.
    EXPECT_EQ(s.node("new.txt"), nullptr);
    EXPECT_EQ(s.status("renamed.txt"), Status::ADD);

    // The file may be made before the folder is watched: the folder is walked whole.
    std::filesystem::create_directory(s / "fresh");
    write_file(s / "fresh/inner.txt", "inner");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "fresh/", E::ADDED); }));
    s.run();
    EXPECT_EQ(s.status("fresh/"), Status::ADD);
    EXPECT_EQ(s.status("fresh/inner.txt"), Status::ADD);
    // And it is watched now.
    write_file(s / "fresh/later.txt", "later");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "fresh/later.txt", E::ADDED); }));
    s.run();
    EXPECT_EQ(s.status("fresh/later.txt"), Status::ADD);
    // Children come folders first, then files by name, and deleted nodes after those on disk:
    // doomed.txt is last although its name sorts before renamed.txt.
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[+] fresh/", "[+] fresh/inner.txt", "[+] fresh/later.txt",
                                                  "[+] renamed.txt", "[*] tracked.txt", "[-] doomed.txt"}));
}

TEST(Reconcile_Watcher, EventsOfOnePathAreFoldedIntoOneReconcile) {
    Reconcile_Session s;
    s.commit("f.txt", "f");
    s.watch();
    s.full();
    for (int i = 0; i < 5; i++) {
        size_t before = s.client->reconcile_request.paths.size();
        write_file(s / "f.txt", "version " + std::to_string(i));
        // Waiting for each write to be read keeps the kernel from merging equal events that are
        // still unread. The queue thus holds at least five entries for f.txt, and folding them is
        // left to the start of the reconcile.
        ASSERT_TRUE(s.poll_until([&] { return s.client->reconcile_request.paths.size() > before; }));
    }
    vesk_client_reconcile(s.client);
    ASSERT_EQ(s.client->reconcile_in_progress.reconcile_paths.size(), 1u);
    EXPECT_TRUE(file_change_has(s.client->reconcile_in_progress.reconcile_paths[0].events, E::MODIFIED));
    while (s.client->state == Vesk_Client_State::RECONCILING) vesk_client_handle_reconcile(s.client);
    EXPECT_EQ(s.status("f.txt"), Status::MOD);
}

TEST(Reconcile_Watcher, LostEventsAskForAFullReconcileThatFindsEverything) {
    Reconcile_Session s;
    s.watch();
    s.full();
    std::string max_text;
    // The limit is a setting of the running kernel, so the number of writes is derived from it.
    // Writing 16 more than it holds, with nothing reading in between, is sure to overflow the
    // queue.
    ASSERT_TRUE(vesk_file_read_all("/proc/sys/fs/inotify/max_queued_events", max_text));
    int64_t max_queued = std::atoll(max_text.c_str());
    ASSERT_GT(max_queued, 0);
    int a = ::open((s / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int b = ::open((s / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Alternating writes: consecutive events differ, so the kernel merges none.
    for (int64_t i = 0; i < max_queued + 16; i++) ASSERT_EQ(::write(i % 2 ? b : a, "x", 1), 1);
    ::close(a);
    ::close(b);
    // Made once the queue is full, so the reports of these folders are lost too, and none of them
    // was ever watched. Finding the file shows that the full reconcile walks the disk and does not
    // lean on reports.
    std::filesystem::create_directories(s / "made/while/lost");
    write_file(s / "made/while/lost/file.txt", "x");

    Log_Capture log;
    ASSERT_TRUE(s.poll_until([&] { return s.client->reconcile_request.type == Type::FULL; }, 60));
    EXPECT_TRUE(log.has(Vesk_Log_Level::INFO,
                        "OS notified that there were too many changes in file system which caused it to discard "
                        "events. Requesting a full reconcile..."));
    s.run();
    EXPECT_EQ(s.status("a"), Status::ADD);
    EXPECT_EQ(s.status("b"), Status::ADD);
    EXPECT_EQ(s.status("made/while/lost/file.txt"), Status::ADD);
}

TEST(Reconcile_Watcher, LinkToAFolderOutsideIsNeitherFollowedNorWatchedAndAFifoBlocksNothing) {
    alarm((unsigned)vesk_test::scaled_whole_seconds(60));  // should anything open the FIFO, the test ends here instead of hanging
    Reconcile_Session s;
    Scratch_Folder outside;
    std::filesystem::create_directory(outside.path + "sub");
    s.watch();
    s.full();
    // Drops the trailing slash, so that the search through the watched paths below also matches
    // the outside folder itself and not just what lies under it.
    std::string target = outside.path.substr(0, outside.path.size() - 1);
    ASSERT_EQ(symlink(target.c_str(), (s / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((s / "pipe").c_str(), 0600), 0);
    // The intake queues both like ordinary files, going by their paths. They are turned down
    // later, when the reconcile looks at what they are.
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "link", E::ADDED) && s.queued(s / "pipe", E::ADDED); }));
    Log_Capture log;
    s.run();
    EXPECT_EQ(s.node("link"), nullptr);
    EXPECT_EQ(s.node("link/"), nullptr);
    EXPECT_EQ(s.node("pipe"), nullptr);
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 2);

    write_file(outside.path + "sub/secret.txt", "outside");
    // Written after the outside file, so its report would come second if the outside folder were
    // watched. Once it has arrived, a queue with nothing else in it proves the absence without
    // waiting for a timeout.
    write_file(s / "sentinel.txt", "s");
    ASSERT_TRUE(s.poll_until([&] { return s.queued(s / "sentinel.txt", E::ADDED); }));
    for (const Vesk_Reconcile_Path &p : s.client->reconcile_request.paths)
        EXPECT_EQ(p.full_path, s / "sentinel.txt");
    for (const auto &[wd, watch] : s.client->root_file_watcher->watch_paths)
        EXPECT_EQ(watch.path.find(target), std::string::npos) << watch.path;
    s.full();
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[+] sentinel.txt"}));
    EXPECT_EQ(log.count(Vesk_Log_Level::WARN), 2) << "each is reported once";
    // Calls off the alarm, which belongs to the process and would otherwise end a later test.
    alarm(0);
}

// ---- Removals while a reconcile runs ------------------------------------------------------------

TEST(Reconcile_Restart, RemovalDuringAFullReconcileRestartsItButNotForEver) {
    Reconcile_Session s;
    s.watch();
    write_file(s / "a.txt", "a");
    s.full();
    for (int64_t restart = 0; restart < VESK_RECONCILE_MAX_RESTARTS; restart++) {
        SCOPED_TRACE(restart);
        s.request(Type::FULL);
        vesk_client_reconcile(s.client);
        ASSERT_EQ(s.client->state, Vesk_Client_State::RECONCILING);
        // The removal arrives between the start and the first step. That step gives up the run,
        // goes back to IDLE and asks for FULL again; the path is not queued, as the full reconcile
        // covers it.
        vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "a.txt", E::REMOVED});
        vesk_client_handle_reconcile(s.client);
        EXPECT_EQ(s.client->state, Vesk_Client_State::IDLE);
        EXPECT_EQ(s.client->reconcile_request.type, Type::FULL);
        EXPECT_TRUE(s.client->reconcile_request.paths.empty());
    }
    // A program that keeps deleting files does not keep the tree from being reconciled.
    vesk_client_reconcile(s.client);
    // The limit on restarts in a row is used up, so this removal no longer stops the run. It is
    // kept as a path instead, and finishing the run sets the counter back to 0.
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "a.txt", E::REMOVED});
    s.run();
    EXPECT_EQ(s.client->reconcile_in_progress.num_restarts_in_a_row, 0);
    EXPECT_EQ(s.client->reconcile_request.paths.size(), 1u) << "the removal waits for the next reconcile";
}

TEST(Reconcile_Restart, RemovalOutsideTheFoldersOfAPathsReconcileDoesNotRestartIt) {
    Reconcile_Session s;
    s.watch();
    write_file(s / "dir/a.txt", "a");
    write_file(s / "other.txt", "o");
    s.full();
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "dir/", E::ADDED});
    vesk_client_reconcile(s.client);
    // The running reconcile covers only "dir/", so this removal cannot spoil what it has read. It
    // must still be running after the next step, or the second removal would have nothing to
    // restart.
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "other.txt", E::REMOVED});
    vesk_client_handle_reconcile(s.client);
    EXPECT_EQ(s.client->reconcile_in_progress.num_restarts_in_a_row, 0);
    vesk_client_request_reconcile(s.client, Vesk_Reconcile_Path{s / "DIR/a.txt", E::REMOVED});
    vesk_client_handle_reconcile(s.client);
    EXPECT_EQ(s.client->reconcile_in_progress.num_restarts_in_a_row, 1) << "inside the folder, in another case";
}

TEST(Reconcile_Restart, FileThatVanishesBeforeItIsHashedBecomesADeletion) {
    Reconcile_Session s;
    s.commit("tracked.txt", "t");
    write_file(s / "untracked.txt", "u");
    s.full();
    // The new size makes the cached hash unusable, so the file is sure to be waiting for its
    // checksum when it is removed below.
    write_file(s / "tracked.txt", "changed");
    s.request(Type::FULL);
    vesk_client_reconcile(s.client);
    vesk_client_handle_reconcile(s.client);  // the rebuild
    ASSERT_EQ(s.client->reconcile_in_progress.state, Vesk_Client_Reconcile_State::COMPUTING_CHECKSUMS);
    // No watcher runs in this test, so no removal is reported and no restart can help: the hashing
    // step itself has to cope with the missing files. The committed one becomes a deletion, the
    // other vanishes from the tree.
    std::filesystem::remove(s / "tracked.txt");
    std::filesystem::remove(s / "untracked.txt");
    s.run();
    EXPECT_EQ(s.tree(), (std::vector<std::string>{"[-] tracked.txt"}));
    EXPECT_EQ(s.client->reconcile_request.type, Type::NONE);
}

// ---- The watch limit ----------------------------------------------------------------------------

int add_watch_failing_for_unwatched(int fd, const char *path, uint32_t mask) {
    if (std::string(path).find("unwatched") != std::string::npos) {
        // ENOSPC is how inotify says that the user's limit of watches is reached. Other paths go
        // through to the real call, so the workspace folder itself is still watched.
        errno = ENOSPC;
        return -1;
    }
    return inotify_add_watch(fd, path, mask);
}

TEST(Reconcile_Watcher, WatchLimitFallsBackToPeriodicFullReconciles) {
    Reconcile_Session s;
    std::filesystem::create_directory(s / "unwatched");
    // Must be in place before add_directories, which sets the watches, and is taken back right
    // after it so that later tests get the real calls.
    file_watcher_set_system({add_watch_failing_for_unwatched, nullptr});
    Log_Capture log;
    auto *watcher = new File_Watcher<Vesk_Client>();
    s.client->root_file_watcher = watcher;
    ASSERT_TRUE(init(*watcher, vesk_process_file_change, s.client, E::ALL_EVENTS, 0.0f, true, false, 16384));
    std::string paths[] = {s.root};
    add_directories(*watcher, paths);
    file_watcher_set_system({});
    ASSERT_TRUE(watcher->watch_limit_reached);
    EXPECT_EQ(count_if(log.lines.begin(), log.lines.end(),
                       [](const repo_test::Log_Line &l) {
                           return l.level == Vesk_Log_Level::WARN && l.text.find("max_user_watches") != std::string::npos;
                       }),
              1);
    s.full();

    // A change where nothing watches is found by the next periodic reconcile.
    write_file(s / "unwatched/new.txt", "n");
    // Half a period after the full reconcile nothing is due. The next step of the clock makes it
    // one and a half periods, and then the request comes.
    s.clock.now += VESK_RECONCILE_PERIODIC_SECONDS / 2;
    vesk_client_request_periodic_reconcile(s.client);
    EXPECT_EQ(s.client->reconcile_request.type, Type::NONE);
    s.clock.now += VESK_RECONCILE_PERIODIC_SECONDS;
    vesk_client_request_periodic_reconcile(s.client);
    EXPECT_EQ(s.client->reconcile_request.type, Type::FULL);
    s.run();
    EXPECT_EQ(s.status("unwatched/new.txt"), Status::ADD);
    vesk_client_request_periodic_reconcile(s.client);
    EXPECT_EQ(s.client->reconcile_request.type, Type::NONE) << "the period starts again";
}

// ---- Locks and rule files -----------------------------------------------------------------------

TEST(Reconcile_Locks, ModifiedAndDeletedFilesCoveredByLockRulesAreQueuedForAutomaticLocks) {
    Reconcile_Session s;
    s.commit("art/hero.png", "png");
    s.commit("art/gone.png", "png");
    s.commit("art/held.png", "png");
    s.commit("notes.txt", "txt");
    s.watch();
    set_rules(s.db().lock_entries, "*.png\n");
    s.full();
    write_file(s / "art/hero.png", "new png");
    write_file(s / "art/held.png", "new png");
    write_file(s / "notes.txt", "new txt");
    std::filesystem::remove(s / "art/gone.png");
    // Marks the file as locked already, before the rebuild. It is changed and matches "*.png" just
    // like hero.png, so the lock is the one thing that keeps it off the list.
    s.node("art/held.png")->transient_data.lock_flags = LOCK_LOCAL | LOCK_OWNER;
    // The lock flags travel through the caches like the rest of a file's state.
    s.request(Type::FULL);
    vesk_client_reconcile(s.client);
    // Stops after the hashing and before the last step, which adds the deleted nodes. At this
    // point gone.png is not in the list yet and notes.txt matches no rule, which leaves hero.png
    // alone.
    while (s.client->reconcile_in_progress.state != Vesk_Client_Reconcile_State::RECONCILING)
        vesk_client_handle_reconcile(s.client);
    std::vector<std::string> before_deletions;
    for (const Vesk_Workspace_File *f : s.client->reconcile_in_progress.scan.ws_files_need_lock)
        before_deletions.emplace_back(f->relative_path);
    EXPECT_EQ(before_deletions, (std::vector<std::string>{"art/hero.png"}));
    Log_Capture log;
    vesk_client_handle_reconcile(s.client);
    EXPECT_EQ(s.status("art/gone.png"), Status::DEL);
    EXPECT_EQ(s.status("art/held.png"), Status::MOD);
    EXPECT_EQ(s.status("notes.txt"), Status::MOD);
}

TEST(Reconcile_Rules, SavingTheIgnoreFileCancelsTheRunningReconcileAndReloadsIt) {
    Reconcile_Session s;
    s.watch();
    write_file(s / "keep.txt", "k");
    write_file(s / "drop.log", "d");
    s.full();
    EXPECT_EQ(s.status("drop.log"), Status::ADD);
    s.request(Type::FULL);
    vesk_client_reconcile(s.client);
    ASSERT_EQ(s.client->state, Vesk_Client_State::RECONCILING);
    write_file(s / ".vesk_ignore", "*.log\n");
    ASSERT_TRUE(s.poll_until([&] { return s.client->reconcile_request.type == Type::FULL_RELOAD_IGNORE; }));
    // The cancel happens while the report is taken in, before any further step of the reconcile,
    // so the old rules are not applied to the rest of the tree.
    EXPECT_EQ(s.client->state, Vesk_Client_State::IDLE);
    s.run();
    EXPECT_EQ(s.node("drop.log"), nullptr);
    EXPECT_EQ(s.status("keep.txt"), Status::ADD);
}

}  // namespace
