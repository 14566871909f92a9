// Lock requests between two users as the windowed client shows them, drawn with ImGui's null back
// end over the fixture's session (Gui_Null_Workspace.h), where b.txt (asset 7) is locked by alice:
// "Lock" on her file says that it queued the user behind her and offers to ask her at once; her
// lock request card stays while its question is open, past the toast's time, and its "Yes" acts;
// a refusal reads as her choice; and an edit of a file she holds says, on its row and in the commit
// window, why it cannot be committed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gui_Null_Workspace.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client_Inbox.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Lock.h"
#include "workspace/Vesk_Workspace_File.h"

namespace {

using T = Vesk_Queued_Request_Type;

struct Gui_Null_Locks : gui_null::Gui_Null_Workspace {
    uint32_t alice = 0;

    void SetUp() override {
        Gui_Null_Workspace::SetUp();
        s->connection->user_id = s.add_user("ada@studio.test", "ada", Vesk_User_Role::NORMAL).data.id;
        alice = s.add_user("alice@studio.test", "alice", Vesk_User_Role::NORMAL).data.id;
        Vesk_Branch &branch = s->project_db.projects[0].branch_db.branches[0];
        Vesk_Asset asset;
        asset.id = 7;
        asset.names.push_back({1, "b.txt"});
        asset.revisions.push_back({1, 1, 3, 11, {}});
        ASSERT_NE(vesk_asset_db_add(&branch, asset), nullptr);
        Vesk_Workspace_File *b = vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, "b.txt");
        b->db_fs_data.asset_id = 7;
        vesk_branch_lock(&branch, 7, alice, Vesk_Lock_Request_Type::MANUAL);
        b->transient_data.lock_flags = LOCK_REMOTE;
        s.go_online();
        g->frames(2);
    }

    // A card that arrived `age` seconds ago.
    Vesk_Actionable_Notification &arrive(Vesk_Notification_Type type, double age) {
        Vesk_Actionable_Notification n;
        n.id = ++s->last_actionable_notification_id;
        n.time_received = vesk_app_clock_now() - age;
        n.notification.type = type;
        if (type == Vesk_Notification_Type::LOCK_REQUEST) n.notification.data.lock_request = {1, 1, 7, alice};
        else n.notification.data.lock_response = {1, 1, 7, alice, Dv_Bool(false)};
        s->new_actionable_notifications.push_back(n);
        return s->new_actionable_notifications.back();
    }
};

std::string card_item(uint64_t id, const char *what) { return "notification-" + std::to_string(id) + "-" + what; }

}  // namespace

TEST_F(Gui_Null_Locks, LockOnAFileAnotherHoldsSaysTheUserIsQueuedAndOffersToAskTheHolder) {
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    // Asking her is offered at once, beside Lock.
    ASSERT_NE(g->item("Request Lock Ownership"), nullptr) << g->describe();
    EXPECT_TRUE(g->item("Request Lock Ownership")->enabled);
    ASSERT_TRUE(choose("Lock"));
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::LOCK_ASSETS}));
    EXPECT_EQ(queued<Vesk_Queued_Lock_Assets>(0).lock_type, Vesk_Lock_Request_Type::MANUAL);
    g->frames(2);
    ASSERT_NE(g->window("Queued For The Lock"), nullptr) << g->describe();
    EXPECT_EQ(g->text("confirm-question"),
              "alice holds the lock of b.txt.\nYou are queued behind them: the lock comes to you when they unlock "
              "it.\nRequest Lock Ownership asks them to give it to you now.");
    ASSERT_TRUE(g->click("Request Lock Ownership", "Queued For The Lock"));
    g->frame();
    EXPECT_EQ(g->window("Queued For The Lock"), nullptr);
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::LOCK_ASSETS, T::ASK_LOCK}));
    EXPECT_EQ(queued<Vesk_Queued_Ask_Lock>(1).asset_id, 7u);
}

