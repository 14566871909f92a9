// The Git Importer's review screen (what will be imported, the authors the server will refuse and
// what the workspace's rules would leave out; start, asking first when the forced checkouts would
// replace local changes) and its progress screen (three progress lines, the hold-to-stop button,
// continue or close once stopped, failed or finished, and the import's summary). Names from git are
// shown with their control characters escaped, as the log has them.
#include <imgui.h>

#include <cfloat>
#include <string>

#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client_Requests.h"
#include "client/Vesk_Git_Reader.h"
#include "gui/Vesk_Gui_Import_Panel.h"
#include "gui/Vesk_Gui_Session.h"
#include "gui/Vesk_Gui_Style.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "gui/Vesk_Gui_Widgets.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Changelist.h"

// This one string is the popup's title and also the key ImGui finds it by. OpenPopup and
// BeginPopupModal must be given the same text at the same ID stack level, or the question would
// never appear.
static constexpr const char *LOCAL_CHANGES_POPUP = "Replace Local Changes?";
// The fill of the progress bars: the accent blue, opaque.
static const ImVec4 VESK_GUI_IMPORT_PROGRESS_FILL(0.11f, 0.35f, 0.55f, 1.0f);

// One changelist with a file in it is enough to answer yes, and empty changelists don't count.
// Without a workspace the answer is no, so the review screen then starts the import without
// asking.
static bool workspace_has_local_changes(const Vesk_Gui_Session &session) {
    if (!session.workspace) return false;
    for (const Vesk_Workspace_Changelist &ws_cl : session.workspace->ws_changelists)
        if (!ws_cl.files.empty()) return true;
    return false;
}

// Shared by the direct start and the confirmed one. The request is only queued here, so the
// import's own state can still be NONE when the progress screen is first drawn; that screen treats
// NONE as running.
static void start_import(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session) {
    panel->import_state = Vesk_Gui_Import_State::IMPORTING;
    vesk_client_queue_git_import(session.client);
}

// Text from git or the server as the log shows it: control characters escaped.
static std::string shown(std::string_view text) {
    std::string out;
    vesk_log_escape_append(out, text);
    return out;
}

// SameLine keeps the text beside its bullet. TextUnformatted takes the text literally, so a
// percent sign in a name from git is not read as a format specifier.
static void bullet_line(const std::string &text, std::string_view id) {
    ImGui::Bullet();
    ImGui::SameLine();
    ImGui::TextUnformatted(text.c_str());
    vesk_gui_test_item(id, text);
}

// The authors to create that the server's rule refuses: named with the reason, and where their
// commits go unless they are replaced by another user.
static void refused_authors(const Vesk_Import_Git *import) {
    // Holds positions in import->users, not positions in the importing list, so the loop below can
    // look the users up directly.
    std::vector<int64_t> refused;
    for (int64_t index : import->users_importing.indexes)
        if (vesk_import_user_refusal(import->users[(size_t)index]) != Vesk_Command_Error::NONE) refused.push_back(index);
    // Leaves before the blank line is drawn, so the screen has no gap when nobody is refused.
    if (refused.empty()) return;
    ImGui::TextUnformatted("");
    // Chooses the wording in three places: one refused author gives "as a user", "its commits" and
    // "for it", while two give "as users", "their commits" and "for each".
    bool one = refused.size() == 1;
    std::string text = vesk_print(
        "Warning: the server will refuse % as %; % commits will be committed as % unless you go back and choose another "
        "user for % (right-click > Import As > Replace with):",
        vesk_count_print((int64_t)refused.size(), "git author", "git authors"), one ? "a user" : "users", one ? "its" : "their",
        shown(import->importing_username), one ? "it" : "each");
    vesk_gui_import_colored_text(text, 1.0f, 0.9f, 0.2f, 0.8f, "import-review-refused");
    for (size_t i = 0; i < refused.size(); i++) {
        const Vesk_Import_User &user = import->users[(size_t)refused[i]];
        // The whole line is escaped after it is put together, which covers the name, the email and
        // the reason at once. The test id counts within the refused list: users 4 and 9 are
        // reported as import-review-refused-0 and import-review-refused-1.
        bullet_line(shown(vesk_print("% <%> (%): %", user.username, vesk_import_user_email(user),
                                     vesk_count_print(user.num_commits, "commit", "commits"),
                                     vesk_import_user_refusal_text(vesk_import_user_refusal(user)))),
                    vesk_print("import-review-refused-%", (int64_t)i));
    }
}

