// The rules of the notification cards and the popups that need no window: which list shows and
// how toasts age, the decision kept by notification id, the age texts, the number of cards that
// fit; the login popup's decision of each frame and the wiping of its fields; the add-tag
// judgement; the connection definitions a form makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Vesk_Client.h"
#include "gui/Vesk_Gui_Notifications.h"
#include "gui/Vesk_Gui_Popups.h"

namespace {

using D = Vesk_Gui_Notification_Decision;

// Sets what these tests tell cards apart by: the id that a decision is kept under, the arrival
// time that ages are measured from, and the asset id that proves which card was taken. The
// requester is 7 unless a caller says otherwise, and no test here reads it.
Vesk_Actionable_Notification lock_request(uint64_t id, double time_received, uint32_t asset_id, uint32_t requester = 7) {
    Vesk_Actionable_Notification n;
    n.id = id;
    n.time_received = time_received;
    n.notification.type = Vesk_Notification_Type::LOCK_REQUEST;
    n.notification.data.lock_request = {1, 1, asset_id, requester};
    return n;
}

// Reduces a list to its ids in list order, so that one comparison covers both which cards are
// present and how they are ordered.
std::vector<uint64_t> ids(const std::vector<Vesk_Actionable_Notification> &list) {
    std::vector<uint64_t> out;
    for (const Vesk_Actionable_Notification &n : list) out.push_back(n.id);
    return out;
}

// Looks at the whole capacity and does not stop at the first zero. A wipe that cleared just the
// first character would make the field read as empty while the rest of the password stayed in
// memory, and that must fail here.
bool all_zero(const std::array<char, VESK_GUI_PASSWORD_CAPACITY> &field) {
    for (char c : field)
        if (c != 0) return false;
    return true;
}

// Clearing comes first because the copy writes no terminator and leaves the tail alone: "1234"
// copied over "12345678" would still read "12345678". The copy checks no bound either, so the text
// must be shorter than VESK_GUI_PASSWORD_CAPACITY to keep a closing zero.
void type(std::array<char, VESK_GUI_PASSWORD_CAPACITY> &field, const std::string &text) {
    field.fill(0);
    std::copy(text.begin(), text.end(), field.begin());
}

}  // namespace

// =================================================================================================
// Notifications
// =================================================================================================

TEST(Gui_Notifications, ToastsOlderThanThirtySecondsMoveToTheWaitingListInOrder) {
    Vesk_Gui_Notifications state;
    // The arrival times 0, 5 and 20 are picked for the calls below. At 30.0 the oldest toast is
    // exactly at the limit; at 35.5 the ages are 35.5, 30.5 and 15.5, so ids 1 and 2 move and id 3
    // stays.
    std::vector<Vesk_Actionable_Notification> fresh = {lock_request(1, 0, 11), lock_request(2, 5, 12), lock_request(3, 20, 13)};
    std::vector<Vesk_Actionable_Notification> waiting = {lock_request(9, -100, 19)};
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 30.0), &fresh);  // 30 s exactly still shows
    EXPECT_EQ(ids(fresh), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 35.5), &fresh);
    EXPECT_EQ(ids(fresh), (std::vector<uint64_t>{3}));
    // Aged toasts are appended behind what already waits, oldest first, so id 9 keeps the front.
    EXPECT_EQ(ids(waiting), (std::vector<uint64_t>{9, 1, 2}));
    // The last one stays while its question is open, whatever its age; answered No, it goes, and
    // nothing is left to show.
    state = {false, 3, D::ACCEPT_CONFIRM};
    // At 51 the toast with id 3 is 31 s old and past the limit. It is held because the state names
    // its id together with ACCEPT_CONFIRM, and the call must leave both of those as they were.
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 51), &fresh);
    EXPECT_EQ(ids(fresh), (std::vector<uint64_t>{3}));
    EXPECT_EQ(state.notification_id, 3u);
    EXPECT_EQ(state.notification_decision, D::ACCEPT_CONFIRM);
    state = {false, 0, D::NONE};
    // The waiting list now has four cards, yet the result is null: while the list is closed,
    // waiting cards are not offered for display.
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 51), nullptr);
    EXPECT_EQ(ids(waiting), (std::vector<uint64_t>{9, 1, 2, 3}));
    EXPECT_EQ(state.notification_id, 0u);
    EXPECT_EQ(state.notification_decision, D::NONE);
}

