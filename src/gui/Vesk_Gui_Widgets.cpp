// The tooltip rule, note and error lines, recorded buttons and the connection inputs.
#include "gui/Vesk_Gui_Widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Network.h"

// Draws the small ImGui items that forms share and judges the text typed into the connection
// fields. The judging functions work on plain text without drawing; the inputs call them for their
// bool result, and the functions that return a sentence apply the same rules, so both agree. The
// server input goes further and writes the split host and port into their own fields. Drawn items
// are also passed to `vesk_gui_test_item`. Tooltip timing is kept in one static state, so the
// hover question has to be asked while its item is still ImGui's last one.
static const ImVec4 VESK_GUI_ERROR_COLOR = ImVec4(1.0f, 0.2f, 0.2f, 0.8f);

// =================================================================================================
// Tooltips
// =================================================================================================

bool vesk_gui_tooltip_hover_step(Vesk_Tooltip_Hover &state, uint32_t item_id, bool is_hovered, float mouse_x,
                                 float mouse_y, double now) {
    // Other items are stepped in the same frame with `is_hovered` false; only the item that owns
    // the state may clear it, or the hovered item's clocks would restart every frame.
    if (!is_hovered) {
        if (state.item_id == item_id) state = {};
        return false;
    }
    // Moving on to another item starts both clocks again, so the first hovered frame returns
    // false.
    if (state.item_id != item_id) {
        state = {item_id, now, now, mouse_x, mouse_y};
        return false;
    }
    // Movement restarts only the still clock. Hovered since 10.00 and last moved at 10.30, the
    // item has 0.40 s of hover at 10.40 but only 0.10 s of rest, so nothing shows; at 10.50 both
    // limits are met.
    if (mouse_x != state.mouse_x || mouse_y != state.mouse_y) {
        state.still_since = now;
        state.mouse_x = mouse_x;
        state.mouse_y = mouse_y;
    }
    return now - state.hover_start >= VESK_TOOLTIP_HOVER_SECONDS && now - state.still_since >= VESK_TOOLTIP_STILL_SECONDS;
}

bool gui_is_item_hovered_for_tooltip() {
    // One state serves all callers; the item id in it tells whose hover is being timed.
    static Vesk_Tooltip_Hover state;
    ImGuiContext &g = *GImGui;
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    // An item without an id of its own (a text) is known by its place.
    uint32_t id = g.LastItemData.ID ? g.LastItemData.ID : ImGui::GetID(&g.LastItemData.Rect);
    ImVec2 mouse = ImGui::GetIO().MousePos;
    return vesk_gui_tooltip_hover_step(state, id, hovered, mouse.x, mouse.y, ImGui::GetTime());
}

void gui_set_tooltip(std::string_view text) {
    // The text goes in as an argument and not as the format, so a "%" in it stays a plain
    // character.
    std::string_view copy = vesk_tprint("%", text);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(copy.data(), copy.data() + copy.size());
    vesk_gui_test_item("##tooltip", text);
    ImGui::EndTooltip();
}

// Notes and errors are sentences: wrapped at the panel's edge rather than cut off there.
static void wrapped_text(std::string_view msg) {
    // A wrap position of 0 means the right edge of the window's content, whatever its width is
    // this frame.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(msg.data(), msg.data() + msg.size());
    ImGui::PopTextWrapPos();
}

void vesk_gui_note_text(std::string_view msg) {
    // This sets the alpha instead of multiplying it, so a note inside a disabled block is not
    // dimmed twice.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.6f);
    wrapped_text(msg);
    ImGui::PopStyleVar();
    vesk_gui_test_item("##note", msg);
}

void vesk_gui_error_text(std::string_view msg) {
    ImGui::PushStyleColor(ImGuiCol_Text, VESK_GUI_ERROR_COLOR);
    wrapped_text(msg);
    ImGui::PopStyleColor();
    vesk_gui_test_item("##error", msg);
}

void vesk_gui_form_reason(const char *id, std::string_view reason) {
    // An empty reason takes no line in the layout and leaves no record.
    if (reason.empty()) return;
    vesk_gui_note_text(reason);
    // The reason is already recorded as "##note"; the second record lets this form's line be told
    // apart from other notes.
    vesk_gui_test_item(id, reason);
}

bool vesk_gui_button(const char *label) {
    bool pressed = ImGui::Button(label);
    vesk_gui_test_item(label);
    return pressed;
}

const char *vesk_gui_tcstr(std::string_view text) {
    // The extra byte is for the terminator. The copy lives only as long as temporary storage does,
    // so it must not be kept.
    char *p = (char *)vesk_talloc((int64_t)text.size() + 1);
    // An empty view may hold a null pointer, which `memcpy` must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    return p;
}

std::string vesk_gui_label_text(std::string_view text) {
    std::string label;
    label.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        label += text[i];
        // Looking at the next source character handles longer runs too: "a##b" becomes "a# #b" and
        // "###" becomes "# # #".
        if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == '#') label += ' ';
    }
    return label;
}

// =================================================================================================
// Rules of the connection inputs
// =================================================================================================

bool vesk_gui_is_valid_port_text(std::string_view port) { return port.empty() || vesk_is_valid_port_digits(port); }

bool vesk_gui_is_valid_email_text(std::string_view email) {
    // The rule also yields a name, which is not needed here.
    std::string_view name;
    return vesk_is_valid_email(email, name);
}

