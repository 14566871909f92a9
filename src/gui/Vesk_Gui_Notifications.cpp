// The cards of the actionable notifications: which list shows, the window's size and place, the
// cards drawn around the scroll position, and the decision carried out at the end of the frame.
#include "gui/Vesk_Gui_Notifications.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Print.h"
#include "client/Vesk_Client_Inbox.h"
#include "client/Vesk_Client_Requests.h"
#include "gui/Vesk_Gui_Panels.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "store/Vesk_Asset.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_File.h"
#include "workspace/Vesk_Workspace_Ui.h"

// Draws a stack of lock notifications in a window of its own and carries out what the user decides
// on one. Each frame first chooses the list to show, which while the list is closed also ages
// cards from the new list into the waiting one, then draws the cards near the scroll position. A
// pressed button only writes a card's id and a decision into the shared state. After drawing, a
// final decision takes that card off its list, and for a lock request the answer is queued to the
// client. Sizes are for font scale 1 and are multiplied when used.
constexpr float CARD_WIDTH = 420;
constexpr float CARD_HEIGHT = 130;
constexpr float CHILD_BORDER = 3;
constexpr int64_t MOST_CARDS = 6;
constexpr float PROGRESS_HEIGHT = 5;

// =================================================================================================
// Rules
// =================================================================================================

std::vector<Vesk_Actionable_Notification> *vesk_gui_notifications_shown_list(
    Vesk_Gui_Notifications &state, std::vector<Vesk_Actionable_Notification> &new_list,
    std::vector<Vesk_Actionable_Notification> &waiting_list, double now) {
    // An open list shows the waiting notifications only. Once the last of them is gone the whole
    // state is reset, which closes the list too, and from the next call the new ones can show
    // again.
    if (state.open) {
        if (!waiting_list.empty()) return &waiting_list;
        state = {};
        return nullptr;
    }
    // While the list is open nothing ages: this runs only while it is closed. Nor does the card
    // whose question is open: its answer acts on it where it is.
    auto aged = std::stable_partition(new_list.begin(), new_list.end(), [&](const Vesk_Actionable_Notification &n) {
        bool is_asking = n.id == state.notification_id && state.notification_decision != Vesk_Gui_Notification_Decision::NONE;
        return is_asking || !(now > n.time_received + VESK_GUI_NOTIFICATION_TOAST_SECONDS);
    });
    // The partition is stable, so cards enter the waiting list in the order they had. They are
    // moved out before the erase below drops their emptied places.
    waiting_list.insert(waiting_list.end(), std::make_move_iterator(aged), std::make_move_iterator(new_list.end()));
    new_list.erase(aged, new_list.end());
    if (!new_list.empty()) return &new_list;
    state.notification_id = 0;
    state.notification_decision = Vesk_Gui_Notification_Decision::NONE;
    return nullptr;
}

bool vesk_gui_notifications_take_decided(Vesk_Gui_Notifications &state,
                                         std::vector<Vesk_Actionable_Notification> &shown,
                                         Vesk_Actionable_Notification &taken) {
    using D = Vesk_Gui_Notification_Decision;
    // The two CONFIRM states are questions still open and stay as they are; only REJECT and ACCEPT
    // are carried out.
    if (state.notification_decision != D::REJECT && state.notification_decision != D::ACCEPT) return false;
    uint64_t id = state.notification_id;
    // Cleared before the search, so a decision is used up even when its card has left the list and
    // false is returned.
    state.notification_id = 0;
    state.notification_decision = D::NONE;
    auto it = std::find_if(shown.begin(), shown.end(), [&](const Vesk_Actionable_Notification &n) { return n.id == id; });
    if (id == 0 || it == shown.end()) return false;
    taken = std::move(*it);
    shown.erase(it);
    return true;
}

std::string_view vesk_gui_notification_age_tprint(double seconds) {
    int64_t s = seconds > 0 ? (int64_t)seconds : 0;
    if (s < 60) return vesk_tprint("Now");
    if (s < 3600) return vesk_tprint("%m Ago", s / 60);
    // 3700 seconds gives 1h1m Ago: 3700 / 3600 is 1, and the remaining 100 / 60 is 1. Parts are
    // cut, not rounded, so 119 seconds is still 1m Ago.
    if (s < 86400) return vesk_tprint("%h%m Ago", s / 3600, (s % 3600) / 60);
    return vesk_tprint("%d Ago", s / 86400);
}