TEST(Gui_Notifications, AnOpenListShowsTheWaitingOnesAndNothingAgesUntilItCloses) {
    Vesk_Gui_Notifications state;
    state.open = true;
    std::vector<Vesk_Actionable_Notification> fresh = {lock_request(2, 0, 12)};
    std::vector<Vesk_Actionable_Notification> waiting = {lock_request(1, 0, 11)};
    // The toast in the other list is 1000 s old and still stays where it is. Ageing is held back
    // while the list is open, so no card joins the list the user is reading.
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 1000), &waiting);
    EXPECT_EQ(ids(fresh), (std::vector<uint64_t>{2}));
    // The last waiting card gone: the list closes, and the old toast ages out on the next call.
    waiting.clear();
    // An open list that has run empty answers null and clears the open flag in the same call, so
    // the caller needs no closing step of its own.
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 1000), nullptr);
    EXPECT_FALSE(state.open);
    EXPECT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 1000), nullptr);
    EXPECT_EQ(ids(waiting), (std::vector<uint64_t>{2}));
}

// Accept on the second of three toasts; the first ages out before Yes. The card decided is still
// the second one's file, not whatever took its place in the list.
TEST(Gui_Notifications, ADecisionFollowsItsNotificationWhenAnOlderToastAgesOutBeforeYes) {
    Vesk_Gui_Notifications state;
    // At 25 no toast is past 30 s. At 31 the ages are 31, 21 and 11, so id 1 leaves and id 2 moves
    // from the second place to the first. A decision kept by position would now point at id 3 and
    // asset 103.
    std::vector<Vesk_Actionable_Notification> fresh = {lock_request(1, 0, 101), lock_request(2, 10, 102),
                                                       lock_request(3, 20, 103)};
    std::vector<Vesk_Actionable_Notification> waiting;
    ASSERT_EQ(vesk_gui_notifications_shown_list(state, fresh, waiting, 25), &fresh);
    state = {false, 2, D::ACCEPT_CONFIRM};  // "Accept" on the card of asset 102
    std::vector<Vesk_Actionable_Notification> *shown = vesk_gui_notifications_shown_list(state, fresh, waiting, 31);
    ASSERT_EQ(shown, &fresh);
    ASSERT_EQ(ids(fresh), (std::vector<uint64_t>{2, 3}));
    state.notification_decision = D::ACCEPT;  // "Yes"
    Vesk_Actionable_Notification taken;
    // Taking a decided card does three things: it copies the notification out, removes it from the
    // list that was passed in, and resets the state, so the same answer cannot be applied a second
    // time. It is an ASSERT because the lines below read the copy.
    ASSERT_TRUE(vesk_gui_notifications_take_decided(state, *shown, taken));
    EXPECT_EQ(taken.id, 2u);
    EXPECT_EQ(taken.notification.data.lock_request.asset_id, 102u);
    EXPECT_EQ(ids(fresh), (std::vector<uint64_t>{3}));
    EXPECT_EQ(state.notification_decision, D::NONE);
    EXPECT_EQ(state.notification_id, 0u);
}

