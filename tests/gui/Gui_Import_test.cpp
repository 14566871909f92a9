// User stories of the Git Importer on the real `vesk gui` under a private X server, with real input
// against a real `vesk server`: Alice's workspace folder is also a git working tree made by a
// script with the real `git`. She opens Workspace > Import From Git, picks the branch, skips one
// author and makes the others normal users, reviews and imports (the full progress bars show their
// fill, and the summary says what was done); Bob checks each changelist with the command line
// against `git archive`. Further stories stop an import by holding the button and
// continue it, refuse a resume hash that names no commit, and survive a git program that never
// ends while the window keeps drawing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Cli_Server_Helpers.h"
#include "Git_Repo_Helpers.h"
#include "Gui_Session.h"
#include "Test_Files.h"
#include "base/Vesk_Utils.h"

namespace fs = std::filesystem;
using git_test::shell;
using git_test::shell_quoted;
using gui_test::Frame;
using gui_test::Frame_Item;
using gui_test::Gui_Session;

namespace {

class Gui_Import_Test : public cli_test::Cli_Server_Fixture {
  protected:
    void prepare(const std::string &script) {
        start_server();
        init(alice);
        ok(alice, {"user-add", "-email", bob.email});
        init(bob);
        std::string out;
        ASSERT_TRUE(git_test::make_repository(script, alice.workspace, out)) << out;
    }

    // One more commit on "main" by another author, or `count` small ones by Ann.
    void git_commit_as(const std::string &name, const std::string &email, const std::string &file) {
        std::string out = shell("cd " + shell_quoted(alice.workspace) + " && printf 'x\\n' > " + shell_quoted(file) +
                                " && git add -A && GIT_AUTHOR_DATE='1710000000 +0000' GIT_AUTHOR_NAME=" + shell_quoted(name) +
                                " GIT_AUTHOR_EMAIL=" + shell_quoted(email) + " git commit -q -m " +
                                shell_quoted("Commit of " + file) + " 2>&1");
        ASSERT_TRUE(out.empty()) << out;
    }