int64_t vesk_gui_notifications_visible_count(float work_height, float card_height, int64_t count) {
    // One card height is left free. With cards 130 high, a work height of 600 gives 4 - 1 = 3 and
    // 1000 gives 7 - 1 = 6. Less than two falls back to one, and the result never exceeds count.
    int64_t n = card_height > 0 ? (int64_t)(work_height / card_height) - 1 : 1;
    n = std::min(n, MOST_CARDS);
    if (n < 2) n = 1;
    return std::min(n, count);
}

// =================================================================================================
// One card
// =================================================================================================

namespace {

// Shown by the card; the workspace's node when the path names one.
std::string_view card_path(const Vesk_Gui_Session &session, uint32_t project_id, uint32_t branch_id, uint32_t asset_id) {
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = vesk_gui_session_branch(session, project_id, branch_id, project);
    if (!project || !branch) return vesk_asset_id_tprint(asset_id);
    return vesk_build_true_relative_path_talloc(asset_id, project, branch, 0, 0);
}

// A selectable row of the path, its tail after "..." when it is too long; a click selects and
// reveals the file in the workspace.
void card_path_row(const Vesk_Gui_Session &session, uint64_t id, std::string_view path, float width, float height) {
    // A rough fit, not a measurement: the width of a W plus a tenth is taken for each character,
    // so ordinary Latin text is cut early rather than late.
    float char_width = ImGui::CalcTextSize("W").x * 1.1f;
    int64_t fits = char_width > 0 ? (int64_t)(width / char_width) : 0;
    // Paths are data: the row's label is "##path" and the text is drawn over it.
    std::vector<size_t> starts;  // of each character
    // Collects byte offsets, so that the cut below falls between characters and not inside a
    // multi-byte one. The step is at least 1, or an empty result would loop forever.
    for (size_t at = 0; at < path.size(); at += std::max<size_t>(1, utf8_get_first_character_noalloc(path.substr(at)).size()))
        starts.push_back(at);
    bool is_cut = fits > 0 && (int64_t)starts.size() > fits;
    // With 50 characters and room for 38, the text starts at character 50 - 38 = 12. The index is
    // in range because is_cut requires more characters than fit.
    std::string shown = is_cut ? vesk_print("...%", path.substr(starts[starts.size() - (size_t)fits])) : std::string(path);
    ImVec2 start = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::Selectable("##path", false, 0, ImVec2(width, height));
    vesk_gui_test_item(vesk_tprint("notification-%-path", id), shown);
    if (is_cut && gui_is_item_hovered_for_tooltip()) gui_set_tooltip(path);
    float text_y = start.y + std::max(0.0f, (ImGui::GetItemRectSize().y - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::GetWindowDrawList()->AddText(ImVec2(start.x, text_y), ImGui::GetColorU32(ImGuiCol_Text), shown.data(),
                                        shown.data() + shown.size());
    if (!clicked || !session.workspace || !session.ui) return;
    Vesk_Workspace_File *ws_file = vesk_ws_file_db_get_with_relative_path(session.workspace->ws_file_db, path);
    if (!ws_file) return;
    vesk_workspace_select(*session.ui, ws_file, Vesk_Selection_Mode::SELECT_ONE);
    vesk_workspace_ui_set_scroll_to(*session.ui, ws_file);
}

bool card_button(const char *label, uint64_t id) {
    bool pressed = ImGui::Button(label);
    vesk_gui_test_item(vesk_tprint("notification-%-%", id, label), label);
    return pressed;
}

// Answering takes two presses: Reject or Accept opens a question under the path, and Yes makes the
// answer final. The title goes back to the caller, which draws it last at the top of the card.
void lock_request_body(Vesk_Gui_Notifications &state, const Vesk_Gui_Session &session, const Vesk_Actionable_Notification &n,
                       float z, float width, float bottom_block, std::string &title) {
    using D = Vesk_Gui_Notification_Decision;
    const auto &asked = n.notification.data.lock_request;
    float s = gui_style.font_scale;
    float fp = gui_style.frame_padding.x;
    title = vesk_print("Lock Request: %", vesk_user_db_get_username_or_email_to_print(*session.user_db, asked.requester_id));
    card_path_row(session, n.id, card_path(session, asked.project_id, asked.branch_id, asked.asset_id), width, 0);
    // The state holds one question at a time, so pressing Reject or Accept on another card
    // replaces it, and only the card with the stored id shows Yes and No.
    bool is_deciding = state.notification_id == n.id && state.notification_decision != D::NONE;
    std::string_view question;
    if (is_deciding && state.notification_decision == D::ACCEPT_CONFIRM) question = "Are you sure you want to give the lock?";
    else if (is_deciding && state.notification_decision == D::REJECT_CONFIRM) question = "Are you sure you want to keep the lock?";
    if (!question.empty()) {
        ImGui::TextUnformatted(question.data(), question.data() + question.size());
        vesk_gui_test_item(vesk_tprint("notification-%-question", n.id), question);
    }
    // Counted up from the card's lower edge, so the buttons stay in place whether or not the
    // question line is there.
    ImGui::SetCursorPosY(z + CARD_HEIGHT * s - bottom_block);
    if (is_deciding) {
        // The open flag is carried over, or answering would close the list.
        if (card_button("No", n.id)) state = {state.open, 0, D::NONE};
        ImGui::SameLine(width - ImGui::CalcTextSize("Yes").x - fp);
        if (card_button("Yes", n.id))
            state.notification_decision = state.notification_decision == D::REJECT_CONFIRM ? D::REJECT : D::ACCEPT;
    } else {
        if (card_button("Reject", n.id)) state = {state.open, n.id, D::REJECT_CONFIRM};
        ImGui::SameLine(width - ImGui::CalcTextSize("Accept").x - fp);
        if (card_button("Accept", n.id)) state = {state.open, n.id, D::ACCEPT_CONFIRM};
    }
}

void lock_response_body(Vesk_Gui_Notifications &state, const Vesk_Gui_Session &session, const Vesk_Actionable_Notification &n,
                        float z, float width, float bottom_block, std::string &title) {
    const auto &answer = n.notification.data.lock_response;
    float s = gui_style.font_scale;
    float fp = gui_style.frame_padding.x;
    std::string_view name;
    // A responder id of 0 leaves the name empty, and with it the body: the title then only says
    // that the lock was received or lost.
    if (answer.responder_id != 0) name = vesk_user_db_get_username_or_email_to_print(*session.user_db, answer.responder_id);
    std::string body;
    if (answer.accepted) {
        title = name.empty() ? "Lock Received" : "Lock Request: Accepted";
        if (!name.empty()) body = vesk_print("% gave you lock ownership", name);
    } else {
        title = name.empty() ? "Lock Lost" : "Lock Request: Denied";
        if (!name.empty()) body = vesk_print("% chose to keep the lock", name);
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImVec2 before = ImGui::GetCursorPos();
    ImGui::TextUnformatted(body.data(), body.data() + body.size());
    float body_height = ImGui::GetCursorPos().y - before.y;
    ImGui::PopTextWrapPos();
    vesk_gui_test_item("notification-body", body);
    float dismiss_w = ImGui::CalcTextSize("Dismiss").x;
    std::string_view path = card_path(session, answer.project_id, answer.branch_id, answer.asset_id);
    // The height was measured after wrapping. When the text is higher than one field, the path row
    // is narrowed by the button's width, its padding and a gap, to end before Dismiss.
    if (body_height > gui_style.field_height)
        card_path_row(session, n.id, path, width - dismiss_w - 2 * fp - gui_style.item_spacing.x, gui_style.field_height);
    else
        card_path_row(session, n.id, path, width, 0);
    ImGui::SetCursorPos(ImVec2(width - dismiss_w - fp, z + CARD_HEIGHT * s - bottom_block));
    // An answer needs no confirmation. ACCEPT serves here just to have the card taken off its
    // list; the end of the frame sends nothing for this type.
    if (card_button("Dismiss", n.id)) state = {state.open, n.id, Vesk_Gui_Notification_Decision::ACCEPT};
}

void card(Vesk_Gui_Notifications &state, const Vesk_Gui_Session &session, const Vesk_Actionable_Notification &n, double now) {
    float s = gui_style.font_scale;
    float z = ImGui::GetCursorPosY();
    float width = ImGui::GetContentRegionAvail().x;
    // Height of the buttons' row, the progress bar and two gaps. With gaps of 4, a row of 20 and
    // scale 1 it is 8 + 5 + 20 = 33, so the buttons start 130 - 33 = 97 below the card's top.
    float bottom_block = 2 * gui_style.item_spacing.y + PROGRESS_HEIGHT * s + gui_style.field_height;
    // Stable for the card's life, whatever the lists do around it.
    ImGui::PushID((void *)(uintptr_t)n.id);

    ImGuiWindow *window = ImGui::GetCurrentWindow();
    ImVec2 strip_min(window->Pos.x, window->Pos.y + z - ImGui::GetScrollY());
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImVec2 strip_max(viewport->WorkPos.x + viewport->WorkSize.x, strip_min.y + gui_style.field_height);
    ImGui::GetWindowDrawList()->AddRectFilled(strip_min, strip_max, ImGui::GetColorU32(ImGuiCol_TableHeaderBg));
    ImGui::SetCursorPosY(z + gui_style.field_height);

    std::string title;
    switch (n.notification.type) {
    case Vesk_Notification_Type::LOCK_REQUEST: lock_request_body(state, session, n, z, width, bottom_block, title); break;
    case Vesk_Notification_Type::LOCK_RESPONSE: lock_response_body(state, session, n, z, width, bottom_block, title); break;
    default: assert_and_break(false && "only lock requests and answers are actionable"); break;
    }

    // The bar fills from 0 to 1 over the toast time. In the open list nothing ages, so it stands
    // full.
    float fraction = state.open ? 1.0f : (float)std::min(1.0, (now - n.time_received) / VESK_GUI_NOTIFICATION_TOAST_SECONDS);
    ImGui::ProgressBar(fraction, ImVec2(width, PROGRESS_HEIGHT * s), "");

    // Drawn last, over the strip.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x, z));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopTextWrapPos();
    vesk_gui_test_item(vesk_tprint("notification-%", n.id), title);
    if (state.open) {
        std::string_view age = vesk_gui_notification_age_tprint(now - n.time_received);
        ImGui::SetCursorPos(ImVec2(width - ImGui::CalcTextSize(age.data(), age.data() + age.size()).x, z));
        ImGui::TextUnformatted(age.data(), age.data() + age.size());
        vesk_gui_test_item(vesk_tprint("notification-%-age", n.id), age);
    }
    ImGui::PopID();
    // Moves to exactly one card height below the top, whatever the body used. The scroll
    // arithmetic of the window relies on that equal height.
    ImGui::SetCursorPosY(z + CARD_HEIGHT * s);
}

}  // namespace

// =================================================================================================
// The window
// =================================================================================================

void vesk_gui_notifications(Vesk_Gui *gui, Vesk_Gui_Session &session, float anchor_x, float anchor_y) {
    Vesk_Gui_Notifications &state = gui->notifications;
    double now = vesk_app_clock_now();
    std::vector<Vesk_Actionable_Notification> *shown = vesk_gui_notifications_shown_list(
        state, vesk_gui_session_new_notifications(session), vesk_gui_session_waiting_notifications(session), now);
    if (!shown) return;
    float s = gui_style.font_scale;
    float card_height = CARD_HEIGHT * s;
    int64_t count = (int64_t)shown->size();
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    int64_t n = vesk_gui_notifications_visible_count(viewport->WorkSize.y, card_height, count);
    ImVec2 padding = ImGui::GetStyle().WindowPadding;
    float border = CHILD_BORDER * s;
    ImVec2 size(CARD_WIDTH * s + 2 * padding.x + 2 * border, (float)n * card_height + 2 * padding.y);

    // A window of its own above the panel windows (Dear ImGui 1.86 has no child window that draws
    // over its siblings), placed and bordered as the card stack.
    ImGui::SetNextWindowPos(ImVec2(anchor_x - size.x, anchor_y - size.y));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, border);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    bool visible = ImGui::Begin("notifications", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoFocusOnAppearing);
    // Above the panels, but never above an open popup.
    if (!ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (visible) {
        // Only the cards around the scroll position are drawn; the rest is empty height.
        int64_t k = (int64_t)(ImGui::GetScrollY() / card_height);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)k * card_height);
        // The list is drawn from its end, so its last element is on top. With 10 cards, k = 2 and
        // n = 3, indices 7 down to 4 are drawn: one more than n, since a partly scrolled view can
        // touch n + 1 cards.
        int64_t first = count - 1 - k;
        int64_t last = std::max<int64_t>(first - n, 0);
        for (int64_t i = first; i >= last && i >= 0; i--) card(state, session, (*shown)[(size_t)i], now);
        // Adds the height of the cards below, in that example 7 - 3 = 4 for indices 3 to 0, so
        // that the scroll range covers the whole list.
        if (first - n >= 1) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (float)(first - n) * card_height);
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    // Copied first, because taking the decided card resets the state, and the answer below still
    // needs to know which it was.
    Vesk_Gui_Notification_Decision decision = state.notification_decision;
    Vesk_Actionable_Notification taken;
    if (!vesk_gui_notifications_take_decided(state, *shown, taken)) return;
    // A dismissed lock answer ends here: it is off the list and there is nothing to send.
    if (taken.notification.type != Vesk_Notification_Type::LOCK_REQUEST) return;
    // A rejection is sent too: the asker learns that the owner kept the lock.
    const auto &asked = taken.notification.data.lock_request;
    vesk_client_queue_give_lock(session.client, asked.asset_id, asked.requester_id,
                                decision == Vesk_Gui_Notification_Decision::ACCEPT);
}