TEST(Gui_Notifications, ADecisionWhoseNotificationIsGoneOrUnconfirmedTakesNothing) {
    // The expected result of one call: whether a card was handed out, and which decision is left
    // in the state afterwards.
    struct Case {
        const char *name;
        Vesk_Gui_Notifications state;
        bool taken;
        D after;
    };
    // The list holds ids 1 and 3. A pending confirmation survives the call because the user has
    // yet to answer. A final ACCEPT or REJECT for id 5 or 4 finds no card and is dropped to NONE,
    // so it does not linger for a later frame.
    const Case cases[] = {
        {"confirmation pending", {false, 1, D::ACCEPT_CONFIRM}, false, D::ACCEPT_CONFIRM},
        {"no decision", {false, 0, D::NONE}, false, D::NONE},
        {"aged out into the other list", {false, 5, D::ACCEPT}, false, D::NONE},
        {"dismissed by a plug-in meanwhile", {false, 4, D::REJECT}, false, D::NONE},
        {"rejected", {false, 1, D::REJECT}, true, D::NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since a successful take shortens the list from two cards to
        // one.
        std::vector<Vesk_Actionable_Notification> shown = {lock_request(1, 0, 11), lock_request(3, 0, 13)};
        Vesk_Gui_Notifications state = c.state;
        Vesk_Actionable_Notification taken;
        EXPECT_EQ(vesk_gui_notifications_take_decided(state, shown, taken), c.taken);
        EXPECT_EQ(shown.size(), c.taken ? 1u : 2u);
        EXPECT_EQ(state.notification_decision, c.after);
        // The output record is filled just when a card was taken, so its asset is checked in that
        // case alone.
        if (c.taken) {
            EXPECT_EQ(taken.notification.data.lock_request.asset_id, 11u);
        }
    }
}

TEST(Gui_Notifications, AgesReadNowThenMinutesThenHoursAndMinutesThenDays) {
    // The values sit on both sides of each change of unit, and the units round down: 3599 s is 59
    // whole minutes, 3660 s is one hour and one minute, 86399 s is still 23h59m. From one day on
    // the hours are dropped. A negative age, from an arrival time ahead of the clock, reads as
    // "Now".
    const std::pair<double, const char *> cases[] = {
        {0, "Now"},           {59.9, "Now"},         {60, "1m Ago"},        {3599, "59m Ago"},
        {3600, "1h0m Ago"},   {3660, "1h1m Ago"},    {86399, "23h59m Ago"}, {86400, "1d Ago"},
        {3 * 86400 + 5, "3d Ago"}, {-5, "Now"},
    };
    for (const auto &[seconds, text] : cases) EXPECT_EQ(vesk_gui_notification_age_tprint(seconds), text) << seconds;
}

TEST(Gui_Notifications, TheStackShowsOneToSixCardsAndNoMoreThanThereAre) {
    // The count is one less than the whole cards that fit, held between 1 and 6, and then no more
    // than the notifications there are. A height of 3 cards gives 3 - 1 = 2; a height of 20 gives
    // 19, cut to 6, or to 4 when four notifications exist.
    const float card = 130;
    EXPECT_EQ(vesk_gui_notifications_visible_count(100, card, 3), 1);   // less than one card high
    EXPECT_EQ(vesk_gui_notifications_visible_count(2 * card, card, 3), 1);  // 2 - 1
    EXPECT_EQ(vesk_gui_notifications_visible_count(3 * card, card, 3), 2);
    EXPECT_EQ(vesk_gui_notifications_visible_count(20 * card, card, 10), 6);
    EXPECT_EQ(vesk_gui_notifications_visible_count(20 * card, card, 4), 4);
}

// =================================================================================================
// Login popup
// =================================================================================================

namespace {

// Runs the popup frame by frame without a window or a server. The popup keeps its state between
// the calls of one test, while googletest builds a new fixture for each test, so nothing typed or
// sent carries over.
struct Login_Popup_Test : ::testing::Test {
    Vesk_Gui_Login_Popup popup;
    std::vector<std::string> sent;

    // The defaults describe session 1 with the server asking for a password, so a call names just
    // what differs from that. The frame's closed_by_user and server_is_silent are not offered
    // here; tests that need them fill a frame by hand.
    Vesk_Gui_Login_Outcome settle(bool is_open, bool wants_login, int64_t session_id = 1,
                                  Vesk_Connection_State connection = Vesk_Connection_State::AUTHENTICATING,
                                  Vesk_Login_State login = Vesk_Login_State::INPUT_PASSWORD, std::string_view refusal = {}) {
        Vesk_Gui_Login_Frame frame;
        frame.is_open = is_open;
        frame.wants_login = wants_login;
        frame.session_id = session_id;
        frame.connection_state = connection;
        frame.login_state = login;
        frame.refusal = refusal;
        // The callback stands in for the connection. It turns the view into a string of its own,
        // because the popup wipes the typed password once it has been sent, and the text must
        // still be there to compare at the end.
        return vesk_gui_login_popup_settle(popup, frame, [&](std::string_view password) { sent.emplace_back(password); });
    }
    // A frame of the open popup in that state, nothing pressed.
    Vesk_Gui_Login_Outcome see(Vesk_Connection_State connection, Vesk_Login_State login = Vesk_Login_State::NONE,
                               std::string_view refusal = {}) {
        return settle(true, false, 1, connection, login, refusal);
    }
};

}  // namespace

TEST_F(Login_Popup_Test, SevenCharactersAreRefusedAndEightAreSentThenWiped) {
    using O = Vesk_Gui_Login_Outcome;
    // This frame comes before the typing on purpose: the fields are wiped when the frame's session
    // differs from the one the popup is bound to, and text typed earlier could be lost that way.
    EXPECT_EQ(settle(true, false), O::NONE);  // bound to session 1
    type(popup.password, "1234567");
    EXPECT_EQ(settle(true, true), O::NONE);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(all_zero(popup.password));  // kept while the user types
    type(popup.password, "12345678");
    EXPECT_EQ(settle(true, true), O::SENT);
    // One entry proves both that the short password did not reach the callback and that the long
    // one reached it once.
    EXPECT_EQ(sent, (std::vector<std::string>{"12345678"}));
    EXPECT_TRUE(all_zero(popup.password));
}

TEST_F(Login_Popup_Test, ANewPasswordNeedsTheSameConfirmation) {
    using O = Vesk_Gui_Login_Outcome;
    const Vesk_Login_State confirm = Vesk_Login_State::INPUT_AND_CONFIRM_PASSWORD;
    const Vesk_Connection_State authenticating = Vesk_Connection_State::AUTHENTICATING;
    struct Case {
        const char *password, *confirmation;
        O outcome;
    };
    // Each refused row breaks one rule: the last letter differs, both texts match but have 7
    // characters, or the confirmation is empty. Just the final row satisfies both the length and
    // the match.
    const Case cases[] = {{"abcdefgh", "abcdefgx", O::NONE}, {"abcdefg", "abcdefg", O::NONE}, {"abcdefgh", "", O::NONE},
                          {"abcdefgh", "abcdefgh", O::SENT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.confirmation);
        // Both fields are typed again for each row because a refused press keeps its text, which
        // would otherwise run into the next row.
        type(popup.password, c.password);
        type(popup.confirmation, c.confirmation);
        EXPECT_EQ(settle(true, true, 1, authenticating, confirm), c.outcome);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"abcdefgh"}));
    EXPECT_TRUE(all_zero(popup.password));
    EXPECT_TRUE(all_zero(popup.confirmation));
}