    void start_gui(Gui_Session &s) {
        ASSERT_TRUE(s.open(alice.home));
        ASSERT_TRUE(s.start({"-workspace", alice.workspace, "-host", host(), "-email", alice.email}));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "status-connection") == "Authenticated"; }))
            << s.process.output();
    }

    void stop_gui(Gui_Session &s) {
        std::string problem;
        EXPECT_TRUE(s.process.stop(SIGTERM, 60, problem)) << problem << "\n" << s.process.output();
    }

    static std::string text_of(const Frame &f, const std::string &id) {
        const Frame_Item *item = f.item(id);
        return item ? item->text : "<none>";
    }

    static bool enabled(const Frame &f, const std::string &id) {
        const Frame_Item *item = f.item(id);
        return item && item->enabled;
    }

    static std::string log_lines(const Frame &f) {
        std::string out;
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("log-line-")) out += item.text + "\n";
        return out;
    }

    // Scrolls the importer window with the mouse wheel until the item lies inside it.
    void reveal(Gui_Session &s, const std::string &id) {
        for (int i = 0; i < 40; i++) {
            const Frame_Item *item = s.frame.item(id);
            const gui_test::Frame_Window *window = nullptr;
            for (const gui_test::Frame_Window &w : s.frame.windows)
                if (w.title.starts_with("Git Importer###")) window = &w;
            if (!item || !window || item->window.find("Git Importer###") == std::string::npos) return;
            double top = window->rect.y + 40, bottom = window->rect.y + window->rect.h - 10;
            if (item->rect.y >= top && item->rect.y + item->rect.h <= bottom) return;
            std::string wheel = item->rect.y < top ? "4" : "5";
            ASSERT_TRUE(s.xdotool({"mousemove", std::to_string((int)(s.frame.os_window.x + window->rect.x + window->rect.w / 2)),
                                   std::to_string((int)(s.frame.os_window.y + window->rect.y + window->rect.h / 2))}));
            ASSERT_TRUE(s.xdotool({"click", wheel}));
            ASSERT_TRUE(s.settle());
        }
    }

    void click(Gui_Session &s, const std::string &id) {
        reveal(s, id);
        const Frame_Item *item = s.frame.item(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(s.click(*item)) << id;
    }

    // A click of another button than the left one.
    void hold_click(Gui_Session &s, const std::string &id, int button) {
        reveal(s, id);
        const Frame_Item *item = s.frame.item(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(s.click(*item, button)) << id;
    }

    // Replaces a field's text and presses Return, each key seen by the GUI: the field shows the text
    // (read back in any case: hashes are shown in lower case) before Return, and then, when
    // `entered` is given, a frame shows what entering it does.
    void enter_text(Gui_Session &s, const std::string &id, const std::string &text,
                    const std::function<bool(const Frame &)> &entered = nullptr) {
        auto lower = [](std::string t) {
            for (char &c : t) c = (char)tolower((unsigned char)c);
            return t;
        };
        click(s, id);
        ASSERT_TRUE(s.press("ctrl+a") && s.press("BackSpace"));
        if (!text.empty()) {
            ASSERT_TRUE(s.xdotool({"type", "--delay", "30", text}));
        }
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
            const Frame_Item *field = f.item(id);
            return field && lower(field->text) == lower(text);
        })) << "the text of " << id << " stayed " << text_of(s.frame, id) << ", not " << text;
        ASSERT_TRUE(s.press("Return"));
        if (entered) {
            ASSERT_TRUE(s.wait_frame(entered)) << "entering " << text << " into " << id;
        }
    }

    // Workspace > Import From Git, until the branch list has arrived.
    void open_importer(Gui_Session &s) {
        const Frame_Item *menu = s.frame.item("Workspace", "MainWindow");
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(s.click(*menu));
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Import From Git") != nullptr; }));
        click(s, "Import From Git");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "##branches"); }, 60)) << log_lines(s.frame);
    }

    // Picks a branch in the combo by name; then waits for its data.
    void choose_branch(Gui_Session &s, const std::string &name) {
        click(s, "##branches");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("import-branch-0") != nullptr; }));
        std::string id;
        for (const Frame_Item &item : s.frame.items)
            if (item.id.starts_with("import-branch-") && item.text == name) id = item.id;
        ASSERT_FALSE(id.empty()) << name;
        click(s, id);
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) {
            return text_of(f, "##branches") == name && text_of(f, "import-commits-header").starts_with("Commits (Importing");
        }, 60)) << log_lines(s.frame);
    }

    std::string user_row(const Frame &f, const std::string &username) {
        for (const Frame_Item &item : f.items)
            if (item.id.starts_with("import-user-") && item.text.starts_with(username + "|")) return item.id;
        return "";
    }

    // Right-click on the user's row, then the context menu's "Import As" item with that id.
    void user_import_as(Gui_Session &s, const std::string &username, const std::string &item_id) {
        std::string row = user_row(s.frame, username);
        ASSERT_FALSE(row.empty()) << username;
        hold_click(s, row, 3);
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("users-menu-import-as") != nullptr; }));
        const Frame_Item *menu = s.frame.item("users-menu-import-as");
        ASSERT_TRUE(s.move_to(*menu));
        ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return f.item(item_id) != nullptr; }));
        click(s, item_id);
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("users-menu-import-as") == nullptr; }));
    }

    // "Review Import...", then "Start Importing", answering the local-changes question.
    void review_and_start(Gui_Session &s) {
        click(s, "Review Import...");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Start Importing") != nullptr; }));
        click(s, "Start Importing");
        ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Replace And Import") != nullptr; }));
        s.screenshot("local-changes-question");
        click(s, "Replace And Import");
    }

    std::map<uint32_t, std::string> cl_lines() {
        std::string file = root + "/cl-list.txt";
        ok(bob, {"cl-list", "-project", "1", "-output", file});
        return git_test::parse_cl_list(file);
    }
};

}  // namespace

