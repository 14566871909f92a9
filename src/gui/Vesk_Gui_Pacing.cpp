// The pacing of the window's frames (see Vesk_Gui_Pacing.h).
#include "gui/Vesk_Gui_Pacing.h"

#include <algorithm>

// Decides when to draw from a shared pacing record: the note functions feed it input and render
// times, the due check reads it through this interval. The caller must set last_frame_time and
// clients_working itself.
double vesk_gui_frame_interval(const Vesk_Gui_Frame_Pacing &pacing, double frame_rate, double now) {
    double interval = frame_rate > 0 ? 1.0 / frame_rate : 0;
    if (!pacing.clients_working) return interval;
    double longest = now - pacing.last_input_time < 1.0 ? VESK_GUI_WORK_INPUT_FRAME_INTERVAL
                                                        : VESK_GUI_WORK_MAX_FRAME_INTERVAL;
    // A 0.01 s average gives 0.09 s, cut to 0.05 s soon after input.
    double spaced = pacing.avg_render_time * (1.0 - VESK_GUI_WORK_DRAW_SHARE) / VESK_GUI_WORK_DRAW_SHARE;
    // The outer max lets a slow frame rate win: at 10 frames a second the interval stays 0.1 s.
    return std::max(interval, std::min(spaced, longest));
}

bool vesk_gui_frame_is_due(const Vesk_Gui_Frame_Pacing &pacing, double frame_rate, double now) {
    double since = now - pacing.last_frame_time;
    if (since >= VESK_GUI_IDLE_FRAME_SECONDS) return true;
    bool awake = pacing.clients_working || now < pacing.awake_until;
    return awake && since >= vesk_gui_frame_interval(pacing, frame_rate, now);
}

void vesk_gui_pacing_note_input(Vesk_Gui_Frame_Pacing &pacing, double now) {
    pacing.last_input_time = now;
    // Never shortens a later deadline.
    pacing.awake_until = std::max(pacing.awake_until, now + VESK_GUI_AWAKE_SECONDS);
}

void vesk_gui_pacing_note_frame(Vesk_Gui_Frame_Pacing &pacing, double render_time) {
    // Quick to follow: the spacing of frames during work rests on it.
    double &average = pacing.avg_render_time;
    // Zero means no sample yet; afterwards 0.008 s and a 0.016 s frame give 0.009 s.
    average = average > 0 ? average + (render_time - average) / 8 : render_time;
}