TEST_F(Login_Popup_Test, TheCloseButtonAbandonsTheLoginAndLeavesNothingTyped) {
    settle(true, false);
    // Both fields are filled although this state asks for one password, because closing has to
    // wipe the confirmation as well.
    type(popup.password, "secret-typed");
    type(popup.confirmation, "secret-typed");
    EXPECT_EQ(settle(false, false), Vesk_Gui_Login_Outcome::ABANDONED);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(all_zero(popup.password));
    EXPECT_TRUE(all_zero(popup.confirmation));
    // Closed while nothing waits for a password: nothing to abandon, and still nothing kept.
    type(popup.password, "secret-typed");
    EXPECT_EQ(settle(false, false, 1, Vesk_Connection_State::AUTHENTICATED, Vesk_Login_State::NONE),
              Vesk_Gui_Login_Outcome::NONE);
    EXPECT_TRUE(all_zero(popup.password));
}

// The server gives a login a minute and then closes the connection: the popup stays with what was
// typed, asks for one connection at once, and sends the password once the server asks again.
TEST_F(Login_Popup_Test, AConnectionTheServerClosesWhileTypingIsMadeAgainUnderThePopupWithTheTextKept) {
    using O = Vesk_Gui_Login_Outcome;
    using S = Vesk_Connection_State;
    const Vesk_Login_State asked = Vesk_Login_State::INPUT_PASSWORD;
    EXPECT_EQ(see(S::AUTHENTICATING, asked), O::NONE);
    type(popup.password, "1234");
    // The press and the drop fall in the same frame, and the drop decides the outcome. The popup
    // does not connect by itself: it answers RECONNECT and notes that in was_reconnected, which is
    // why the next disconnected frame gets NONE.
    EXPECT_EQ(settle(true, true, 1, S::DISCONNECTED), O::RECONNECT);
    EXPECT_TRUE(popup.was_reconnected);
    EXPECT_EQ(see(S::DISCONNECTED), O::NONE) << "one connection asked for per drop";
    EXPECT_EQ(see(S::CONNECTING), O::NONE);
    EXPECT_EQ(settle(true, true, 1, S::AUTHENTICATING), O::NONE) << "not asked yet: nothing sent";
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(std::string(popup.password.data()), "1234");
    type(popup.password, "12345678");
    // Sending ends the episode of the drop: the field is wiped, was_reconnected is cleared, and
    // is_logging_in is set until the connection gives a verdict.
    EXPECT_EQ(settle(true, true, 1, S::AUTHENTICATING, asked), O::SENT);
    EXPECT_EQ(sent, (std::vector<std::string>{"12345678"}));
    EXPECT_TRUE(all_zero(popup.password));
    EXPECT_TRUE(popup.is_logging_in);
    EXPECT_FALSE(popup.was_reconnected);
    // Logged in: the popup closes.
    EXPECT_EQ(see(S::AUTHENTICATED), O::CLOSED);
    EXPECT_FALSE(popup.is_logging_in);
}

