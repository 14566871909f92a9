// The Diff panel's chunk revert through the session's queue, drawn with ImGui's null back end: the
// confirmed click queues the request and the drawing writes nothing; the request re-checks the
// file, backs it up and rewrites it, or refuses a file changed since its diff was shown and leaves
// it alone; the panel shows the refusal once the request ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Diff_Myers.h"
#include "Gui_Null_Workspace.h"
#include "Test_Files.h"
#include "gui/Vesk_Gui_Diff_Panel.h"
#include "workspace/Vesk_Workspace_Write.h"

namespace fs = std::filesystem;
using gui_null::Gui_Null_Workspace;
using T = Vesk_Queued_Request_Type;
using vesk_test::read_file;
using vesk_test::write_file;

namespace {

const std::string STORED = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";
const std::string EDITED = "one\nTWO\nthree\nfour\nfive\nsix\nseven\nEIGHT\n";
// EDITED with its first chunk (line 2) back as stored.
const std::string FIRST_REVERTED = "one\ntwo\nthree\nfour\nfive\nsix\nseven\nEIGHT\n";

struct Gui_Null_Diff_Revert : Gui_Null_Workspace {
    std::string path;

    void SetUp() override {
        Gui_Null_Workspace::SetUp();
        client_test::Test_Session::add_asset_paths(s->project_db.projects[0], {"b.txt"});
        Vesk_Workspace_File *b = vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, "b.txt");
        ASSERT_NE(b, nullptr);
        b->db_fs_data.asset_id = 1;
        path = ws().path + "b.txt";
        write_file(path, EDITED);
        ws().ui->selected_ws_files = {b};
        g->gui.panels.diff_open = true;
        g->frames(2);
        ASSERT_EQ(g->text("diff-status"), "0 chunks") << g->describe();
    }
    void TearDown() override {
        diff_panel = Vesk_Gui_Diff_Panel{};  // one for the whole GUI: the next test starts without it
        Gui_Null_Workspace::TearDown();
    }

    // The panel shows the diff of the stored text against the file as it lies now, as it does once
    // its fetch has brought the stored revision.
    void show_diff() {
        Vesk_Gui_Diff_Panel &p = diff_panel;
        p.latest_content = STORED;
        p.local_content = read_file(path);
        std::string reason;
        ASSERT_TRUE(vesk_ws_look(ws().path, "b.txt", p.local_seen, reason)) << reason;
        ASSERT_TRUE(vesk_ws_checksum(ws().path, "b.txt", p.local_seen.checksum));
        p.latest_lines = diff_myers_split_keep_lf(p.latest_content);
        p.local_lines = diff_myers_split_keep_lf(p.local_content);
        ASSERT_TRUE(diff_myers(p.latest_lines, p.local_lines, p.reverse_edit_script));
        p.edit_chunks = diff_myers_build_edit_chunks(p.reverse_edit_script, p.padding);
        g->frame();
        ASSERT_EQ(g->text("diff-status"), "2 chunks") << g->describe();
    }
    // "Revert" of the first chunk, confirmed.
    void revert_first_chunk() {
        ASSERT_TRUE(g->click("diff-revert-0"));
        g->frames(2);  // the question appears where it stays
        ASSERT_NE(g->item("Revert", "Revert Changes?"), nullptr) << g->describe();
        ASSERT_TRUE(g->click("Revert", "Revert Changes?"));
        g->frame();
    }
    std::vector<std::string> backups() {
        std::vector<std::string> found;
        std::error_code ec;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(ws().temp_path, ec))
            if (e.path().filename().string().starts_with("b.txt_backup_")) found.push_back(read_file(e.path().string()));
        return found;
    }
};

}  // namespace

TEST_F(Gui_Null_Diff_Revert, TheClickQueuesTheRevertWhichBacksUpAndRewritesTheFile) {
    show_diff();
    revert_first_chunk();
    // Queued with the file's new content and the file as diffed; nothing written by the drawing.
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::DIFF_CHUNK_REVERT}));
    const Vesk_Queued_Diff_Chunk_Revert &asked = queued<Vesk_Queued_Diff_Chunk_Revert>(0);
    EXPECT_EQ(asked.asset_id, 1u);
    EXPECT_EQ(asked.content, FIRST_REVERTED);
    EXPECT_EQ(asked.diffed.checksum, diff_panel.local_seen.checksum);
    EXPECT_EQ(read_file(path), EDITED);
    EXPECT_TRUE(backups().empty());
    // A second click while it waits queues nothing more.
    ASSERT_TRUE(g->click("diff-revert-1"));
    EXPECT_EQ(g->item("Revert", "Revert Changes?"), nullptr);
    EXPECT_EQ(s.queued_types().size(), 1u);

    s.run_queue();
    EXPECT_EQ(read_file(path), FIRST_REVERTED);
    EXPECT_EQ(backups(), std::vector<std::string>{EDITED});
    g->frame();
    EXPECT_EQ(g->item("diff-message"), nullptr) << g->describe();
    EXPECT_FALSE(vesk_gui_request_is_pending(diff_panel.revert));
}

TEST_F(Gui_Null_Diff_Revert, AFileChangedAfterItsDiffWasShownIsLeftAloneAndThePanelSaysSo) {
    struct Case {
        const char *name;
        std::string now;  // what the user made of the file before the request ran
    };
    const Case cases[] = {
        {"an edit of another size", EDITED + "nine\n"},
        {"an edit of the same size", "ONE\nTWO\nthree\nfour\nfive\nsix\nseven\nEIGHT\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, EDITED);
        show_diff();
        revert_first_chunk();
        ASSERT_EQ(s.queued_types(), (std::vector<T>{T::DIFF_CHUNK_REVERT}));
        write_file(path, c.now);
        s.run_queue();
        EXPECT_EQ(read_file(path), c.now);
        EXPECT_TRUE(backups().empty());
        g->frame();
        const Vesk_Gui_Test_Item *message = g->item("diff-message");
        ASSERT_NE(message, nullptr) << g->describe();
        EXPECT_NE(message->text.find("changed since its diff was shown: nothing was reverted"), std::string::npos)
            << message->text;
        EXPECT_NE(message->text.find(path), std::string::npos) << message->text;
    }
}
