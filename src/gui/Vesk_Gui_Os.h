// What the GUI would hand to the operating system (a web or mail address, a native folder or
// program picker, deleting a folder tree): on this platform none of it is offered, the operations
// answer with fixed results and the browse buttons explain why in a tooltip. Also the two developer
// panels: the style editor and a client's string-cache viewer.
#pragma once

#include <string_view>

struct Vesk_Gui;
struct Vesk_Project;
struct String_Cache;

void vesk_open_url(std::string_view url);
void vesk_open_mail(std::string_view email);
// Always an empty path and false: the caller keeps its field as it was.
bool vesk_gui_choose_folder_talloc(std::string_view &path);
bool vesk_gui_choose_executable_talloc(std::string_view &path);
// Always false; nothing is deleted.
bool delete_directory_custom(std::string_view dirname);
// The tooltip of a browse button (also a disabled one) once the mouse rests on it.
void vesk_gui_show_linux_os_pick_unsupported();
// The "Style Editor" window while its panel flag is set.
void vesk_gui_style_editor_panel(Vesk_Gui *gui, Vesk_Project *project);
// The list of a string cache, drawing only the visible lines.
void vesk_gui_string_cache_debugger_render(const String_Cache &cache);
