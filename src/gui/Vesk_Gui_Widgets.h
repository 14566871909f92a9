// The small widgets that forms and panels share: the tooltip rule and calls, a dimmed note and a
// red error line, buttons recorded for the test-only frame description, and the inputs of the
// connection forms (e-mail, "host:port" with an optional name, port, the saved connections) on
// fixed-capacity fields that never allocate. Invalid input is never an error: the inputs return
// false and the forms keep their buttons disabled.
#pragma once

#include <cstdint>
#include <string_view>

#include "String_Fixed.h"
#include "Utf8.h"

using Vesk_Gui_Email_Field = String_Fixed<128>;
using Vesk_Gui_Server_Field = String_Fixed<134>;
using Vesk_Gui_Server_Name_Field = String_Fixed<64>;
using Vesk_Gui_Host_Field = String_Fixed<128>;
using Vesk_Gui_Port_Field = String_Fixed<6>;

// =================================================================================================
// Tooltips
// =================================================================================================
// A tooltip shows once its item has been hovered 0.40 s with the mouse still for 0.15 s, also over
// a disabled item.

constexpr double VESK_TOOLTIP_HOVER_SECONDS = 0.40;
constexpr double VESK_TOOLTIP_STILL_SECONDS = 0.15;

struct Vesk_Tooltip_Hover {
    uint32_t item_id = 0;  // 0: nothing hovered
    double hover_start = 0;
    double still_since = 0;
    float mouse_x = 0, mouse_y = 0;
};

// One frame of the rule for one item: whether its tooltip shows now.
bool vesk_gui_tooltip_hover_step(Vesk_Tooltip_Hover &state, uint32_t item_id, bool is_hovered, float mouse_x,
                                 float mouse_y, double now);
// The rule for the last ImGui item, with the frame's clock and mouse.
bool gui_is_item_hovered_for_tooltip();
// Shows `text` as is ("%" included) as this frame's tooltip.
void gui_set_tooltip(std::string_view text);
// The text at 0.6 alpha, and in the error colour.
void vesk_gui_note_text(std::string_view msg);
void vesk_gui_error_text(std::string_view msg);
// Why a form's button is disabled, dimmed under it and recorded as `id`; nothing for an empty reason.
void vesk_gui_form_reason(const char *id, std::string_view reason);
// A button whose label is the program's own text, recorded for the frame description.
bool vesk_gui_button(const char *label);
// A NUL-terminated copy in temporary storage, for ImGui names and labels.
const char *vesk_gui_tcstr(std::string_view text);
// Text from files, servers or users as the visible part of an ImGui label: a space goes between
// the two characters of every "##", so that ImGui never reads it as the start of an id. The
// caller appends the label's own "###id".
std::string vesk_gui_label_text(std::string_view text);

// =================================================================================================
// Connection inputs
// =================================================================================================

// The split of a server text into host and port, and its judgement: the last ':' separates them
// unless the text is a bracketed IPv6 address without a port ("[fe80::1]"); an empty port is valid
// (the default applies), otherwise the port must be 1 to 5 digits in 1024..65535.
bool vesk_gui_split_server_text(std::string_view server, std::string_view &host, std::string_view &port);
// A port field's judgement: empty, or 1 to 5 digits in 1024..65535.
bool vesk_gui_is_valid_port_text(std::string_view port);
// The e-mail rule of user names.
bool vesk_gui_is_valid_email_text(std::string_view email);
// Why a form's e-mail, "host:port" or port text cannot be used, as a sentence for the line beside
// the form's disabled button; empty when it can.
std::string_view vesk_gui_email_problem(std::string_view email);
std::string_view vesk_gui_server_problem(std::string_view server);
std::string_view vesk_gui_port_problem(std::string_view port);
// Copies `text` into a field, cut at a UTF-8 boundary when it does not fit; false when it was cut.
template <int64_t N>
bool vesk_gui_field_set(String_Fixed<N> &field, std::string_view text) {
    std::string_view kept = utf8_cut_noalloc(text, N - 1);
    copy_string_noalloc(field, kept);
    return kept.size() == text.size();
}
bool vesk_gui_email_input(Vesk_Gui_Email_Field &email, float label_width, float input_width);
bool vesk_gui_server_input(Vesk_Gui_Server_Field &server, Vesk_Gui_Server_Name_Field &server_name,
                           Vesk_Gui_Host_Field &host, Vesk_Gui_Port_Field &port, float label_width, float input_width);
bool vesk_gui_port_input(Vesk_Gui_Port_Field &port, float input_width);
// A form row's label, its field starting `label_width` from the row's start.
void vesk_gui_field_label(const char *label, float label_width);
