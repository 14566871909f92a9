// The status line's texts on a client's records: what the client is doing (shelve, get and
// reconcile steps with progress and elapsed time), the reconnect countdown, the connection state's
// names, the notifications button's click on the two lists, and the quit question naming the
// transfers under way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_Frame.h"
#include "gui/Vesk_Gui_Main_Window.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Status_Bar.h"

namespace {

// Each test gets a new client from SetUp, writes its records by hand and reads back the text they
// produce. The helpers build that text afresh on every call, so a test can change one field, ask
// again and see just that change.
struct Gui_Status_Bar_Test : ::testing::Test {
    Vesk_App app;
    Vesk_Client *client = nullptr;
    // The text functions take the time as an argument, so a fixed value makes elapsed times and
    // countdowns exact. Start times are set relative to it.
    const double now = 1000.0;

    void SetUp() override { client = vesk_client_create(&app, "", "", "", Vesk_Logger_Output::MEMORY); }
    void TearDown() override {
        // The shelve's file list is only counted here; nothing of it is owned.
        for (Vesk_Changelist_Shelve &shelve : client->shelves_in_progress) shelve.ws_files.clear();
        vesk_client_destroy(client);
    }
    // Appends a record rather than replacing one, so a second call leaves the first shelve at the
    // front. The returned reference is good only until the list is cleared.
    Vesk_Changelist_Shelve &shelve(Vesk_Changelist_Shelve_State state) {
        client->state = Vesk_Client_State::SHELVING;
        client->shelves_in_progress.emplace_back();
        Vesk_Changelist_Shelve &s = client->shelves_in_progress.back();
        s.state = state;
        // 2.5 seconds back reads as "(2s)": the fraction is dropped.
        s.start_time = now - 2.5;
        return s;
    }
    // The returned text is copied into a std::string, so the caller keeps its own copy for
    // comparing.
    std::string activity() const { return std::string(vesk_gui_session_activity_talloc(client, now)); }
    // The quit question of a frame that shows this session, its work seen at `now`.
    std::string quit_question() const {
        Vesk_Gui_Frame frame;
        frame.sessions.emplace_back();
        vesk_gui_session_view(client, &frame, frame.sessions.back());
        // Set after the session view is filled, so the question reads the text worked out at the
        // fixed time.
        frame.sessions.back().activity = activity();
        return vesk_gui_quit_question(frame);
    }
    // Goes through the status record instead of reading the client directly, so these tests also
    // cover what vesk_client_get_status carries over. The record is taken anew on each call.
    std::string reconnect() const {
        Vesk_Client_Status status;
        vesk_client_get_status(client, status);
        return std::string(vesk_gui_status_reconnect_talloc(status, now));
    }
};

}  // namespace