// A refused login is said and not tried again unasked (five failures ban the address); a server
// that asks again (a wrong password) gets the next one typed.
TEST_F(Login_Popup_Test, ARefusalIsNeverRetriedByThePopupAndAnAskAgainTakesTheNextPassword) {
    using O = Vesk_Gui_Login_Outcome;
    using S = Vesk_Connection_State;
    const Vesk_Login_State asked = Vesk_Login_State::INPUT_PASSWORD;
    const std::string_view refused = "Logging in failed: the password is wrong.";
    see(S::AUTHENTICATING, asked);
    type(popup.password, "wrong-one");
    ASSERT_EQ(settle(true, true, 1, S::AUTHENTICATING, asked), O::SENT);
    // The server has stopped asking but has not answered yet. The popup must keep waiting and go
    // on showing that a login is under way.
    EXPECT_EQ(see(S::AUTHENTICATING, Vesk_Login_State::NONE), O::NONE);
    EXPECT_TRUE(popup.is_logging_in);
    // A drop that carries a refusal text answers NONE, where a drop without one answers RECONNECT.
    // It also ends the login under way, so the popup can take input again.
    EXPECT_EQ(see(S::DISCONNECTED, Vesk_Login_State::NONE, refused), O::NONE);
    EXPECT_FALSE(popup.is_logging_in);
    // The old refusal text is still in the frame when the server asks again. It must not block the
    // next password.
    EXPECT_EQ(see(S::AUTHENTICATING, asked, refused), O::NONE);
    type(popup.password, "right-one");
    EXPECT_EQ(settle(true, true, 1, S::AUTHENTICATING, asked, refused), O::SENT);
    EXPECT_EQ(sent, (std::vector<std::string>{"wrong-one", "right-one"}));
    // Closed by its button while not logged in: given up, whatever the connection does.
    type(popup.password, "typed");
    // Filled by hand because settle() cannot set closed_by_user. With that flag the popup answers
    // ABANDONED even on a dropped connection, and it still wipes the text.
    Vesk_Gui_Login_Frame closed;
    closed.session_id = 1;
    closed.closed_by_user = true;
    closed.connection_state = S::DISCONNECTED;
    EXPECT_EQ(vesk_gui_login_popup_settle(popup, closed, [](std::string_view) {}), O::ABANDONED);
    EXPECT_TRUE(all_zero(popup.password));
}

// A connection given up because the server stopped answering is left to the countdown: an at-once
// attempt would skip the back-off.
TEST_F(Login_Popup_Test, ASilentServerIsLeftToTheCountdown) {
    using S = Vesk_Connection_State;
    // The popup first sees a live connection, so the next frame counts as a drop. The
    // server_is_silent flag is what turns the answer from RECONNECT into NONE.
    see(S::AUTHENTICATING);
    Vesk_Gui_Login_Frame frame;
    frame.is_open = true;
    frame.session_id = 1;
    frame.connection_state = S::DISCONNECTED;
    frame.server_is_silent = true;
    EXPECT_EQ(vesk_gui_login_popup_settle(popup, frame, [](std::string_view) {}), Vesk_Gui_Login_Outcome::NONE);
}