TEST_F(Gui_Null_Locks, LockOnAFileNobodyHoldsAsksNothingMore) {
    Vesk_Workspace_File *b = vesk_ws_file_db_get_with_relative_path(ws().ws_file_db, "b.txt");
    vesk_branch_unlock(&s->project_db.projects[0].branch_db.branches[0], 7, alice);
    b->transient_data.lock_flags = 0;
    g->frames(2);
    ASSERT_TRUE(open_menu(g->item_with_text("ws-file", "b.txt", "Changes")));
    EXPECT_EQ(g->item("Request Lock Ownership"), nullptr);
    ASSERT_TRUE(choose("Lock"));
    g->frames(2);
    EXPECT_EQ(g->window("Queued For The Lock"), nullptr);
    EXPECT_EQ(s.queued_types(), (std::vector<T>{T::LOCK_ASSETS}));
}

// Reject, then the toast's 30 s pass while "Are you sure you want to keep the lock?" waits: the
// card stays with its question, and Yes sends the answer for that file.
TEST_F(Gui_Null_Locks, ARequestCardStaysWhileItsQuestionIsOpenAndItsYesActs) {
    uint64_t id = arrive(Vesk_Notification_Type::LOCK_REQUEST, 25).id;
    g->frames(2);
    ASSERT_TRUE(g->click(card_item(id, "Reject"))) << g->describe();
    g->frame();
    EXPECT_EQ(g->text(card_item(id, "question")), "Are you sure you want to keep the lock?");
    s->new_actionable_notifications[0].time_received -= 20;  // 45 s old now
    g->frames(3);
    ASSERT_NE(g->item(card_item(id, "question")), nullptr) << g->describe();
    ASSERT_TRUE(g->click(card_item(id, "Yes")));
    g->frame();
    ASSERT_EQ(s.queued_types(), (std::vector<T>{T::GIVE_LOCK}));
    const Vesk_Queued_Give_Lock &answer = queued<Vesk_Queued_Give_Lock>(0);
    EXPECT_EQ(answer.asset_id, 7u);
    EXPECT_EQ(answer.user_id, alice);
    EXPECT_FALSE(answer.give);
    // Answered, the card is gone.
    EXPECT_EQ(g->item(card_item(id, "Reject")), nullptr);
}

TEST_F(Gui_Null_Locks, AKeptLockReadsAsTheHoldersChoice) {
    arrive(Vesk_Notification_Type::LOCK_RESPONSE, 1);
    g->frames(2);
    EXPECT_EQ(g->text("notification-body"), "alice chose to keep the lock") << g->describe();
}

// b.txt, in the default changelist, is locked by alice: the commit cannot be made, and the window
// says why on its disabled button; a shelve of it can.
TEST_F(Gui_Null_Locks, ACommitOfAFileAnotherHoldsIsDisabledAndSaysWhy) {
    // Its row warns before any commit is tried.
    ASSERT_TRUE(g->hover(g->item_with_text("ws-file", "b.txt", "Changes")));
    g->frames(40);  // the tooltip's delay
    EXPECT_NE(g->text("##tooltip").find("\nWarning: alice holds its lock; your change cannot be committed until they give it "
                                        "to you."),
              std::string::npos)
        << g->text("##tooltip");
    ASSERT_TRUE(open_menu(g->item("ws-cl-1", "Changes")));
    ASSERT_TRUE(choose("Commit..."));
    g->frames(2);
    const Vesk_Gui_Test_Item *commit = g->item("Commit", "Commit Changelist");
    ASSERT_NE(commit, nullptr) << g->describe();
    EXPECT_FALSE(commit->enabled);
    EXPECT_EQ(commit->text,
              "b.txt is locked by alice: it cannot be committed until they unlock it or give you the lock (Request Lock "
              "Ownership on the file asks them)");
    ASSERT_TRUE(g->click("Close", "Commit Changelist"));
    g->frames(2);
    ASSERT_EQ(g->window("Commit Changelist"), nullptr) << g->describe();
    ASSERT_TRUE(open_menu(g->item("ws-cl-1", "Changes")));
    ASSERT_TRUE(choose("Shelve..."));
    g->frames(2);
    // ImGui keeps the window's first name; its title bar reads "Shelve Changelist".
    ASSERT_NE(g->item("Shelve"), nullptr) << g->describe();
    EXPECT_TRUE(g->item("Shelve")->enabled) << g->item("Shelve")->text;
}