TEST_F(Gui_Status_Bar_Test, ShelveStepsShowProgressAndTheWholeSecondsElapsed) {
    struct Case {
        Vesk_Changelist_Shelve_State state;
        int64_t num_files, num_reverts, index_ack, bytes_ack, bytes_size;
        bool commit;
        const char *text;
    };
    // The acknowledged index is divided by a total that depends on the step. Reverts use
    // num_reverts: 2 of 8 is 25%, where the 4 files would have given 50%. Asset ids and upload
    // preparation use the file count: 1 of 4 is 25%, 6 of 8 is 75%. Uploading goes by bytes: 1536
    // of 4096 is 37.50%, with 1024 bytes to the KB.
    const Case cases[] = {
        {Vesk_Changelist_Shelve_State::BEGIN_SHELVING, 0, 0, 0, 0, 0, false, "Requesting Permission... (2s)"},
        {Vesk_Changelist_Shelve_State::REQUESTING_ASSET_IDS, 4, 0, 1, 0, 0, false, "Requesting Asset Ids... 25.00% (2s)"},
        {Vesk_Changelist_Shelve_State::SENDING_REVERTS, 4, 8, 2, 0, 0, false, "Requesting Reverts... 25.00% (2s)"},
        // Nothing to divide by: an empty placeholder, never a wrong figure.
        {Vesk_Changelist_Shelve_State::SENDING_REVERTS, 4, 0, 0, 0, 0, false, "Requesting Reverts...  (2s)"},
        {Vesk_Changelist_Shelve_State::SHELVING, 8, 0, 6, 0, 0, false, "Preparing Upload... 75.00% (2s)"},
        {Vesk_Changelist_Shelve_State::UPLOADING, 1, 0, 0, 1536, 4096, false, "Uploading 37.50% (1.50 KB / 4.00 KB) (2s)"},
        {Vesk_Changelist_Shelve_State::END_SHELVING, 1, 0, 0, 0, 0, true, "Committing CL 1234 (2s)"},
        {Vesk_Changelist_Shelve_State::END_SHELVING, 1, 0, 0, 0, 0, false, "Finishing up... (2s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The text comes from the front of the list, so the previous row's shelve has to go before
        // this one is added.
        client->shelves_in_progress.clear();
        Vesk_Changelist_Shelve &s = shelve(c.state);
        // The entries are null because only the length of the list matters; a text that looked
        // into a file would crash here.
        s.ws_files.assign((size_t)c.num_files, nullptr);
        s.num_reverts = c.num_reverts;
        s.index_ack = c.index_ack;
        s.bytes_ack = c.bytes_ack;
        s.bytes_size = c.bytes_size;
        // Set for every row, but only the committing text shows it, and there without the
        // thousands dot that the get texts use.
        s.cl_id = 1234;
        s.post_shelve_options.commit = c.commit;
        EXPECT_EQ(activity(), c.text);
        s.ws_files.clear();
    }
    // Only the first shelve is shown; a shelving client without one shows nothing.
    shelve(Vesk_Changelist_Shelve_State::UPLOADING);
    // The loop's last shelve is still at the front, so the uploading one just added is second and
    // its progress stays hidden.
    EXPECT_EQ(activity(), "Finishing up... (2s)");
    client->shelves_in_progress.clear();
    // The client state is still SHELVING here, so the list must be checked for being empty before
    // its front is read.
    EXPECT_EQ(activity(), "");
}

TEST_F(Gui_Status_Bar_Test, GetStepsAreNamedAfterTheShelfOrAsAssets) {
    struct Case {
        Vesk_Shelf_Id shelf_id;
        Vesk_Changelist_Get_State state;
        const char *text;
    };
    // A shelf id holds the changelist and its revision; {0, 0} stands for a get without a shelf
    // and reads "Getting assets". Changelist numbers are grouped with a dot, 1234 as 1.234.
    const Case cases[] = {
        {{1234, 2}, Vesk_Changelist_Get_State::BEGIN_GETTING, "Getting changelist 1.234 revision 2: Requesting Permission (1m 05s)"},
        {{0, 0}, Vesk_Changelist_Get_State::BEGIN_GETTING, "Getting assets: Requesting Permission (1m 05s)"},
        {{7, 1}, Vesk_Changelist_Get_State::SENDING_ASSET_IDS, "Getting changelist 7 revision 1: Receiving Transfers Information 50.00% (1m 05s)"},
        {{7, 1}, Vesk_Changelist_Get_State::DOWNLOADING, "Getting changelist 7 revision 1: Downloading 25.00% (1.00 KB / 4.00 KB) (1m 05s)"},
        {{7, 1}, Vesk_Changelist_Get_State::RESOLVING_CONFLICTS, "Getting changelist 7 revision 1: Resolving Conflicts (1m 05s)"},
        {{7, 1}, Vesk_Changelist_Get_State::COPYING, "Getting changelist 7 revision 1: Copying Files 1 / 3 (1.00 KB / 4.00 KB) (1m 05s)"},
        {{7, 1}, Vesk_Changelist_Get_State::NONE, ""},
    };
    client->state = Vesk_Client_State::GETTING;
    Vesk_Changelist_Get &get = client->get_in_progress;
    // The two sizes differ so that a mixed-up total would show: index_ack 1 is 50% of the 2
    // transfers, but "1 / 3" of the assets while copying.
    get.transfers.resize(2);
    get.assets.resize(3);
    get.index_ack = 1;
    get.bytes_ack = 1024;
    get.bytes_size = 4096;
    // 65.9 seconds reads as "1m 05s"; rounding would give 06. Seconds are padded to two digits
    // once minutes are shown.
    get.start_time = now - 65.9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        get.shelf_id = c.shelf_id;
        get.state = c.state;
        EXPECT_EQ(activity(), c.text);
    }
    // Puts the record back so that TearDown destroys a client with no get under way.
    get.state = Vesk_Changelist_Get_State::NONE;
}