bool vesk_gui_split_server_text(std::string_view server, std::string_view &host, std::string_view &port) {
    // The whole text is the host until a separator is found, so each early return leaves both
    // results set. They are views into `server` and last no longer than its text.
    host = server;
    port = {};
    if (server.empty()) return true;
    size_t k = server.rfind(':');
    if (k == std::string_view::npos) return true;
    // In "[fe80::1]:9000" the last colon follows the bracket and separates; in "[fe80::1]" it lies
    // inside the address and does not. Without a leading bracket the last colon separates in any
    // case, so "fe80::1" gives host "fe80:" and port "1".
    bool separates = !server.starts_with('[') || k <= 1 || server[k - 1] == ']';
    if (!separates) return true;  // a bracketed IPv6 address without a port
    host = server.substr(0, k);
    port = server.substr(k + 1);
    // Host and port stay filled when the port is refused. The host is not judged here, even when
    // it is empty.
    return vesk_gui_is_valid_port_text(port);
}

std::string_view vesk_gui_email_problem(std::string_view email) {
    if (email.empty()) return "Type an e-mail address.";
    if (!vesk_gui_is_valid_email_text(email)) return "The e-mail address is not valid: it takes the form name@host.";
    return {};
}

std::string_view vesk_gui_port_problem(std::string_view port) {
    if (vesk_gui_is_valid_port_text(port)) return {};
    return "The port must be a number from 1024 to 65535 (left empty, it is 9000).";
}

std::string_view vesk_gui_server_problem(std::string_view server) {
    std::string_view host, port;
    if (!vesk_gui_split_server_text(server, host, port)) return vesk_gui_port_problem(port);
    // The buffer also holds the terminator: 127 bytes fit, 128 do not.
    if (host.size() >= sizeof(Vesk_Gui_Host_Field::buffer)) return "The server's host name is too long: it takes at most 127 bytes.";
    return {};
}

// =================================================================================================
// Inputs
// =================================================================================================

// A text input on a fixed field; true when it changed (the count then follows the text).
template <int64_t N>
static bool widgets_input(const char *id, const char *hint, String_Fixed<N> &field, ImGuiInputTextFlags flags = 0) {
    bool changed = ImGui::InputTextWithHint(id, hint, field.buffer.data(), (size_t)N, flags);
    // ImGui edits the buffer directly and knows nothing of the count; without this the field would
    // keep its former length.
    if (changed) field.count = (int64_t)std::string_view(field.buffer.data()).size();
    vesk_gui_test_item(id, to_string_noalloc(field));
    return changed;
}

void vesk_gui_field_label(const char *label, float label_width) {
    ImGui::TextUnformatted(label);
    vesk_gui_test_item(label, label);
    ImGui::SameLine(label_width);
}

bool vesk_gui_email_input(Vesk_Gui_Email_Field &email, float label_width, float input_width) {
    // Judged before the input is drawn, so an edit made in this frame shows in the next call's
    // result.
    bool valid = vesk_gui_is_valid_email_text(to_string_noalloc(email));
    vesk_gui_field_label("Email", label_width);
    ImGui::SetNextItemWidth(input_width);
    widgets_input("##email", "", email);
    return valid;
}

// Splits and judges the server text and writes the host and port fields; a part that does not fit
// its field makes the text invalid and leaves the field empty.
static bool widgets_split_into(const Vesk_Gui_Server_Field &server, Vesk_Gui_Host_Field &host,
                               Vesk_Gui_Port_Field &port) {
    std::string_view host_text, port_text;
    bool valid = vesk_gui_split_server_text(to_string_noalloc(server), host_text, port_text);
    // Strictly less, to leave room for the terminator: the port field of 6 takes five digits, and
    // "123456" does not fit.
    bool host_fits = host_text.size() < sizeof host.buffer;
    bool port_fits = port_text.size() < sizeof port.buffer;
    // Left empty rather than cut, because a shortened host or port would name a different server.
    copy_string_noalloc(host, host_fits ? host_text : std::string_view());
    copy_string_noalloc(port, port_fits ? port_text : std::string_view());
    return valid && host_fits && port_fits;
}

bool vesk_gui_server_input(Vesk_Gui_Server_Field &server, Vesk_Gui_Server_Name_Field &server_name,
                           Vesk_Gui_Host_Field &host, Vesk_Gui_Port_Field &port, float label_width, float input_width) {
    // Splitting before drawing keeps host and port in step with a server text that was set by code
    // and not typed.
    bool valid = widgets_split_into(server, host, port);
    vesk_gui_field_label("Server", label_width);
    // The two inputs share the row with one gap between them: a width of 308 with a spacing of 8
    // gives 150 each.
    float width = (input_width - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    ImGui::SetNextItemWidth(width);
    bool changed = widgets_input("##server", "localhost:9000", server);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(width);
    widgets_input("##server-name", "Name (optional)", server_name);
    // After an edit the split is repeated, so the result and both fields belong to the new text
    // within the same frame.
    if (changed) valid = widgets_split_into(server, host, port);
    return valid;
}

bool vesk_gui_port_input(Vesk_Gui_Port_Field &port, float input_width) {
    bool valid = vesk_gui_is_valid_port_text(to_string_noalloc(port));
    ImGui::SetNextItemWidth(input_width);
    // `valid` must not change before the matching pop below, or ImGui's colour stack would lose
    // its balance; it is judged again only after that.
    if (!valid) ImGui::PushStyleColor(ImGuiCol_Text, VESK_GUI_ERROR_COLOR);
    // The decimal filter still lets through characters such as '.', '+' and '-', so the text has
    // to be judged all the same.
    bool changed = widgets_input("##port", "Port (default 9000)", port, ImGuiInputTextFlags_CharsDecimal);
    if (!valid) ImGui::PopStyleColor();
    if (changed) valid = vesk_gui_is_valid_port_text(to_string_noalloc(port));
    if (gui_is_item_hovered_for_tooltip())
        gui_set_tooltip(vesk_tprint("Port the Server will listen on.\nIf you're not sure just leave it clear,\nit will "
                                    "use the default %",
                                    "9000"));
    return valid;
}

