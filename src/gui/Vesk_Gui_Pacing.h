// The pacing of the window's frames: when a frame is due, from input, the sessions' work and how
// long frames take. Pure rules on one record, so the tick and the main window share them and tests
// check them without a window.
#pragma once

// Frames go on this long after input or work: ImGui takes a few frames to settle (a popup opens
// the frame after its click, a hover shows the frame after the move), and a tooltip shows once the
// mouse has rested 0.40 s.
inline constexpr double VESK_GUI_AWAKE_SECONDS = 1.0;
// An idle window still draws once a second: clocks and countdowns on screen move on.
inline constexpr double VESK_GUI_IDLE_FRAME_SECONDS = 1.0;
// An idle window's clients still tick this often (reconnect countdowns, plug-ins, file watchers).
inline constexpr double VESK_GUI_IDLE_TICK_SECONDS = 0.1;
// While a client works, drawing takes at most this share of the time...
inline constexpr double VESK_GUI_WORK_DRAW_SHARE = 0.1;
// ...with frames no further apart than these, without and within a second of input.
inline constexpr double VESK_GUI_WORK_MAX_FRAME_INTERVAL = 0.2;
inline constexpr double VESK_GUI_WORK_INPUT_FRAME_INTERVAL = 0.05;

// When the window draws. An idle window rests: frames follow input and the sessions' work (drawn at
// the frame rate while either lasts, then for a short while after, for ImGui's few frames of
// settling), plus one a second for clocks and countdowns on screen. While a session works, frames
// are spaced so that drawing takes at most a tenth of the time: the session's transfers are not
// paced by drawing.
struct Vesk_Gui_Frame_Pacing {
    double last_frame_time = -1e9;   // application clock when the last frame was drawn
    double awake_until = 0;          // frames at the frame rate until then
    double last_input_time = -1e9;   // input last reached the window
    double avg_render_time = 0;      // of the frames drawn, in seconds
    bool clients_working = false;    // some session had work in its last update
};

// The seconds between two frames: the frame rate's; while a session works, long enough that drawing
// (frames of `avg_render_time`) takes at most a tenth of the time, at most 0.2 s (0.05 s within a
// second of input).
double vesk_gui_frame_interval(const Vesk_Gui_Frame_Pacing &pacing, double frame_rate, double now);
// Whether a frame is drawn at `now`: its interval has passed and input or the sessions' work keeps
// the window awake, or a second has passed since the last frame.
bool vesk_gui_frame_is_due(const Vesk_Gui_Frame_Pacing &pacing, double frame_rate, double now);
// A frame was drawn and took `render_time` seconds.
void vesk_gui_pacing_note_frame(Vesk_Gui_Frame_Pacing &pacing, double render_time);
// Input reached the window at `now`: frames are drawn for a short while.
void vesk_gui_pacing_note_input(Vesk_Gui_Frame_Pacing &pacing, double now);
