// The frame's record and its asks (see the header): session lookup, the windows asked for, the
// question drawn at the main window's level and the followed requests stepped once a frame.
#include "gui/Vesk_Gui_Frame.h"

#include <imgui.h>

#include "gui/Vesk_Gui_Confirm.h"
#include "gui/Vesk_Gui_Request.h"

Vesk_Gui_Session *vesk_gui_frame_session(Vesk_Gui_Frame &frame, int64_t session_id) {
    for (Vesk_Gui_Session &session : frame.sessions)
        if (session.status.session_id == session_id) return &session;
    return nullptr;
}

void vesk_gui_ask_window(Vesk_Gui_Frame &frame, const Vesk_Gui_Window_Ask &ask) { frame.windows.push_back(ask); }

void vesk_gui_ask_changelist_window(Vesk_Gui_Session &session, uint32_t cl_id, uint32_t revision) {
    Vesk_Gui_Window_Ask ask;
    ask.kind = Vesk_Gui_Window_Kind::CHANGELIST;
    ask.session_id = session.status.session_id;
    ask.cl_id = cl_id;
    ask.revision = revision;
    vesk_gui_ask_window(*session.frame, ask);
}

void vesk_gui_ask_session_window(Vesk_Gui_Session &session, Vesk_Gui_Window_Kind kind) {
    Vesk_Gui_Window_Ask ask;
    ask.kind = kind;
    ask.session_id = session.status.session_id;
    vesk_gui_ask_window(*session.frame, ask);
}

void vesk_gui_ask_question(Vesk_Gui_Session &session, std::string_view title, std::string_view text,
                           std::string_view confirm_label, std::function<void(Vesk_Gui_Session &session)> on_confirm) {
    Vesk_Gui_Frame &frame = *session.frame;
    frame.question = {};
    frame.question.session_id = session.status.session_id;
    frame.question.title.assign(title);
    frame.question.text.assign(text);
    frame.question.confirm_label.assign(confirm_label);
    frame.question.on_confirm = std::move(on_confirm);
    frame.has_question = true;
}

void vesk_gui_follow_then(Vesk_Gui_Session &session, uint64_t request_id, const Vesk_Gui_Window_Ask &then,
                          bool then_takes_result) {
    if (request_id == 0) return;
    vesk_client_follow_request(session.client, request_id);
    Vesk_Gui_Followed followed;
    followed.session_id = session.status.session_id;
    followed.request_id = request_id;
    followed.then = then;
    followed.then.session_id = session.status.session_id;
    followed.then_takes_result = then_takes_result;
    session.frame->followed.push_back(std::move(followed));
}

// The question, drawn where it was opened: the main window's level. A session that ended takes its
// question with it.
static void frame_question(Vesk_Gui_Frame &frame) {
    if (!frame.has_question) return;
    Vesk_Gui_Question &q = frame.question;
    Vesk_Gui_Session *session = vesk_gui_frame_session(frame, q.session_id);
    // Opened where it is drawn: the asker may have been a menu, which closes at once.
    if (session && !ImGui::IsPopupOpen(q.title.c_str())) ImGui::OpenPopup(q.title.c_str());
    Vesk_Gui_Confirm_Answer answer =
        session ? vesk_gui_confirm(q.title, q.text, q.confirm_label) : Vesk_Gui_Confirm_Answer::CANCELLED;
    if (answer == Vesk_Gui_Confirm_Answer::NONE) return;
    // Taken out first: the action may ask a question of its own.
    Vesk_Gui_Question asked = std::move(q);
    frame.question = {};
    frame.has_question = false;
    if (answer == Vesk_Gui_Confirm_Answer::CONFIRMED && asked.on_confirm) asked.on_confirm(*session);
}

static void frame_followed(Vesk_Gui_Frame &frame) {
    for (size_t i = 0; i < frame.followed.size();) {
        Vesk_Gui_Followed &f = frame.followed[i];
        Vesk_Gui_Session *session = vesk_gui_frame_session(frame, f.session_id);
        Vesk_Gui_Request request;
        request.id = f.request_id;
        request.state = Vesk_Gui_Request_State::PENDING;
        if (session && vesk_gui_request_poll(request, session->client) == Vesk_Gui_Request_State::PENDING) {
            i++;
            continue;
        }
        if (session && request.state == Vesk_Gui_Request_State::DONE) {
            Vesk_Gui_Window_Ask then = f.then;
            if (f.then_takes_result) then.ws_cl_id = request.result_id;
            vesk_gui_ask_window(frame, then);
        }
        frame.followed.erase(frame.followed.begin() + (std::ptrdiff_t)i);
    }
}

void vesk_gui_frame_questions_and_followed(Vesk_Gui_Frame &frame) {
    frame_question(frame);
    frame_followed(frame);
}