TEST_F(Gui_Import_Test, AWholeBranchIsImportedWithChosenUsersAndTags) {
    prepare("make_history.sh");
    git_commit_as("Cy Third", "cy@example.org", "third.txt");
    std::vector<git_test::Commit_Fact> commits = git_test::commits_of(alice.workspace);
    ASSERT_EQ(commits.size(), 9u);

    Gui_Session s;
    start_gui(s);
    open_importer(s);
    s.screenshot("01-configuration-before-branch");
    EXPECT_EQ(s.frame.item("Review Import..."), nullptr);  // nothing below the branch row yet
    EXPECT_TRUE(text_of(s.frame, "import-git-version").starts_with("2.")) << text_of(s.frame, "import-git-version");
    choose_branch(s, "main");
    // The tags are read after the users and commits, so a loaded machine may show them a frame later.
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "import-users-header") == "Users (Importing 3 / 3)" &&
               text_of(f, "import-tags-header") == "Tags (Importing 3 / 3)";
    })) << text_of(s.frame, "import-users-header") << "; " << text_of(s.frame, "import-tags-header");
    EXPECT_EQ(text_of(s.frame, "import-commits-header"), "Commits (Importing 9 / 9)");
    EXPECT_EQ(text_of(s.frame, "import-tags-header"), "Tags (Importing 3 / 3)");
    // New users are inactive unless changed.
    for (const char *name : {"Ann Author", "Ben Builder", "Cy Third"})
        EXPECT_TRUE(text_of(s.frame, user_row(s.frame, name)).ends_with("|Inactive")) << name;
    s.screenshot("02-configuration");

    user_import_as(s, "Cy Third", "users-do-not-import");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "import-users-header") == "Users (Importing 2 / 3)"; }))
        << text_of(s.frame, "import-users-header");
    EXPECT_TRUE(text_of(s.frame, user_row(s.frame, "Cy Third")).ends_with("|Do not import"));
    user_import_as(s, "Ann Author", "users-import-as-Normal");
    user_import_as(s, "Ben Builder", "users-import-as-Normal");
    ASSERT_TRUE(s.wait_frame([&](const Frame &f) { return text_of(f, user_row(f, "Ben Builder")).ends_with("|Normal"); }));
    EXPECT_TRUE(text_of(s.frame, user_row(s.frame, "Ann Author")).ends_with("|Normal"));
    s.screenshot("03-users-chosen");

    click(s, "Review Import...");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Start Importing") != nullptr; }));
    EXPECT_EQ(text_of(s.frame, "import-review-users"), "2 users will be imported");
    EXPECT_EQ(text_of(s.frame, "import-review-commits"), "9 commits will be imported");
    EXPECT_EQ(text_of(s.frame, "import-review-tags"), "3 tags will be imported");
    s.screenshot("04-review");
    click(s, "Go Back");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Review Import...") != nullptr; }));
    EXPECT_EQ(text_of(s.frame, "import-users-header"), "Users (Importing 2 / 3)");

    review_and_start(s);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("import-progress-commits") != nullptr; }));
    s.screenshot("05-progress");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("import-finished-text") != nullptr; }, 300))
        << log_lines(s.frame);
    EXPECT_EQ(text_of(s.frame, "import-progress-commits"), "Commits: 9 / 9");
    EXPECT_EQ(text_of(s.frame, "import-progress-users"), "Users: 2 / 2");
    EXPECT_EQ(text_of(s.frame, "import-progress-tags"), "Tags: 3 / 3");
    EXPECT_EQ(text_of(s.frame, "import-summary-0"), "Commits: 9 of 9 imported; 9 made a changelist");
    EXPECT_EQ(text_of(s.frame, "import-summary-1"), "Users: 2 of 2 created");
    EXPECT_EQ(text_of(s.frame, "import-summary-2"), "Tags: 3 of 3 added");
    std::string finished = s.screenshot("06-finished");
    // A full bar shows its fill (the accent blue) under its text, not the window's background.
    gui_test::Image image;
    ASSERT_TRUE(image.load(finished));
    for (const char *id : {"import-progress-users", "import-progress-commits", "import-progress-tags"}) {
        const Frame_Item *bar = s.frame.item(id);
        ASSERT_NE(bar, nullptr) << id;
        gui_test::Rect on_screen = {s.frame.os_window.x + bar->rect.x, s.frame.os_window.y + bar->rect.y, bar->rect.w,
                                    bar->rect.h};
        EXPECT_TRUE(image.has_color(on_screen, 28, 89, 140, 8)) << id;
    }
    click(s, "Close");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("import-finished-text") == nullptr; }));
    stop_gui(s);

    // One changelist per commit, each with the commit's tree, author, date and comment.
    std::map<uint32_t, std::string> lines = cl_lines();
    ASSERT_EQ(lines.size(), commits.size());
    size_t i = 0;
    for (const auto &[cl_id, line] : lines) {
        const git_test::Commit_Fact &commit = commits[i++];
        SCOPED_TRACE(commit.hash);
        ok(bob, {"get", "-cl", std::to_string(cl_id)});
        cli_test::Snapshot expected = git_test::archive_of(alice.workspace, commit.hash, root);
        cli_test::Snapshot got = cli_test::user_files(bob.workspace);
        // The workspace's own ignore file joins the first changelist; git knows nothing of it.
        if (got.count(".vesk_ignore") && vesk_test::read_file(alice.workspace + "/.vesk_ignore") == got[".vesk_ignore"])
            got.erase(".vesk_ignore");
        EXPECT_TRUE(got == expected) << cli_test::differences(expected, got);
        std::string out = ok(bob, {"print", "-cl", std::to_string(cl_id), "-utc"});
        std::string comment = commit.hash + " " + commit.subject + (commit.body.empty() ? "" : "\n" + commit.body);
        EXPECT_TRUE(cli_test::has(out, comment)) << out;
        std::string author = commit.author_email == "ann@example.org" ? "Ann Author"
                             : commit.author_email == "ben@example.org" ? "Ben Builder"
                                                                        : "alice";  // the importing user
        EXPECT_TRUE(cli_test::has(out, "Committed By: " + author + "\n")) << author << "\n" << out;
        std::string date(vesk_time_tprint(vesk_time_from_unix(commit.author_time, 0), Time_Zone::UTC, true, true));
        date = "Commit Time: " + date.substr(0, date.find(" (UTC)")) + "\n";
        EXPECT_TRUE(cli_test::has(out, date)) << date << "\n" << out;
    }
    std::string tags = ok(bob, {"tag-list"});
    for (const char *tag : {"v1.0", "beta", "42_git"}) EXPECT_TRUE(cli_test::has(tags, tag)) << tags;
    std::string users = ok(alice, {"user-list"});
    EXPECT_FALSE(cli_test::has(users, "Cy Third")) << users;
}