TEST(Gui_Login_Popup, EachReasonTheLoginCannotBePressedIsASentence) {
    struct Case {
        const char *password, *confirmation, *problem;
    };
    // An empty password has its own sentence and is not called too short. Two equal texts of 7
    // characters fail on length, so a match alone is not enough. An empty result means that
    // nothing stands in the way of the button.
    const Case cases[] = {
        {"", "", "Type your password."},
        {"1234567", "1234567", "The password is too short: it needs at least 8 characters."},
        {"abcdefgh", "abcdefgx", "The passwords do not match: type the same password twice."},
        {"abcdefgh", "", "The passwords do not match: type the same password twice."},
        {"abcdefgh", "abcdefgh", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(vesk_gui_login_problem(c.password, c.confirmation), c.problem);
    }
    using S = Vesk_Connection_State;
    Vesk_Gui_Login_Popup popup;
    Vesk_Gui_Login_Frame frame;
    frame.connection_state = S::AUTHENTICATING;
    frame.login_state = Vesk_Login_State::INPUT_PASSWORD;
    // An empty text means there is nothing to wait for: the server is asking and the user can
    // type.
    EXPECT_EQ(vesk_gui_login_wait_text(popup, frame, ""), "");
    frame.login_state = Vesk_Login_State::NONE;
    EXPECT_EQ(vesk_gui_login_wait_text(popup, frame, ""), "Waiting for the server to ask for the password...");
    // The frame is the same as in the check before; just is_logging_in changes the sentence. The
    // popup's own memory is needed to tell "not asked yet" from "password sent, no answer yet".
    popup.is_logging_in = true;
    EXPECT_EQ(vesk_gui_login_wait_text(popup, frame, ""), "Logging in...");
    popup.is_logging_in = false;
    frame.connection_state = S::CONNECTING;
    EXPECT_EQ(vesk_gui_login_wait_text(popup, frame, ""), "Connecting to the server...");
    frame.connection_state = S::DISCONNECTED;
    // The third argument is the countdown's text, appended as it is. When it is empty, the
    // sentence names the way out instead.
    EXPECT_EQ(vesk_gui_login_wait_text(popup, frame, "Reconnecting in 25s..."),
              "Not connected to the server. Reconnecting in 25s...");
    EXPECT_EQ(vesk_gui_login_wait_text(popup, frame, ""),
              "Not connected to the server. Close this window to give up the login.");
}

TEST_F(Login_Popup_Test, APasswordTypedForOneSessionIsNeverSentForAnother) {
    settle(true, false, 1);
    type(popup.password, "12345678");
    // Another workspace became current before the login was asked for.
    EXPECT_EQ(settle(true, true, 2), Vesk_Gui_Login_Outcome::NONE);
    // The text is long enough, the button is pressed and the server is asking, so the change of
    // session is the one thing that holds the password back. The popup then belongs to session 2
    // with empty fields.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(all_zero(popup.password));
    EXPECT_EQ(popup.client_session_id, 2);
}

// =================================================================================================
// Add-tag popup
// =================================================================================================

TEST(Gui_Add_Tag, TheNameDecidesTheLineAndTheButton) {
    const std::string invalid = "Invalid tag. Tags cannot be valid changelist ids (i.e. cannot be head, latest, current, a "
                                "number nor start with *).";
    // The value called existing is the changelist that already has the tag, or 0 when none has.
    // The caller supplies it, so the judgement itself needs no lookup.
    struct Case {
        const char *name;
        uint32_t existing;
        std::string message;
        bool is_error, is_move, can_act;
    };
    // The changelist being tagged is 1234 in every row. Reserved words are refused in capitals
    // too. A tag already on 1234 counts as a move but cannot be acted on, since nothing would
    // change; a tag on 7 can be moved. Numbers in the messages are grouped by thousands, hence
    // 1.234.
    const Case cases[] = {
        {"", 0, "", false, false, false},
        {"head", 0, invalid, true, false, false},
        {"LATEST", 0, invalid, true, false, false},
        {"current", 0, invalid, true, false, false},
        {"123", 0, invalid, true, false, false},
        {"*x", 0, invalid, true, false, false},
        {"v1", 0, "", false, false, true},
        {"v1", 1234, "Changelist 1.234 already has this tag.", false, true, false},
        {"V1", 7, "Tag already exists on changelist 7. Want to move it?", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vesk_Gui_Add_Tag_Judgement j = vesk_gui_add_tag_judge(c.name, 1234, c.existing);
        EXPECT_EQ(j.message, c.message);
        EXPECT_EQ(j.is_error, c.is_error);
        EXPECT_EQ(j.is_move, c.is_move);
        EXPECT_EQ(j.can_act, c.can_act);
    }
}

// =================================================================================================
// Connection popups
// =================================================================================================

TEST(Gui_Connections, AFormFillsTheDefaultsAndADefinitionGivesBackItsServerText) {
    // Just the host and the port have defaults. An empty name stays empty, and the e-mail is
    // passed through.
    Vesk_Connection_Def def = vesk_gui_connection_def_from_form("", "", "", "a@b.c");
    EXPECT_EQ(def, (Vesk_Connection_Def{"", "localhost", "9000", "a@b.c"}));
    EXPECT_EQ(vesk_gui_connection_def_from_form("n", "server1", "", "e"), (Vesk_Connection_Def{"n", "server1", "9000", "e"}));
    // The colon goes with the port: an empty host still gives ":9000", while an empty port leaves
    // no colon behind.
    EXPECT_EQ(vesk_gui_connection_server_text({"", "", "9000", ""}), ":9000");
    EXPECT_EQ(vesk_gui_connection_server_text({"", "", "", ""}), "");
    EXPECT_EQ(vesk_gui_connection_server_text({"", "h", "9001", ""}), "h:9001");
}
