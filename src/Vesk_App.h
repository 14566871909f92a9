// The user's preferences, kept as the "preferences" property of "preferences.ini" in the app data
// folder: external merge, diff and file-explorer programs, the "open with" programs, and display
// settings. Declarations and their serialized forms only; the application record joins them here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dv_Serialization.h"

// One program offered for opening files: `name` is its menu text, `args` its argument template,
// `extensions` a comma-separated list of file suffixes.
struct Vesk_App_Open_With {
    std::string name;
    std::string path;
    std::string args;
    std::string extensions;
    friend bool operator==(const Vesk_App_Open_With &, const Vesk_App_Open_With &) = default;
};
VESK_DV_RECORD(Vesk_App_Open_With, DV(name, "dv"), DV(path, "dv"), DV(args, "dv"), DV(extensions, "dv"))

struct Vesk_App_Preferences {
    std::string merge_app_path;
    std::string merge_app_args;
    std::string diff_app_args;
    std::string file_explorer_path;
    std::string file_explorer_args;
    std::vector<Vesk_App_Open_With> open_with_entries;
    Dv_Bool show_built_in_server_console;
    float font_scale = 0;
    Dv_Bool optimize_rendering;
    Dv_Bool conflict_window_show_paths;
    int16_t target_framerate = 0;
};
VESK_DV_RECORD(Vesk_App_Preferences, DV(merge_app_path, "dv"), DV(merge_app_args, "dv"), DV(diff_app_args, "dv"),
               DV(file_explorer_path, "dv"), DV(file_explorer_args, "dv"), DV(open_with_entries, "dv"),
               DV(show_built_in_server_console, "dv"), DV(font_scale, "dv"), DV(optimize_rendering, "dv"),
               DV(conflict_window_show_paths, "dv"), DV(target_framerate, "dv"))