TEST_F(Gui_Status_Bar_Test, ReconcileStepsAndAnIdleClientShowTheirText) {
    struct Case {
        Vesk_Client_State client_state;
        Vesk_Client_Reconcile_State state;
        int64_t read, size;
        const char *text;
    };
    // The client state decides first: the last row leaves a reconcile step set on an idle client
    // and still expects no text. A total of 0 bytes leaves the percentage empty but keeps the
    // space before it. Reconcile texts carry no elapsed time.
    const Case cases[] = {
        {Vesk_Client_State::RECONCILING, Vesk_Client_Reconcile_State::REBUILDING_WS_FILES, 0, 0, "Reconciling - Rebuilding files..."},
        {Vesk_Client_State::RECONCILING, Vesk_Client_Reconcile_State::COMPUTING_CHECKSUMS, 1, 4, "Reconciling - Computing checksums... 25.00%"},
        {Vesk_Client_State::RECONCILING, Vesk_Client_Reconcile_State::COMPUTING_CHECKSUMS, 0, 0, "Reconciling - Computing checksums... "},
        {Vesk_Client_State::RECONCILING, Vesk_Client_Reconcile_State::RECONCILING, 0, 0, "Reconciling"},
        {Vesk_Client_State::RECONCILING, Vesk_Client_Reconcile_State::NONE, 0, 0, ""},
        {Vesk_Client_State::IDLE, Vesk_Client_Reconcile_State::RECONCILING, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        client->state = c.client_state;
        client->reconcile_in_progress.state = c.state;
        client->reconcile_in_progress.checksum_bytes_read = c.read;
        client->reconcile_in_progress.scan.checksum_bytes_size = c.size;
        EXPECT_EQ(activity(), c.text);
    }
    client->reconcile_in_progress.state = Vesk_Client_Reconcile_State::NONE;
}

TEST_F(Gui_Status_Bar_Test, TheReconnectCountdownShowsOneSecondMoreWhileIdleOnly) {
    EXPECT_EQ(reconnect(), "");  // none scheduled
    // 4.2 seconds left is 4 whole seconds plus one, shown as 5. Below, 119.5 becomes 119 plus one,
    // which is 120 and so "2m 00s".
    client->time_can_reconnect = now + 4.2;
    EXPECT_EQ(reconnect(), "Reconnecting in 5s...");
    client->time_can_reconnect = now + 119.5;
    EXPECT_EQ(reconnect(), "Reconnecting in 2m 00s...");
    // A connection given up for the server's silence says so before the countdown.
    client->server_is_silent = true;
    EXPECT_EQ(reconnect(), "The server does not answer. Reconnecting in 2m 00s...");
    client->server_is_silent = false;
    // The reconnect time is still set, so the empty text comes from the client being busy.
    client->state = Vesk_Client_State::RECONCILING;
    EXPECT_EQ(reconnect(), "");
    // Back to idle before the clear; otherwise the busy state alone would explain the empty text.
    client->state = Vesk_Client_State::IDLE;
    vesk_client_clear_reconnect(client);
    EXPECT_EQ(reconnect(), "");
    EXPECT_EQ(client->times_failed_reconnection, 0);
}

TEST(Gui_Status_Bar, ConnectionStatesHaveTheirNames) {
    EXPECT_EQ(vesk_gui_connection_state_name(Vesk_Connection_State::DISCONNECTED), "Disconnected");
    EXPECT_EQ(vesk_gui_connection_state_name(Vesk_Connection_State::CONNECTING), "Connecting");
    EXPECT_EQ(vesk_gui_connection_state_name(Vesk_Connection_State::AUTHENTICATING), "Authenticating");
    EXPECT_EQ(vesk_gui_connection_state_name(Vesk_Connection_State::AUTHENTICATED), "Authenticated");
    EXPECT_EQ(vesk_gui_connection_state_name(Vesk_Connection_State::UNTRUSTED), "");
    // A value outside the enumerators gets an empty name too, so a caller can pass on any state it
    // holds.
    EXPECT_EQ(vesk_gui_connection_state_name((Vesk_Connection_State)200), "");
}

TEST(Gui_Status_Bar, TheButtonAcknowledgesNewNotificationsFirstAndThenTogglesTheList) {
    auto notification = [](uint64_t id) {
        Vesk_Actionable_Notification n;
        n.id = id;
        return n;
    };
    std::vector<Vesk_Actionable_Notification> new_list = {notification(3), notification(4)};
    std::vector<Vesk_Actionable_Notification> waiting = {notification(1)};
    // Starts open, so the check after the first click shows that acknowledging closes the list and
    // does not merely leave it alone.
    bool open = true;
    vesk_gui_status_notifications_click(new_list, waiting, open);
    EXPECT_TRUE(new_list.empty());
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].id, 1u);
    EXPECT_EQ(waiting[1].id, 3u);
    EXPECT_EQ(waiting[2].id, 4u);
    EXPECT_FALSE(open);  // acknowledged, and the list stays closed
    // With nothing new left, this click and the next only flip the flag; the waiting entries stay.
    vesk_gui_status_notifications_click(new_list, waiting, open);
    EXPECT_TRUE(open);
    vesk_gui_status_notifications_click(new_list, waiting, open);
    EXPECT_FALSE(open);
    EXPECT_EQ(waiting.size(), 3u);
}

