// The recursive file watcher against a real scratch folder: files created, written, changed,
// renamed and deleted; folders made (with content at once), moved within and out of the tree,
// removed and made again; lost events after a queue overflow; links, FIFOs, the watch limit, the
// merge window and errors. Tests wait on the watcher's own descriptor with a deadline, never for a
// fixed time; "nothing reported" is shown by a later sentinel change that arrives alone, since the
// kernel queues events in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "File_Watcher_Hotfix.h"
#include "Store_Test_Helpers.h"
#include "Test_Time.h"
#include "base/Vesk_File_System.h"

namespace {

using store_test::write_file;
using Kinds = File_Change_Event;

constexpr Kinds ADDED = Kinds::ADDED, MODIFIED = Kinds::MODIFIED, MOVED = Kinds::MOVED, MOVED_FROM = Kinds::MOVED_FROM,
                MOVED_TO = Kinds::MOVED_TO, ATTRIBUTES_CHANGED = Kinds::ATTRIBUTES_CHANGED, REMOVED = Kinds::REMOVED,
                SCAN_CHILDREN = Kinds::SCAN_CHILDREN;

struct Recorder;
using Watcher = File_Watcher<Recorder>;

struct Handed_Out {
    std::string path;
    Kinds events;
};

// What the callback was given, in order.
struct Recorder {
    std::vector<Handed_Out> changes;
    std::function<void(Watcher *, File_Change *)> on_change;  // runs inside the callback
};

void record_change(Watcher *watcher, File_Change *change, Recorder *recorder) {
    recorder->changes.push_back({change->full_path, change->events});
    if (recorder->on_change) recorder->on_change(watcher, change);
}

bool is_watched(const Watcher &watcher, const std::string &path) {
    for (const auto &[wd, watch] : watcher.watch_paths)
        if (watch.path == path && watch.is_watched) return true;
    return false;
}

std::string text_of(Kinds kinds) {
    std::string s;
    vesk_print_arg(s, kinds);
    return s;
}

std::string read_proc_number(const char *path) {
    std::string text;
    vesk_file_read_all(path, text);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A watched scratch folder.
struct Watched_Folder {
    store_test::Scratch_Folder scratch;
    std::string root;  // without the trailing '/'
    Recorder recorder;
    Watcher watcher;
    int sentinels = 0;

    explicit Watched_Folder(bool add_now = true, float merge_window = 0.0f, bool verbose = false,
                            int32_t buffer_size = 16384) {
        root = scratch.path.substr(0, scratch.path.size() - 1);
        EXPECT_TRUE(init(watcher, record_change, &recorder, Kinds::ALL_EVENTS, merge_window, true, verbose, buffer_size));
        if (add_now) {
            EXPECT_TRUE(add());
        }
    }
    ~Watched_Folder() { deinit(watcher); }

    bool add() {
        std::string paths[] = {root};
        return add_directories(watcher, paths);
    }
    std::string operator/(const std::string &name) const { return root + "/" + name; }

    // Polls until `done` holds, waiting on the inotify descriptor between polls; false at the
    // deadline.
    bool wait_for(const std::function<bool()> &done, double seconds = 10) {
        auto deadline = vesk_test::deadline_after(seconds);
        for (;;) {
            process_changes(watcher);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p = {watcher.inotify_instance, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }

    // Everything handed out for `path` since `from`, folded.
    Kinds seen(const std::string &path, size_t from = 0) const {
        Kinds kinds{};
        for (size_t i = from; i < recorder.changes.size(); i++)
            if (recorder.changes[i].path == path) kinds |= recorder.changes[i].events;
        return kinds;
    }
    bool wait_for_kinds(const std::string &path, Kinds kinds, size_t from = 0, double seconds = 10) {
        return wait_for([&] { return (seen(path, from) & kinds) == kinds; }, seconds);
    }

    // Makes a new file in the root and waits until it is reported: every event queued before it
    // has been handed out by then. Returns the changes handed out since `from`, without the
    // sentinel's own.
    std::vector<Handed_Out> changes_until_sentinel(size_t from) {
        std::string sentinel = *this / ("sentinel" + std::to_string(++sentinels));
        write_file(sentinel, "s");
        EXPECT_TRUE(wait_for_kinds(sentinel, ADDED, from));
        std::vector<Handed_Out> others;
        for (size_t i = from; i < recorder.changes.size(); i++)
            if (recorder.changes[i].path != sentinel) others.push_back(recorder.changes[i]);
        return others;
    }
};

std::string describe(const std::vector<Handed_Out> &changes) {
    std::string s;
    for (const Handed_Out &c : changes) s += c.path + ": " + text_of(c.events) + "\n";
    return s;
}

}  // namespace

// ---- Files --------------------------------------------------------------------------------------

TEST(File_Watcher_Files, EachKindOfChangeIsReportedFoldedPerPath) {
    Watched_Folder w;
    std::filesystem::create_directory(w / "d1");
    std::filesystem::create_directory(w / "d2");
    ASSERT_TRUE(w.wait_for([&] { return is_watched(w.watcher, w / "d1") && is_watched(w.watcher, w / "d2"); }));
    write_file(w / "old", "x");
    write_file(w / "d1/moving", "x");
    ASSERT_TRUE(w.wait_for_kinds(w / "d1/moving", ADDED));

    struct Case {
        const char *what;
        std::function<void()> act;
        std::vector<std::pair<std::string, Kinds>> expected;  // exactly these changes
    };
    const Case cases[] = {
        // Created, written and closed before one read: one change.
        {"create", [&] { write_file(w / "f", "one"); }, {{w / "f", ADDED | MODIFIED}}},
        {"append",
         [&] {
             FILE *f = fopen((w / "f").c_str(), "ab");
             fputs("two", f);
             fclose(f);
         },
         {{w / "f", MODIFIED}}},
        {"chmod", [&] { chmod((w / "f").c_str(), 0600); }, {{w / "f", ATTRIBUTES_CHANGED}}},
        {"delete", [&] { unlink((w / "f").c_str()); }, {{w / "f", REMOVED}}},
        {"rename", [&] { rename((w / "old").c_str(), (w / "new").c_str()); },
         {{w / "old", MOVED | MOVED_FROM}, {w / "new", MOVED | MOVED_TO}}},
        {"rename across folders", [&] { rename((w / "d1/moving").c_str(), (w / "d2/moved").c_str()); },
         {{w / "d1/moving", MOVED | MOVED_FROM}, {w / "d2/moved", MOVED | MOVED_TO}}},
        // Only the case differs: two paths.
        {"case", [&] {
             write_file(w / "Case", "");
             write_file(w / "case", "");
         },
         {{w / "Case", ADDED | MODIFIED}, {w / "case", ADDED | MODIFIED}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t from = w.recorder.changes.size();
        c.act();
        std::vector<Handed_Out> got = w.changes_until_sentinel(from);
        std::map<std::string, Kinds> expected(c.expected.begin(), c.expected.end());
        ASSERT_EQ(got.size(), expected.size()) << describe(got);
        for (const Handed_Out &change : got) {
            ASSERT_TRUE(expected.count(change.path)) << describe(got);
            EXPECT_EQ(text_of(change.events), text_of(expected[change.path])) << change.path;
        }
    }
}

TEST(File_Watcher_Files, NothingPendingReportsNothingAndLogsNothing) {
    Watched_Folder w;
    store_test::Log_Capture log;
    bool needs_wait = true;
    double wait_seconds = 1;
    EXPECT_FALSE(process_changes(w.watcher, &needs_wait, &wait_seconds));
    EXPECT_FALSE(needs_wait);
    EXPECT_EQ(wait_seconds, 0);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(w.recorder.changes.empty());
}

// ---- Folders ------------------------------------------------------------------------------------

TEST(File_Watcher_Folders, NewFolderIsWatchedWithEverythingBelowItBeforeItsChangeGoesOut) {
    Watched_Folder w;
    std::vector<std::string> watched_at_callback;
    w.recorder.on_change = [&](Watcher *watcher, File_Change *change) {
        if (change->full_path != w / "n") return;
        for (const char *sub : {"n", "n/a", "n/a/b"})
            if (is_watched(*watcher, w / sub)) watched_at_callback.push_back(sub);
    };
    // All made before the watcher reads anything: the file's own event is never queued (its
    // folder was not watched yet), so the owner learns of it by examining the new folder.
    std::filesystem::create_directories(w / "n/a/b");
    write_file(w / "n/a/b/early", "e");
    ASSERT_TRUE(w.wait_for_kinds(w / "n", ADDED));
    EXPECT_EQ(watched_at_callback, (std::vector<std::string>{"n", "n/a", "n/a/b"}));

    size_t from = w.recorder.changes.size();
    write_file(w / "n/a/b/later", "l");
    ASSERT_TRUE(w.wait_for_kinds(w / "n/a/b/later", ADDED | MODIFIED, from));
}

TEST(File_Watcher_Folders, RemovedFolderIsReportedOnceAndWatchedAgainWhenMadeAgain) {
    Watched_Folder w;
    std::filesystem::create_directory(w / "d");
    ASSERT_TRUE(w.wait_for_kinds(w / "d", ADDED));

    size_t from = w.recorder.changes.size();
    rmdir((w / "d").c_str());
    std::vector<Handed_Out> got = w.changes_until_sentinel(from);
    // The parent's deletion and the folder's own fold into one change; the kernel's IN_IGNORED
    // that follows is dropped.
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].path, w / "d");
    EXPECT_EQ(text_of(got[0].events), text_of(REMOVED));

    from = w.recorder.changes.size();
    std::filesystem::create_directory(w / "d");
    ASSERT_TRUE(w.wait_for_kinds(w / "d", ADDED, from));
    write_file(w / "d/f", "x");
    ASSERT_TRUE(w.wait_for_kinds(w / "d/f", ADDED | MODIFIED, from));
}

TEST(File_Watcher_Folders, FolderMovedWithinTheTreeReportsItsNewPaths) {
    Watched_Folder w;
    std::filesystem::create_directories(w / "a/b");
    ASSERT_TRUE(w.wait_for_kinds(w / "a", ADDED));

    size_t from = w.recorder.changes.size();
    rename((w / "a").c_str(), (w / "c").c_str());
    ASSERT_TRUE(w.wait_for_kinds(w / "c", MOVED | MOVED_TO, from));
    EXPECT_EQ(text_of(w.seen(w / "a", from)), text_of(MOVED | MOVED_FROM));
    EXPECT_TRUE(is_watched(w.watcher, w / "c/b"));

    from = w.recorder.changes.size();
    write_file(w / "c/b/f", "x");
    std::vector<Handed_Out> got = w.changes_until_sentinel(from);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].path, w / "c/b/f");
}

TEST(File_Watcher_Folders, FolderMovedOutOfTheTreeIsNoLongerReportedUnderItsOldPath) {
    Watched_Folder w;
    store_test::Scratch_Folder outside;
    std::filesystem::create_directories(w / "a/b");
    write_file(w / "a/b/keep", "k");
    ASSERT_TRUE(w.wait_for([&] { return is_watched(w.watcher, w / "a/b"); }));

    size_t from = w.recorder.changes.size();
    std::string away = outside / "a";
    rename((w / "a").c_str(), away.c_str());
    ASSERT_TRUE(w.wait_for_kinds(w / "a", MOVED_FROM, from));

    // A new folder under the old name, then changes in the one that went away.
    std::filesystem::create_directory(w / "a");
    ASSERT_TRUE(w.wait_for_kinds(w / "a", ADDED, from));
    from = w.recorder.changes.size();
    write_file(away + "/f", "x");
    unlink((away + "/b/keep").c_str());
    rmdir((away + "/b").c_str());
    std::vector<Handed_Out> got = w.changes_until_sentinel(from);
    EXPECT_TRUE(got.empty()) << describe(got);
    EXPECT_FALSE(is_watched(w.watcher, w / "a/b"));

    // The new folder is watched as any other.
    from = w.recorder.changes.size();
    write_file(w / "a/new", "n");
    ASSERT_TRUE(w.wait_for_kinds(w / "a/new", ADDED, from));
}

// ---- Lost events --------------------------------------------------------------------------------

TEST(File_Watcher_Overflow, LostEventsAskToExamineTheRootAndFoldersMadeMeanwhileAreWatched) {
    Watched_Folder w;
    std::string max_text = read_proc_number("/proc/sys/fs/inotify/max_queued_events");
    int64_t max_queued = std::atoll(max_text.c_str());
    ASSERT_GT(max_queued, 0);

    // Alternating writes to two files: consecutive events differ, so none are merged by the kernel.
    int a = ::open((w / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int b = ::open((w / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int64_t i = 0; i < max_queued + 16; i++) ASSERT_EQ(::write(i % 2 ? b : a, "x", 1), 1);
    ::close(a);
    ::close(b);
    // Its creation is among the lost events.
    std::filesystem::create_directories(w / "late/deeper");

    ASSERT_TRUE(w.wait_for_kinds(w.root, SCAN_CHILDREN, 0, 60));
    EXPECT_TRUE(is_watched(w.watcher, w / "late"));
    EXPECT_TRUE(is_watched(w.watcher, w / "late/deeper"));
    size_t from = w.recorder.changes.size();
    write_file(w / "late/deeper/after", "x");
    ASSERT_TRUE(w.wait_for_kinds(w / "late/deeper/after", ADDED, from));
}

// ---- Links and special files --------------------------------------------------------------------

TEST(File_Watcher_Special, LinkToAFolderOutsideIsNeverFollowed) {
    Watched_Folder w(false);
    store_test::Scratch_Folder outside;
    std::filesystem::create_directory(outside / "sub");
    std::string target = outside.path.substr(0, outside.path.size() - 1);
    ASSERT_EQ(symlink(target.c_str(), (w / "link_before").c_str()), 0);
    ASSERT_TRUE(w.add());

    ASSERT_EQ(symlink(target.c_str(), (w / "link_after").c_str()), 0);
    ASSERT_TRUE(w.wait_for_kinds(w / "link_after", ADDED));
    size_t from = w.recorder.changes.size();
    write_file(outside / "f", "x");
    write_file(outside / "sub/g", "x");
    std::vector<Handed_Out> got = w.changes_until_sentinel(from);
    EXPECT_TRUE(got.empty()) << describe(got);
    for (const auto &[wd, watch] : w.watcher.watch_paths) {
        EXPECT_EQ(watch.path.find("link"), std::string::npos) << watch.path;
        EXPECT_EQ(watch.path.find(outside.path), std::string::npos) << watch.path;
    }
}

TEST(File_Watcher_Special, FifoInTheTreeBlocksNothing) {
    // Should anything open a FIFO, the test ends here instead of hanging.
    alarm((unsigned)vesk_test::scaled_whole_seconds(60));
    Watched_Folder w(false);
    std::filesystem::create_directory(w / "d");
    ASSERT_EQ(mkfifo((w / "p").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((w / "d/p_dir").c_str(), 0600), 0);
    ASSERT_TRUE(w.add());
    ASSERT_EQ(mkfifo((w / "d/p_new").c_str(), 0600), 0);
    ASSERT_TRUE(w.wait_for_kinds(w / "d/p_new", ADDED));
    size_t from = w.recorder.changes.size();
    write_file(w / "d/file", "x");
    ASSERT_TRUE(w.wait_for_kinds(w / "d/file", ADDED | MODIFIED, from));
    alarm(0);
}

// ---- Watch limit --------------------------------------------------------------------------------

namespace {
int watches_left = 0;
int add_watch_with_limit(int fd, const char *path, uint32_t mask) {
    if (watches_left <= 0) {
        errno = ENOSPC;
        return -1;
    }
    watches_left--;
    return inotify_add_watch(fd, path, mask);
}
}  // namespace

TEST(File_Watcher_Limit, ReachingTheWatchLimitWarnsOnceAndSaysToFallBack) {
    Watched_Folder w(false);
    for (const char *folder : {"d1/x", "d2/x", "d3/x", "d4/x"}) std::filesystem::create_directories(w / folder);
    std::string limit = read_proc_number("/proc/sys/fs/inotify/max_user_watches");

    watches_left = 3;
    file_watcher_set_system({add_watch_with_limit, nullptr});
    store_test::Log_Capture log;
    EXPECT_FALSE(w.add());
    EXPECT_TRUE(w.watcher.watch_limit_reached);
    EXPECT_TRUE(is_watched(w.watcher, w.root));

    // More folders made past the limit: not watched, still reported by their parent, no new WARN.
    std::filesystem::create_directory(w / "d5");
    ASSERT_TRUE(w.wait_for_kinds(w / "d5", ADDED));
    write_file(w / "f", "x");
    ASSERT_TRUE(w.wait_for_kinds(w / "f", ADDED | MODIFIED));
    file_watcher_set_system({});

    int warnings = 0;
    for (const store_test::Log_Line &line : log.lines) {
        EXPECT_NE(line.level, Vesk_Log_Level::ERROR) << line.text;
        if (line.level != Vesk_Log_Level::WARN) continue;
        warnings++;
        EXPECT_NE(line.text.find(limit), std::string::npos) << line.text;
        EXPECT_NE(line.text.find("max_user_watches"), std::string::npos) << line.text;
    }
    EXPECT_EQ(warnings, 1);
}

// ---- Merge window -------------------------------------------------------------------------------

namespace {
double fake_now = 0;
}  // namespace

TEST(File_Watcher_Merge, ChangesWaitForTheMergeWindowAfterTheirLastEvent) {
    fake_now = 100;
    file_watcher_set_system({nullptr, [] { return fake_now; }});
    Watched_Folder w(true, 0.5f);
    write_file(w / "f", "one");
    bool needs_wait = false;
    double wait_seconds = 0;
    EXPECT_FALSE(process_changes(w.watcher, &needs_wait, &wait_seconds));
    EXPECT_TRUE(needs_wait);
    EXPECT_DOUBLE_EQ(wait_seconds, 0.5);

    fake_now = 100.25;
    chmod((w / "f").c_str(), 0600);
    EXPECT_FALSE(process_changes(w.watcher, &needs_wait, &wait_seconds));
    EXPECT_TRUE(needs_wait);
    EXPECT_NEAR(wait_seconds, 0.5, 1e-3);  // the window starts again at the last event

    fake_now = 100.5;
    EXPECT_FALSE(process_changes(w.watcher, &needs_wait, &wait_seconds));
    EXPECT_NEAR(wait_seconds, 0.25, 1e-3);

    fake_now = 100.8;
    EXPECT_TRUE(process_changes(w.watcher, &needs_wait, &wait_seconds));
    EXPECT_FALSE(needs_wait);
    ASSERT_EQ(w.recorder.changes.size(), 1u);
    EXPECT_EQ(text_of(w.recorder.changes[0].events), text_of(ADDED | MODIFIED | ATTRIBUTES_CHANGED));
    EXPECT_TRUE(w.watcher.changes.empty());
    file_watcher_set_system({});
}

// ---- Errors -------------------------------------------------------------------------------------

TEST(File_Watcher_Errors, MissingFolderIsRefusedWithAnError) {
    Watched_Folder w(false);
    store_test::Log_Capture log;
    std::string missing[] = {w / "missing"};
    EXPECT_FALSE(add_directories(w.watcher, missing));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::ERROR);
    EXPECT_EQ(log.lines[0].text.rfind("Could not watch path \"" + w / "missing" + "\": ", 0), 0u) << log.lines[0].text;

    // A watcher whose set-up never ran reports nothing.
    Watcher never_opened;
    never_opened.callback = record_change;
    EXPECT_FALSE(process_changes(never_opened));
}

TEST(File_Watcher_Errors, VerboseWatcherTracesItsSteps) {
    store_test::Log_Capture log;
    Watched_Folder w(true, 0.0f, true);
    std::string root = w.root;
    write_file(w / "f", "");
    ASSERT_TRUE(process_changes(w.watcher));

    auto logged = [&](const std::string &text) {
        for (const store_test::Log_Line &line : log.lines)
            if (line.level == Vesk_Log_Level::DEBUG && line.text == text) return true;
        return false;
    };
    EXPECT_TRUE(logged("Received notify: f (mask: 0x100)"));  // IN_CREATE, in hex
    EXPECT_TRUE(logged("Action 'ADDED' on name 'f':"));
    EXPECT_TRUE(logged("Deduplicating changes for " + root + "/f: ADDED + MODIFIED"));
    bool added_root = false;
    for (const store_test::Log_Line &line : log.lines)
        added_root = added_root || (line.text.starts_with("Adding watch ") && line.text.ends_with(" for \"" + root + "\""));
    EXPECT_TRUE(added_root);
}

TEST(File_Watcher_Errors, BufferTooSmallForOneEventIsEnlarged) {
    // A read into a buffer that the next event does not fit fails every time: nothing would ever
    // be reported again.
    Watched_Folder w(true, 0.0f, false, 32);
    std::string long_name(250, 'n');
    store_test::Log_Capture log;
    write_file(w / long_name, "x");
    ASSERT_TRUE(process_changes(w.watcher));
    ASSERT_EQ(w.recorder.changes.size(), 1u);
    EXPECT_EQ(w.recorder.changes[0].path, w / long_name);
    EXPECT_TRUE(log.lines.empty());
}