TEST_F(Gui_Import_Test, HoldingStopStopsHalfwayAndContinueImportsEveryCommitOnce) {
    prepare("make_history.sh");
    for (int i = 0; i < 40; i++) git_commit_as("Ann Author", "ann@example.org", "more" + std::to_string(i) + ".txt");
    std::vector<git_test::Commit_Fact> commits = git_test::commits_of(alice.workspace);

    Gui_Session s;
    start_gui(s);
    open_importer(s);
    choose_branch(s, "main");
    click(s, "##users-import");  // no users: the commits are Alice's
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "##users-import") == "off"; }));
    review_and_start(s);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "stop-importing-button") == "Hold To Stop Importing"; }));

    // Held: the label counts down; once the hold ran out the request stops at its next step.
    const Frame_Item *stop = s.frame.item("stop-importing-button");
    ASSERT_TRUE(s.move_to(*stop));
    ASSERT_TRUE(s.xdotool({"mousedown", "1"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "stop-importing-button").starts_with("Stop Importing in"); }));
    s.screenshot("01-holding-stop");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) {
        return text_of(f, "stop-importing-button") == "Stopping Import..." || f.item("import-stopped-text") != nullptr;
    }, 30));
    ASSERT_TRUE(s.xdotool({"mouseup", "1"}));
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("import-stopped-text") != nullptr; }, 120))
        << log_lines(s.frame);
    EXPECT_TRUE(text_of(s.frame, "import-stopped-text").starts_with("Import was stopped. Some commits already imported"))
        << text_of(s.frame, "import-stopped-text");
    s.screenshot("02-stopped");
    size_t stopped_count = cl_lines().size();
    EXPECT_GT(stopped_count, 0u);
    EXPECT_LT(stopped_count, commits.size());

    click(s, "Continue Importing");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("import-finished-text") != nullptr; }, 300))
        << log_lines(s.frame);
    EXPECT_EQ(text_of(s.frame, "import-progress-commits"),
              "Commits: " + std::to_string(commits.size()) + " / " + std::to_string(commits.size()));
    s.screenshot("03-finished");
    stop_gui(s);

    std::map<uint32_t, std::string> lines = cl_lines();
    ASSERT_EQ(lines.size(), commits.size());
    size_t i = 0;
    for (const auto &[cl_id, line] : lines) EXPECT_TRUE(cli_test::has(line, commits[i++].hash + " ")) << line;
}

