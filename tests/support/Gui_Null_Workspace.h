// The fixture of the null-back-end GUI tests: a session with a workspace made in place, its GUI
// record, and the GUI drawn over it without a window (Gui_Null_Frame.h). The workspace is on
// project "game" (branches "main" and "art"), branch "main", at changelist 3 of three committed
// ones ("First", "Second", "Third"); its changelists are the default one (id 1) with art/a.png
// (added, with its new folder) and b.txt (modified), and "Level fixes" (id 2) with c.txt
// (deleted). The session is offline unless a test takes it online.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Client_Test_Helpers.h"
#include "Gui_Null_Frame.h"
#include "Test_App.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace_Changelist.h"
#include "workspace/Vesk_Workspace_Ui.h"

namespace gui_null {

struct Gui_Null_Workspace : ::testing::Test {
    client_test::Test_Session s;
    std::unique_ptr<Null_Frame> g;

    void SetUp() override {
        Vesk_Project &project = s.add_project("game", {"main", "art"}, 3, {1, 2, 3});
        const char *comments[] = {"First", "Second", "Third"};
        for (uint32_t id = 1; id <= 3; id++) {
            Vesk_Changelist_Entry &entry = project.cl_db.cl_entries[id - 1];
            entry.prev_committed_cl_id = entry.project_prev_committed_cl_id = id - 1;
            Vesk_Changelist cl;
            cl.id = id;
            cl.branch_id = 1;
            cl.state = Vesk_Changelist_State::COMMITTED;
            cl.committed_revision.comment = comments[id - 1];
            vesk_project_add_cl(&project, cl);
        }
        project.cl_db.head_cl_id = 3;
        project.branch_db.branches[0].info.head_cl_id = 3;
        Vesk_Workspace &ws = s.open_workspace(1, 1);
        ws.ui = std::make_unique<Vesk_Workspace_Ui>();
        ws.current_cl_id = 3;
        vesk_workspace_create_changelist(&ws, true);
        vesk_workspace_create_changelist(&ws, false)->comment = "Level fixes";
        s.track("art/a.png", Vesk_Workspace_File_Status::ADD, 1);
        s.track("b.txt", Vesk_Workspace_File_Status::MOD, 1);
        s.track("c.txt", Vesk_Workspace_File_Status::DEL, 2);
        g = std::make_unique<Null_Frame>(vesk_test::test_app(), std::vector<Vesk_Client *>{s.get()});
        g->frames(3);
    }
    void TearDown() override { g.reset(); }

    Vesk_Workspace &ws() { return *s->workspace; }
    // The selection's paths in its order.
    std::vector<std::string> selected() {
        std::vector<std::string> paths;
        for (const Vesk_Workspace_File *f : ws().ui->selected_ws_files) paths.emplace_back(f->relative_path);
        return paths;
    }
    // The data of the queue's request at `index`, which must be of kind `T`.
    template <typename T>
    const T &queued(size_t index) {
        return vesk_queued_request_data<T>(&s.queue().requests.at(index));
    }
    // A row's (or any item's) right-click, then a frame for its menu to open.
    bool open_menu(const Vesk_Gui_Test_Item *item) {
        if (!g->click(item, 1)) return false;
        g->frame();
        return true;
    }
    // The open menu closed by a click on an empty spot (the status bar's left end).
    bool dismiss() {
        Vesk_Gui_Test_Item spot;
        spot.x = 2;
        spot.y = ImGui::GetIO().DisplaySize.y - 4;
        return g->click(&spot);
    }
    // An entry of the open menu chosen: its submenus hovered open first ("Move To/New Changelist"
    // hovers "Move To").
    bool choose(const std::string &id) {
        for (size_t slash = id.find('/'); slash != std::string::npos; slash = id.find('/', slash + 1)) {
            g->frame();
            if (g->hover(id.substr(0, slash))) continue;
            ADD_FAILURE() << "no submenu " << id.substr(0, slash) << " in\n" << g->describe();
            return false;
        }
        g->frame();
        if (g->click(id)) return true;
        ADD_FAILURE() << "no entry " << id << " in\n" << g->describe();
        return false;
    }
};

}  // namespace gui_null