void vesk_gui_import_review_screen(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session) {
    // The pointer is borrowed from the session and used without a null check, so the caller must
    // only draw this screen while the session has a git import.
    Vesk_Import_Git *import = vesk_gui_session_import(session).git.get();
    const char *intro = "Once you start importing, the following will be executed in this order:";
    ImGui::TextUnformatted(intro);
    vesk_gui_test_item("import-review-intro", intro);
    // Refused authors are left out of this number and listed further down instead: of 5 users to
    // import with 2 refused, the line says 3.
    int64_t num_users = 0;
    for (int64_t index : import->users_importing.indexes)
        if (vesk_import_user_refusal(import->users[(size_t)index]) == Vesk_Command_Error::NONE) num_users++;
    bullet_line(vesk_count_print(num_users, "user", "users") + " will be imported", "import-review-users");
    // Commits are taken from commit_from_index to the end of the list, so 100 commits starting at
    // index 40 give 60.
    bullet_line(vesk_count_print((int64_t)import->commits.size() - import->commit_from_index, "commit", "commits") +
                    " will be imported",
                "import-review-commits");
    bullet_line(vesk_count_print(import->num_tags_placeable, "tag", "tags") + " will be imported", "import-review-tags");
    // The selected tags minus those that can be placed on a commit: 7 selected and 5 placeable
    // leave 2 out, and the extra line is drawn only when the difference is above zero.
    int64_t tags_left_out = (int64_t)import->tags_importing.indexes.size() - import->num_tags_placeable;
    if (tags_left_out > 0)
        bullet_line(vesk_print("% will be left out: % neither imported now nor by an earlier import",
                               vesk_count_print(tags_left_out, "tag", "tags"),
                               tags_left_out == 1 ? "its commit is" : "their commits are"),
                    "import-review-tags-left-out");
    refused_authors(import);
    if (import->num_tip_ignored > 0) {
        std::string text = vesk_print(
            "Warning: % that git tracks in the branch's newest commit % the workspace's ignore rules "
            "(.vesk_ignore) and will be left out of every changelist: %. Change the rules before starting to keep %.",
            vesk_count_print(import->num_tip_ignored, "file", "files"), import->num_tip_ignored == 1 ? "matches" : "match",
            shown(vesk_import_git_names_text(import->tip_ignored_examples, import->num_tip_ignored, VESK_IMPORT_GIT_EXAMPLES)),
            import->num_tip_ignored == 1 ? "it" : "them");
        ImGui::TextUnformatted("");
        vesk_gui_import_colored_text(text, 1.0f, 0.9f, 0.2f, 0.8f, "import-review-ignored");
    }
    ImGui::TextUnformatted("");
    // A wrap position of 0 wraps at the window's right edge. Each push needs its pop, or the
    // wrapping would carry over to the text drawn after it.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted("You can stop the import process in the middle, but make sure to store at which commit short "
                           "hash you stopped to continue at a later date.");
    ImGui::PopTextWrapPos();
    ImGui::TextUnformatted("");
    if (vesk_gui_button("Go Back")) panel->import_state = Vesk_Gui_Import_State::NONE;
    ImGui::SameLine();
    if (vesk_gui_button("Start Importing")) {
        // Each commit is checked out over the workspace's files.
        if (workspace_has_local_changes(session))
            ImGui::OpenPopup(LOCAL_CHANGES_POPUP);
        else
            start_import(panel, session);
    }
    // Called in every frame, not just when the button is pressed, because ImGui draws the popup
    // only while this call is repeated. EndPopup belongs inside the branch: it may be called only
    // when this returned true.
    if (ImGui::BeginPopupModal(LOCAL_CHANGES_POPUP, nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
        // The line breaks are placed by hand because the popup resizes itself to its content and
        // so gives the text no fixed width to wrap at.
        std::string text = vesk_print(
            "The workspace %\nhas local changes. Importing checks out every git commit over the workspace's files,\n"
            "which replaces these changes with the content of each commit.",
            std::string_view(session.status.workspace_path));
        ImGui::TextUnformatted(text.c_str());
        vesk_gui_test_item("import-local-changes-question", text);
        ImGui::TextUnformatted("");
        ImGui::SetItemDefaultFocus();
        // Closes the question and leaves import_state alone, so the user is back on the review
        // screen with nothing queued.
        if (vesk_gui_button("Cancel")) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        if (vesk_gui_button("Replace And Import")) {
            start_import(panel, session);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// A progress bar with its text drawn over it. Its fill stands out from the window and the bar's
// frame, so that a full bar never looks empty.
static void progress_line(float fraction, const std::string &text, const char *id) {
    // The text is laid over the bar by moving the cursor: remember the start, draw the bar, note
    // where the next item belongs, go back for the text, then jump forward again.
    ImVec2 at = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, VESK_GUI_IMPORT_PROGRESS_FILL);
    // A width of -FLT_MIN stretches the bar to the right edge. The empty overlay string suppresses
    // the percentage ImGui would draw by default, which would collide with the text.
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), "");
    ImGui::PopStyleColor();
    ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(at);
    ImGui::TextUnformatted(text.c_str());
    vesk_gui_test_item(id, text);
    // Without this the next item would follow the text, which is lower than the framed bar, and
    // would overlap the bar's bottom edge.
    ImGui::SetCursorPos(after);
}