TEST_F(Gui_Import_Test, AResumeHashThatNamesNoCommitKeepsReviewDisabled) {
    prepare("make_history.sh");
    std::vector<git_test::Commit_Fact> commits = git_test::commits_of(alice.workspace);
    Gui_Session s;
    start_gui(s);
    open_importer(s);
    choose_branch(s, "main");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "Review Import..."); }));

    enter_text(s, "##from-hash", "abc1234", [](const Frame &f) { return f.item("import-invalid-hash") != nullptr; });
    ASSERT_NE(s.frame.item("import-invalid-hash"), nullptr);
    EXPECT_FALSE(enabled(s.frame, "Review Import..."));
    EXPECT_EQ(text_of(s.frame, "import-commits-header"), "Commits (Importing 8 / 8)");
    s.screenshot("01-invalid-hash");

    // A real hash in capitals: found, shown in lower case, and the import takes the rest.
    std::string upper = commits[5].hash;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    auto valid = [](const Frame &f) { return f.item("import-invalid-hash") == nullptr && enabled(f, "Review Import..."); };
    enter_text(s, "##from-hash", upper, valid);
    ASSERT_TRUE(valid(s.frame));
    EXPECT_EQ(text_of(s.frame, "##from-hash"), commits[5].hash);
    EXPECT_EQ(text_of(s.frame, "import-commits-header"), "Commits (Importing 3 / 8)");
    s.screenshot("02-valid-hash");
    stop_gui(s);
}

TEST_F(Gui_Import_Test, AGitPathThatNeverEndsFailsWithinTheTimeOutWhileFramesGoOn) {
    prepare("make_history.sh");
    std::string hang = root + "/hang.sh";
    vesk_test::write_file(hang, "#!/bin/sh\nexec sleep 1000\n");
    ASSERT_EQ(chmod(hang.c_str(), 0755), 0);
    Gui_Session s;
    start_gui(s);
    open_importer(s);
    enter_text(s, "##git-path", hang);
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "import-git-version") == "checking"; }, 10));
    // The window goes on drawing and taking input while git hangs: the pointer, moved after the
    // check began, is seen by newer frames that still show the check running, until three such
    // frames were drawn or the check ended. A window that waited for git would see the pointer
    // only once the time-out had ended the check.
    std::set<int64_t> checking_frames = {s.frame.number};
    for (bool left = true; checking_frames.size() < 3 && text_of(s.frame, "import-git-version") == "checking"; left = !left) {
        ASSERT_TRUE(s.pointer_to(s.frame.os_window.w * (left ? 0.25 : 0.75), s.frame.os_window.h - 20));
        if (text_of(s.frame, "import-git-version") == "checking") checking_frames.insert(s.frame.number);
    }
    EXPECT_EQ(checking_frames.size(), 3u) << "frames drawn while git hung";
    s.screenshot("01-checking");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return text_of(f, "import-git-version").starts_with("Failed to fetch git version"); }, 60));
    EXPECT_FALSE(enabled(s.frame, "##branches"));
    s.screenshot("02-failed");

    // The "..." button goes back to "git" on the search path.
    click(s, "...##choose-git-path");
    ASSERT_TRUE(s.wait_frame([](const Frame &f) { return enabled(f, "##branches"); }, 60));
    stop_gui(s);
}