TEST_F(Gui_Status_Bar_Test, TheQuitQuestionNamesEveryTransferUnderWay) {
    EXPECT_EQ(quit_question(), "Are you sure you want to quit Vesk?");

    // A reconcile is no transfer: stopping it loses nothing.
    client->state = Vesk_Client_State::RECONCILING;
    client->reconcile_in_progress.state = Vesk_Client_Reconcile_State::RECONCILING;
    EXPECT_EQ(quit_question(), "Are you sure you want to quit Vesk?");

    // The helper also switches the client to SHELVING. The reconcile step set above stays in its
    // record but no longer counts, since the client state picks which record is read.
    Vesk_Changelist_Shelve &s = shelve(Vesk_Changelist_Shelve_State::UPLOADING);
    s.bytes_ack = 1536;
    s.bytes_size = 4096;
    EXPECT_EQ(quit_question(),
              "Vesk is still at work:\n"
              "    Uploading 37.50% (1.50 KB / 4.00 KB) (2s)\n"
              "Quitting stops it; it can be started again after the next start.\n"
              "Are you sure you want to quit Vesk?");

    client->shelves_in_progress.clear();
    // No shelf id is set on this get, so its text starts with "Getting assets".
    client->state = Vesk_Client_State::GETTING;
    client->get_in_progress.state = Vesk_Changelist_Get_State::DOWNLOADING;
    client->get_in_progress.start_time = now - 3;
    client->get_in_progress.bytes_ack = 1024;
    client->get_in_progress.bytes_size = 2048;
    std::string question(quit_question());
    // Only the transfer's line is searched for; the wording around it is checked in full above.
    // 1024 of 2048 bytes is 50%.
    EXPECT_NE(question.find("Getting assets: Downloading 50.00% (1.00 KB / 2.00 KB) (3s)"), std::string::npos) << question;
    client->get_in_progress.state = Vesk_Changelist_Get_State::NONE;
}