// What the import did so far, one line each, a few names of each kind.
static void summary_lines(const Vesk_Import_Git *import) {
    // The lines are built anew in each frame, so the summary follows the import's current data.
    // They are escaped here because they can contain names from git.
    std::vector<std::string> lines = vesk_import_git_summary(import);
    ImGui::PushTextWrapPos(0);
    for (size_t i = 0; i < lines.size(); i++) {
        std::string line = shown(lines[i]);
        ImGui::TextUnformatted(line.c_str());
        vesk_gui_test_item(vesk_print("import-summary-%", (int64_t)i), line);
    }
    ImGui::PopTextWrapPos();
    ImGui::TextUnformatted("");
}

bool vesk_gui_import_progress_screen(Vesk_Gui_Import_Panel *panel, const Vesk_Gui_Session &session) {
    Vesk_Import_Git *import = vesk_gui_session_import(session).git.get();
    // Buttons grow with the font but never shrink below their base width: a scale of 1.5 gives 450
    // pixels, while 0.8 still gives 300.
    float scale = gui_style.font_scale > 1 ? gui_style.font_scale : 1.0f;
    ImVec2 button_size(300 * scale, 0);
    const auto &u = import->users_importing;
    const auto &c = import->commits_importing;
    const auto &t = import->tags_importing;
    // The check also keeps the fraction from dividing by zero when no users are imported.
    if (!u.indexes.empty())
        progress_line((float)u.current / (float)u.indexes.size(),
                      vesk_print("Users: % / %", u.current, (int64_t)u.indexes.size()), "import-progress-users");
    else
        progress_line(0, "Users: not importing", "import-progress-users");
    // `last` is inclusive, hence the + 1, and the commit at `current` is not counted as done yet.
    // With first 10, last 19 and current 14 the line reads 4 / 10. An empty range, such as first 0
    // and last -1, has total 0 and shows an empty bar.
    int64_t imported = c.current - c.first, total = c.last - c.first + 1;
    progress_line(total > 0 ? (float)imported / (float)total : 0.0f, vesk_print("Commits: % / %", imported, total),
                  "import-progress-commits");
    // A tag counts once its request has ended.
    int64_t tags_done = t.current - (import->tag_request_id != 0 ? 1 : 0);
    // `current` already includes the tag whose request is still open: with current 3 and a pending
    // request, 2 tags are shown as done.
    if (!t.indexes.empty())
        progress_line((float)tags_done / (float)t.indexes.size(),
                      vesk_print("Tags: % / %", tags_done, (int64_t)t.indexes.size()), "import-progress-tags");
    else
        progress_line(0, "Tags: not importing", "import-progress-tags");
    ImGui::TextUnformatted("");

    // Read once, so that the elapsed time, the countdown and the hold check of this frame agree.
    double now = vesk_app_clock_now();
    bool open = true;
    switch (import->state) {
    case Vesk_Import_Git_State::NONE:
    case Vesk_Import_Git_State::IMPORTING_USERS:
    case Vesk_Import_Git_State::IMPORTING_COMMITS:
    case Vesk_Import_Git_State::IMPORTING_TAGS: {
        // Before the request's first step the run has no start yet.
        ImGui::TextUnformatted(vesk_print("Time elapsed: %", vesk_time_tprint(vesk_import_git_elapsed(import, now))).c_str());
        // `current` can lie outside the range or the list, for instance past the last commit, so
        // it is checked against both before it is used as an index.
        if (import->state == Vesk_Import_Git_State::IMPORTING_COMMITS && c.current <= c.last && c.current >= 0 &&
            c.current < (int64_t)import->commits.size()) {
            const Vesk_Import_Git_Commit &commit = import->commits[(size_t)c.current];
            std::string text = vesk_print("Importing %: %", commit.hash, commit.subject);
            ImGui::TextUnformatted(text.c_str());
            vesk_gui_test_item("import-progress-current", text);
        }
        ImGui::TextUnformatted("");
        // The stop has been requested but the import has not reached a stopped state yet. The
        // disabled button keeps its place and test id, and the break skips the hold logic, so the
        // request can't be made twice.
        if (import->want_to_stop) {
            ImGui::BeginDisabled();
            ImGui::Button("Stopping Import...", button_size);
            vesk_gui_test_item("stop-importing-button", "Stopping Import...");
            ImGui::EndDisabled();
            break;
        }
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.2f, 0.2f, 0.8f));
        // ImGui derives the button's identity from the part starting at ###, so it stays the same
        // item while the countdown changes its label; otherwise the hold would be lost at the
        // first change. The field holds the deadline, not the start: pressed at 100 it is 103, and
        // at 101.2 there are 1.8 seconds left.
        std::string label = panel->time_started_holding_stop_importing < 0
                                ? std::string("Hold To Stop Importing###stop-importing-button")
                                : vesk_print("Stop Importing in %###stop-importing-button",
                                             vesk_time_tprint(std::max(0.0, panel->time_started_holding_stop_importing - now)));
        ImGui::Button(label.c_str(), button_size);
        // Refers to the item drawn last, so it must directly follow the button. It is true from
        // the press until the release.
        bool is_held = ImGui::IsItemActive();
        vesk_gui_test_item("stop-importing-button", label.substr(0, label.find("###")));
        ImGui::PopStyleColor();
        // Runs after the label is drawn, so a new hold shows its countdown from the next frame on.
        // The returned seconds are not needed, as the label works them out from the deadline.
        vesk_gui_import_stop_button_step(panel->time_started_holding_stop_importing, is_held, now, import->want_to_stop);
        break;
    }
    case Vesk_Import_Git_State::STOPPED:
    case Vesk_Import_Git_State::FAILED: {
        std::string text = vesk_gui_import_stopped_text(import);
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
        vesk_gui_test_item("import-stopped-text", text);
        ImGui::TextUnformatted("");
        summary_lines(import);
        // Only reports the wish to close through the return value; the import's state is not
        // touched here.
        if (vesk_gui_button("Close")) open = false;
        ImGui::SameLine();
        // Setting the state back to NONE makes this screen show the running view again while the
        // queued request waits for its first step. Nothing else in the import is reset here.
        if (ImGui::Button("Continue Importing", button_size)) {
            import->state = Vesk_Import_Git_State::NONE;
            panel->import_state = Vesk_Gui_Import_State::IMPORTING;
            vesk_client_queue_git_import(session.client);
        }
        vesk_gui_test_item("Continue Importing");
        break;
    }
    // A finished import has nothing left to continue, so closing is the only choice offered.
    case Vesk_Import_Git_State::OK: {
        std::string text = vesk_print("Finished importing from git (%).", vesk_time_tprint(vesk_import_git_elapsed(import, now)));
        ImGui::TextUnformatted(text.c_str());
        vesk_gui_test_item("import-finished-text", text);
        ImGui::TextUnformatted("");
        summary_lines(import);
        if (ImGui::Button("Close", button_size)) open = false;
        vesk_gui_test_item("Close");
        break;
    }
    }
    return open;
}
