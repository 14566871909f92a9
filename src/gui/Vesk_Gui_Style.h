// The GUI's shared metrics (`gui_style`), refreshed from the ImGui style once per frame before
// anything is drawn, so that a change of scale reaches every panel in the same frame; the icon
// glyphs (our own drawings, put into the font atlas beside the text font) and the style editor.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct Vesk_Project;

struct ImFont;
struct ImFontAtlas;

struct Vesk_Gui_Vec2 {
    float x = 0, y = 0;
};
struct Vesk_Gui_Color {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Vesk_Gui_Style {
    float ws_file_half_padding = 1.5f;
    float text_height = 0;
    float field_height = 0;
    float field_height_with_padding = 0;
    ImFont *default_font = nullptr;
    float default_font_size = 0;
    ImFont *icon_font = nullptr;
    float icon_font_size = 0;
    float font_scale = 0;
    Vesk_Gui_Vec2 item_spacing;
    Vesk_Gui_Vec2 window_padding;
    Vesk_Gui_Vec2 frame_padding;
    float ws_file_height = 0;
    float ws_file_padding = 0;
    Vesk_Gui_Vec2 ws_file_spacing;
    float cl_comment_height = 0;
    float label_width = 0;  // the form being drawn sets and restores it; 0 at the start of a frame
    float field_width = 0;
    float scrollbar_size = 0;
    std::array<char, 512> text_buffer = {};
    Vesk_Gui_Color merged_cl_text_color = {0.95f, 0.95f, 0.95f, 1};
    Vesk_Gui_Color unmerged_cl_text_color = {0.393f, 0.393f, 0.393f, 1};
    Vesk_Gui_Color current_cl_outline_color = {1, 1, 1, 1};
    float branch_color_inactive_multiplier = 1.0f;
    uint32_t missing_glyph = 0;  // the first character drawn without a glyph, once it was reported
};

extern Vesk_Gui_Style gui_style;

// The ImGui style values the per-frame fields come from.
struct Vesk_Gui_Style_Source {
    float font_scale = 1;
    float text_line_height = 0;
    float frame_height = 0;
    Vesk_Gui_Vec2 item_spacing;
    Vesk_Gui_Vec2 window_padding;
    Vesk_Gui_Vec2 frame_padding;
    float scrollbar_size = 0;
};

// Refreshes the per-frame fields from `source` (the rule on its own, without ImGui).
void gui_style_update_from(Vesk_Gui_Style &style, const Vesk_Gui_Style_Source &source);
// The same from the current ImGui context; called first in every frame.
void gui_style_update();
// The height of a vertical stack of text labels and framed fields.
float get_ui_elements_height(int64_t num_labels, int64_t num_fields, bool with_window_padding);
// The body of the style editor panel; `project` (may be null) is the shown session's, whose branch
// colours it edits too.
void gui_style_render(Vesk_Project *project);

// =================================================================================================
// Fonts
// =================================================================================================

// The system fonts tried, in order, for characters the text font lacks: each one found is merged
// into the text font for its ranges (a glyph the font already has is kept).
struct Vesk_Gui_Fallback_Font {
    std::string_view path;
    bool is_cjk;  // a CJK font: only the Japanese ranges ImGui knows (kana and the common kanji)
};
extern const std::array<Vesk_Gui_Fallback_Font, 4> vesk_gui_fallback_fonts;
// Merges the fallback fonts present on this machine into `font` (added at `size` pixels), before
// the atlas is built; the number merged.
int vesk_gui_fonts_add_fallbacks(ImFontAtlas *atlas, float size);

// The first code point of `text` that `font` has no glyph for (0 when it has them all): what ImGui
// would draw as its fallback character. Line breaks and tabs need none; a byte that starts no valid
// character is skipped.
uint32_t vesk_gui_font_first_missing(const ImFont *font, std::string_view text);
// Checks text about to be drawn with the current font. The first time a character has no glyph, a
// WARN names its code point and the text; after that nothing more is checked or said.
void vesk_gui_font_check_text(std::string_view text);

// =================================================================================================
// Icon glyphs
// =================================================================================================

#define ICON_LOCK_NOT_WANTED "\xee\x80\x84"   // U+E004 lock with a slash
#define ICON_LOCK_CHECKED "\xee\x80\x85"      // U+E005 lock with a check in a circle
#define ICON_LOCK_REMOTE "\xee\x80\x86"       // U+E006 lock with a clock
#define ICON_FOLDER "\xee\x80\x87"            // U+E007
#define ICON_FOLDER_OPEN "\xee\x80\x88"       // U+E008
#define ICON_FILE "\xee\x80\x89"              // U+E009
#define ICON_NEEDS_RESOLVING "\xee\x80\x8a"   // U+E00A hexagon with an exclamation point
#define ICON_RESOLVED "\xee\x80\x8b"          // U+E00B hexagon with a check
#define ICON_LOCK_OWNER "\xee\x80\x8c"        // U+E00C closed lock
#define ICON_LOCK_ONLY_REMOTE "\xee\x80\x8d"  // U+E00D open lock
#define ICON_NOTIFICATIONS "\xee\x80\x8e"     // U+E00E envelope
#define ICON_SHELF_DOWNLOAD "\xee\x80\x8f"    // U+E00F cloud with a downward arrow
#define ICON_MERGED "\xee\x80\x90"            // U+E010 pull request

constexpr uint32_t VESK_ICON_FIRST = 0xE004;
constexpr uint32_t VESK_ICON_LAST = 0xE010;
constexpr int VESK_ICON_COUNT = (int)(VESK_ICON_LAST - VESK_ICON_FIRST + 1);

// The style editor's table: label (with "%" for the glyph) and glyph, in the table's order.
struct Vesk_Gui_Icon_Label {
    std::string_view label;
    std::string_view glyph;
};
extern const std::array<Vesk_Gui_Icon_Label, 12> vesk_gui_icon_labels;

// Coverage (0..255) of icon `code_point` at a pixel of a size x size cell; 0 outside the table.
uint8_t vesk_gui_icon_coverage(uint32_t code_point, int size, int x, int y);
// Reserves the 13 glyphs of `size` pixels in `font` (added at `font_size` pixels; one fixed advance
// each) before the atlas is built, and draws them into the built atlas's RGBA pixels.
void vesk_gui_icons_reserve(ImFontAtlas *atlas, ImFont *font, float font_size, float size);
void vesk_gui_icons_draw(ImFontAtlas *atlas);
