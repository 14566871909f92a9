// The shared metrics, the fallback fonts and the check for characters no font has, the icon
// glyphs drawn by us into the font atlas, and the style editor body.
#include "gui/Vesk_Gui_Style.h"

#include <imgui.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "gui/Vesk_Gui_Settings.h"
#include "gui/Vesk_Gui_Test_Frame.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"

// Turns ImGui's current style into the sizes the panels share, fills gaps in the text font from
// system fonts, and paints the icons from geometric formulas. Font setup has a fixed order:
// fallback fonts and icon cells are added before the atlas is built, and the icons are painted
// into its pixels afterwards, using the cell ids and pixel size kept in two statics. The missing
// glyph check reports once and remembers that in this object, which the refresh of the metrics
// leaves alone. The style editor writes straight into this object, the default branch colours and
// the project's branches.
Vesk_Gui_Style gui_style;

// =================================================================================================
// Metrics
// =================================================================================================

void gui_style_update_from(Vesk_Gui_Style &style, const Vesk_Gui_Style_Source &source) {
    // The copied values come first because the sums below read them back from `style`. Fields not
    // assigned here, such as the fonts, the colours and the reported glyph, keep their values from
    // frame to frame.
    style.font_scale = source.font_scale;
    style.text_height = source.text_line_height;
    style.field_height = source.frame_height;
    style.item_spacing = source.item_spacing;
    style.window_padding = source.window_padding;
    style.frame_padding = source.frame_padding;
    style.field_height_with_padding = style.field_height + 2 * style.frame_padding.y;
    // With the default half padding of 1.5 and a text height of 13, the padding is 3 and the row
    // 16 high.
    style.ws_file_padding = 2 * style.ws_file_half_padding;
    style.ws_file_height = style.ws_file_padding + style.text_height;
    // No vertical spacing: the row height already contains the padding between rows.
    style.ws_file_spacing = {style.item_spacing.x, 0};
    // Room for four lines of text: with a text height of 13 and a vertical frame padding of 3 this
    // is 58.
    style.cl_comment_height = 4 * style.text_height + 2 * style.frame_padding.y;
    style.scrollbar_size = source.scrollbar_size;
    style.label_width = 0;
    style.field_width = 0;
}

// Only this step touches ImGui. It copies the values into a plain struct, so that the rule for the
// derived sizes can run without a context.
void gui_style_update() {
    const ImGuiStyle &style = ImGui::GetStyle();
    Vesk_Gui_Style_Source source;
    source.font_scale = ImGui::GetIO().FontGlobalScale;
    source.text_line_height = ImGui::GetTextLineHeight();
    source.frame_height = ImGui::GetFrameHeight();
    source.item_spacing = {style.ItemSpacing.x, style.ItemSpacing.y};
    source.window_padding = {style.WindowPadding.x, style.WindowPadding.y};
    source.frame_padding = {style.FramePadding.x, style.FramePadding.y};
    source.scrollbar_size = style.ScrollbarSize;
    gui_style_update_from(gui_style, source);
}

float get_ui_elements_height(int64_t num_labels, int64_t num_fields, bool with_window_padding) {
    assert_and_break(num_labels >= 0 && num_fields >= 0);
    float height = with_window_padding ? 2 * gui_style.window_padding.y : 0;
    height += (float)num_labels * gui_style.text_height + (float)num_fields * gui_style.field_height;
    // There is one gap fewer than elements. Two labels of 13 and two fields of 19, with spacing 4
    // and window padding 8, give 16 + 64 + 12 = 92.
    height += (float)(num_labels + num_fields - 1) * gui_style.item_spacing.y;
    return height;
}

// =================================================================================================
// Fonts
// =================================================================================================

// Debian's packages: fonts-noto-cjk, fonts-wqy-microhei, fonts-droid-fallback (CJK), and
// fonts-dejavu-core, which most desktops have.
const std::array<Vesk_Gui_Fallback_Font, 4> vesk_gui_fallback_fonts = {{
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", true},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", true},
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", true},
}};

// Call this right after adding the text font: merging goes into the font that was added last.
// Where two fonts have the same character the earlier one wins, so the order of the table is an
// order of preference.
int vesk_gui_fonts_add_fallbacks(ImFontAtlas *atlas, float size) {
    // Everything below the private use area, where the icons are.
    static const ImWchar all_ranges[] = {0x0020, 0xDFFF, 0};
    int merged = 0;
    bool has_cjk = false;
    for (const Vesk_Gui_Fallback_Font &fallback : vesk_gui_fallback_fonts) {
        if (fallback.is_cjk && has_cjk) continue;  // one CJK font is enough
        std::string path(fallback.path);
        // A font that is not installed is normal, while ImGui treats a file it cannot open as a
        // usage error and asserts. So the file is tested first.
        if (::access(path.c_str(), R_OK) != 0) continue;
        ImFontConfig config;
        config.MergeMode = true;
        // ImGui keeps only the pointer to the ranges until the atlas is built, which is why the
        // array above is static. A local array would be gone by then.
        const ImWchar *ranges = fallback.is_cjk ? atlas->GetGlyphRangesJapanese() : all_ranges;
        if (!atlas->AddFontFromFileTTF(path.c_str(), size, &config, ranges)) continue;
        vesk_log(Vesk_Log_Level::DEBUG, "Added the glyphs of % for characters the text font lacks", fallback.path);
        // Set only after a font was really added, so a CJK font that is absent or fails to load
        // lets the next one be tried.
        has_cjk = has_cjk || fallback.is_cjk;
        merged++;
    }
    return merged;
}

// The result 0 is unambiguous, because the zero byte is a control character and is never reported
// as missing.
uint32_t vesk_gui_font_first_missing(const ImFont *font, std::string_view text) {
    if (!font) return 0;
    for (size_t at = 0; at < text.size();) {
        if ((unsigned char)text[at] < 0x80) {  // the common case, ASCII
            unsigned char c = (unsigned char)text[at++];
            // Control characters, line breaks and tabs among them, draw nothing and so need no
            // glyph.
            if (c >= 0x20 && c != 0x7F && !font->FindGlyphNoFallback((ImWchar)c)) return c;
            continue;
        }
        // A byte that starts no valid character is passed over, as every walk of text does.
        std::string_view character = utf8_get_first_character_noalloc(text.substr(at));
        if (character.empty()) {
            // Steps over a single byte, so the walk goes on at the very next one and always ends.
            at++;
            continue;
        }
        at += character.size();
        uint32_t cp = utf8_character_to_unicode(character);
        // The range is tested before the cast. Where ImWchar has 16 bits, U+1F600 would otherwise
        // be cut to U+F600 and the wrong glyph looked up.
        if (cp > IM_UNICODE_CODEPOINT_MAX || !font->FindGlyphNoFallback((ImWchar)cp)) return cp;
    }
    return 0;
}

void vesk_gui_font_check_text(std::string_view text) {
    // The stored code point doubles as the flag for having reported, so after the first report
    // each call costs one comparison.
    if (gui_style.missing_glyph != 0) return;
    uint32_t cp = vesk_gui_font_first_missing(ImGui::GetFont(), text);
    if (cp == 0) return;
    gui_style.missing_glyph = cp;
    char code[16];
    // Padded to at least four digits, as in U+00E9. Even the largest 32-bit value takes 11 bytes
    // with its end, so the buffer suffices.
    std::snprintf(code, sizeof code, "U+%04X", (unsigned)cp);
    vesk_log(Vesk_Log_Level::WARN,
             "The font has no glyph for character % in \"%\"; such characters are drawn as a placeholder. Further "
             "missing characters are not reported",
             std::string_view(code), text);
}

// =================================================================================================
// Icon glyphs
// =================================================================================================
// Each icon is a shape over the unit square (x right, y down), sampled 4 x 4 times per pixel.

const std::array<Vesk_Gui_Icon_Label, 12> vesk_gui_icon_labels = {{
    {"Folder: %", ICON_FOLDER},
    {"Folder Open: %", ICON_FOLDER_OPEN},
    {"File: %", ICON_FILE},
    {"Needs Resolving: %", ICON_NEEDS_RESOLVING},
    {"Resolved: %", ICON_RESOLVED},
    {"Lock Owner: %", ICON_LOCK_OWNER},
    {"Lock Remote: %", ICON_LOCK_REMOTE},
    {"Lock Not Wanted (unused): %", ICON_LOCK_NOT_WANTED},
    {"Lock Only Remote: %", ICON_LOCK_ONLY_REMOTE},
    {"Shelf Download: %", ICON_SHELF_DOWNLOAD},
    {"Merged: %", ICON_MERGED},
    {"Notifications: %", ICON_NOTIFICATIONS},
}};

// The edges belong to the rectangle, so shapes that share an edge join without a gap.
static bool in_rect(float x, float y, float x0, float y0, float x1, float y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}
static bool in_ring(float x, float y, float cx, float cy, float r0, float r1) {
    float d = std::hypot(x - cx, y - cy);
    return d >= r0 && d <= r1;
}
static bool in_disc(float x, float y, float cx, float cy, float r) { return in_ring(x, y, cx, cy, 0, r); }
// Measures the distance to the nearest point of the segment, which gives the stroke round ends.
// The two end points must differ, or the division is by zero.
static bool on_segment(float x, float y, float ax, float ay, float bx, float by, float half_width) {
    float dx = bx - ax, dy = by - ay;
    float t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    // For a segment from (0, 0) to (1, 0) and the point (1.2, 0), t is 1.2 and becomes 1, so the
    // distance is 0.2 from the end. Unclamped it would be 0, and the stroke would run on without
    // end.
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half_width;
}
static bool in_hexagon(float x, float y) {
    // Folding both axes around the centre lets the limits for one quarter describe the whole
    // shape. The last limit is the slanted edge: at dx 0.42 it allows dy up to about 0.285.
    float dx = std::fabs(x - 0.5f), dy = std::fabs(y - 0.5f);
    return dy <= 0.46f && dx <= 0.42f && dx * 0.5f + dy * 0.866f <= 0.46f * 0.95f + 0.02f;
}
// A lock's body and its shackle, closed or opened to the left.
static bool lock_shape(float x, float y, bool open) {
    bool body = in_rect(x, y, 0.12f, 0.45f, 0.88f, 0.95f);
    // The open shackle sits further left and higher than the closed one.
    float cx = open ? 0.30f : 0.5f, cy = open ? 0.30f : 0.42f;
    // As y grows downwards, y <= cy keeps the upper half of the ring.
    bool arc = in_ring(x, y, cx, cy, 0.17f, 0.29f) && y <= cy;
    // The legs reach down to 0.5, past the body's top at 0.45, so no seam shows. The open lock has
    // only the right leg, which still stands in the body.
    bool legs = (in_rect(x, y, cx - 0.29f, cy, cx - 0.17f, 0.5f) && !open) || in_rect(x, y, cx + 0.17f, cy, cx + 0.29f, 0.5f);
    bool keyhole = in_disc(x, y, 0.5f, 0.65f, 0.07f) || in_rect(x, y, 0.46f, 0.65f, 0.54f, 0.82f);
    // The keyhole is cut from the body alone, before the shackle is added.
    return (body && !keyhole) || arc || legs;
}

// Tells whether one point is inked. Details are cut out of a larger shape rather than drawn in a
// second colour, since a glyph has only coverage.
static bool icon_shape(uint32_t code_point, float x, float y) {
    switch (code_point) {
    case 0xE004:  // lock with a slash
        // The cut is twice as wide as the slash drawn into it, leaving a clear gap of 0.06 on
        // either side.
        return (lock_shape(x, y, false) && !on_segment(x, y, 0.05f, 0.05f, 0.95f, 0.95f, 0.12f)) ||
               on_segment(x, y, 0.05f, 0.05f, 0.95f, 0.95f, 0.06f);
    case 0xE005:  // lock with a check in a circle
        // The lock is cut away to a radius of 0.30 and the badge fills 0.25, so a clear ring parts
        // them. The check itself is a hole in the badge.
        return (lock_shape(x, y, false) && !in_disc(x, y, 0.72f, 0.74f, 0.30f)) ||
               (in_disc(x, y, 0.72f, 0.74f, 0.25f) && !on_segment(x, y, 0.60f, 0.75f, 0.69f, 0.84f, 0.05f) &&
                !on_segment(x, y, 0.69f, 0.84f, 0.86f, 0.63f, 0.05f));
    case 0xE006:  // lock with a clock
        return (lock_shape(x, y, false) && !in_disc(x, y, 0.72f, 0.74f, 0.30f)) ||
               (in_disc(x, y, 0.72f, 0.74f, 0.25f) && !on_segment(x, y, 0.72f, 0.74f, 0.72f, 0.58f, 0.04f) &&
                !on_segment(x, y, 0.72f, 0.74f, 0.85f, 0.74f, 0.04f));
    case 0xE007:  // closed folder
        return in_rect(x, y, 0.05f, 0.15f, 0.42f, 0.30f) || in_rect(x, y, 0.05f, 0.25f, 0.95f, 0.85f);
    case 0xE008: {  // open folder
        // The back is an outline open at the bottom, where the front covers it.
        bool back = in_rect(x, y, 0.05f, 0.15f, 0.40f, 0.28f) || (in_rect(x, y, 0.05f, 0.22f, 0.80f, 0.85f) &&
                                                                  !in_rect(x, y, 0.14f, 0.31f, 0.71f, 0.85f));
        // The front widens downwards: from 0.21 to 0.84 at its top edge, and from 0.05 to 1.0 at y
        // 0.85.
        bool front = y >= 0.45f && y <= 0.85f && x >= 0.05f + (0.85f - y) * 0.4f && x <= 0.95f - (0.85f - y) * 0.4f + 0.05f;
        return back || front;
    }
    case 0xE009: {  // file with a folded corner
        // The corner is cut along a diagonal from (0.55, 0.05) to (0.85, 0.35). The block above
        // 0.35 and right of 0.45 is left out of the hollow inside, so it stays filled as the fold.
        bool sheet = in_rect(x, y, 0.15f, 0.05f, 0.85f, 0.95f) && !(x > 0.55f && y < 0.05f + (x - 0.55f));
        bool inside = in_rect(x, y, 0.25f, 0.15f, 0.75f, 0.85f) && !(x > 0.45f && y < 0.35f + (x - 0.45f) * 0.0f + 0.0f);
        return sheet && !inside;
    }
    case 0xE00A:  // hexagon with an exclamation point
        return in_hexagon(x, y) && !in_rect(x, y, 0.44f, 0.20f, 0.56f, 0.60f) && !in_disc(x, y, 0.5f, 0.75f, 0.07f);
    case 0xE00B:  // hexagon with a check
        return in_hexagon(x, y) && !on_segment(x, y, 0.28f, 0.52f, 0.44f, 0.68f, 0.07f) &&
               !on_segment(x, y, 0.44f, 0.68f, 0.74f, 0.34f, 0.07f);
    case 0xE00C: return lock_shape(x, y, false);  // closed lock
    case 0xE00D: return lock_shape(x, y, true);   // open lock
    case 0xE00E: {                                // envelope
        bool frame = in_rect(x, y, 0.05f, 0.20f, 0.95f, 0.80f) && !in_rect(x, y, 0.12f, 0.27f, 0.88f, 0.73f);
        // The two strokes of the flap meet at (0.5, 0.55).
        return frame || on_segment(x, y, 0.08f, 0.23f, 0.5f, 0.55f, 0.05f) ||
               on_segment(x, y, 0.92f, 0.23f, 0.5f, 0.55f, 0.05f);
    }
    case 0xE00F: {  // cloud with a downward arrow
        bool cloud = in_disc(x, y, 0.30f, 0.55f, 0.22f) || in_disc(x, y, 0.55f, 0.42f, 0.27f) ||
                     in_disc(x, y, 0.76f, 0.58f, 0.19f) || in_rect(x, y, 0.30f, 0.55f, 0.76f, 0.77f);
        // The arrow is a hole in the cloud. Its head narrows from a half width of 0.18 at y 0.60
        // to a point at 0.80.
        bool arrow = in_rect(x, y, 0.45f, 0.35f, 0.55f, 0.62f) ||
                     (y >= 0.60f && y <= 0.80f && std::fabs(x - 0.5f) <= (0.80f - y) * 0.9f);
        return cloud && !arrow;
    }
    case 0xE010:  // pull request: two branches joined at the top right
        return in_ring(x, y, 0.25f, 0.18f, 0.06f, 0.14f) || in_ring(x, y, 0.25f, 0.82f, 0.06f, 0.14f) ||
               in_ring(x, y, 0.75f, 0.82f, 0.06f, 0.14f) || in_rect(x, y, 0.20f, 0.30f, 0.30f, 0.70f) ||
               in_rect(x, y, 0.70f, 0.35f, 0.80f, 0.70f) || on_segment(x, y, 0.75f, 0.35f, 0.60f, 0.20f, 0.05f) ||
               on_segment(x, y, 0.60f, 0.20f, 0.45f, 0.20f, 0.05f) ||
               (x >= 0.38f && x <= 0.50f && std::fabs(y - 0.20f) <= (x - 0.38f) * 1.0f);
    default: return false;
    }
}

// Takes 16 samples per pixel at the offsets 0.125, 0.375, 0.625 and 0.875 on each axis, so that
// edges come out smooth. Sizes of 0 or less return before the division by size.
uint8_t vesk_gui_icon_coverage(uint32_t code_point, int size, int x, int y) {
    if (code_point < VESK_ICON_FIRST || code_point > VESK_ICON_LAST || size <= 0) return 0;
    int hits = 0;
    for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++)
            if (icon_shape(code_point, ((float)x + (sx + 0.5f) / 4) / (float)size, ((float)y + (sy + 0.5f) / 4) / (float)size))
                hits++;
    // All 16 hits give 255, and 8 hits give 127, since the division rounds down.
    return (uint8_t)(hits * 255 / 16);
}

// Written when the cells are reserved and read when they are drawn, so both calls must be given
// the same atlas, in that order. The index is the code point less VESK_ICON_FIRST.
static int icon_rect_ids[VESK_ICON_COUNT];
static int icon_pixel_size = 0;

// With a font size of 18 and an icon size of 14, the cell starts 3 below the top of the line, ends
// 1 above its bottom, and advances by 15.
void vesk_gui_icons_reserve(ImFontAtlas *atlas, ImFont *font, float font_size, float size) {
    icon_pixel_size = std::max(1, (int)std::lround(size));
    for (int i = 0; i < VESK_ICON_COUNT; i++) {
        // Every icon one fixed width, sitting on the text's line like a capital letter. The font's
        // own FontSize is only set when the atlas is built, hence the size it was added with.
        icon_rect_ids[i] = atlas->AddCustomRectFontGlyph(font, (ImWchar)(VESK_ICON_FIRST + (uint32_t)i), icon_pixel_size,
                                                         icon_pixel_size, size + 1, ImVec2(0, font_size - size - 1));
    }
}

void vesk_gui_icons_draw(ImFontAtlas *atlas) {
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas if that has not happened yet. The pixels belong to the atlas and are
    // changed in place, so this must run before they are uploaded as a texture.
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels) return;
    for (int i = 0; i < VESK_ICON_COUNT; i++) {
        const ImFontAtlasCustomRect *rect = atlas->GetCustomRectByIndex(icon_rect_ids[i]);
        // A cell that found no room in the atlas has no valid position to draw at.
        if (!rect || !rect->IsPacked()) continue;
        for (int y = 0; y < rect->Height; y++) {
            for (int x = 0; x < rect->Width; x++) {
                // Four bytes per pixel, in rows of the atlas's full width. In an atlas 512 wide,
                // pixel (2, 1) of a cell at (10, 3) is at byte (4 * 512 + 12) * 4 = 8240.
                unsigned char *p = pixels + ((size_t)(rect->Y + y) * (size_t)width + (size_t)(rect->X + x)) * 4;
                // White with the coverage as alpha, so that an icon takes on the colour of the
                // text it is drawn with.
                p[0] = p[1] = p[2] = 255;
                p[3] = vesk_gui_icon_coverage(VESK_ICON_FIRST + (uint32_t)i, icon_pixel_size, x, y);
            }
        }
    }
}

// =================================================================================================
// Style editor body
// =================================================================================================

static void style_edit_packed_color(const char *label, uint32_t &packed) {
    float c[4] = {(float)(packed & 0xFF) / 255.0f, (float)((packed >> 8) & 0xFF) / 255.0f,
                  (float)((packed >> 16) & 0xFF) / 255.0f, (float)((packed >> 24) & 0xFF) / 255.0f};
    // An untouched colour is left as it is, not written back through the rounding.
    if (!ImGui::ColorEdit4(label, c)) return;
    // Clamping keeps a component outside 0 to 1 from spilling into its neighbour's bits.
    auto byte = [](float v) { return (uint32_t)std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    // Red is the lowest byte and alpha the highest: (1, 0.5, 0, 1) becomes 0xFF0080FF.
    packed = byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16 | byte(c[3]) << 24;
}

// ImGui reads and writes four floats from this address, so r, g, b and a must stay adjacent and in
// this order.
static void style_edit_color(const char *label, Vesk_Gui_Color &color) { ImGui::ColorEdit4(label, &color.r); }

void gui_style_render(Vesk_Project *project) {
    ImGui::CollapsingHeader("Default Branch Colors", ImGuiTreeNodeFlags_Leaf);
    // Entry 0 is the trunk and the loop uses 1 to 10, so the table needs at least 11 entries.
    style_edit_packed_color("Trunk", vesk_branch_default_colors()[0]);
    for (int i = 1; i <= 10; i++)
        style_edit_packed_color(vesk_print("Branch %", i).c_str(), vesk_branch_default_colors()[(size_t)i]);

    // The colours are the replica's, shown on this machine only: the server keeps its own.
    if (project) {
        ImGui::CollapsingHeader("Current Branch Colors", ImGuiTreeNodeFlags_Leaf);
        std::vector<Vesk_Branch> &branches = project->branch_db.branches;
        for (size_t i = 0; i < branches.size(); i++) {
            // A branch name is data: it is shown, never read as a format or an id.
            ImGui::PushID((int)i);
            ImGui::TextUnformatted(branches[i].data.name.c_str());
            ImGui::SameLine();
            // The label is the same in each row. The index pushed above is what keeps the pickers
            // apart, also for branches of equal name.
            style_edit_packed_color("##branch-color", branches[i].data.color);
            ImGui::PopID();
        }
    }
    style_edit_color("Merged Text Color", gui_style.merged_cl_text_color);
    style_edit_color("Unmerged Text Color", gui_style.unmerged_cl_text_color);
    style_edit_color("Current CL Outline Color", gui_style.current_cl_outline_color);
    ImGui::SliderFloat("Inactive Multiplier", &gui_style.branch_color_inactive_multiplier, 0, 1, "%.3f");

    ImGui::CollapsingHeader("Icons", ImGuiTreeNodeFlags_Leaf);
    for (size_t i = 0; i < vesk_gui_icon_labels.size(); i++) {
        // The label serves as the format here, so each one in the table needs its one "%" for the
        // glyph.
        std::string_view line = vesk_tprint(vesk_gui_icon_labels[i].label, vesk_gui_icon_labels[i].glyph);
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        vesk_gui_test_item(vesk_tprint("icon-%", (int64_t)i), line);
    }
    // Every glyph of the icon font in code point order, the one in no row above among them.
    std::string row;
    for (uint32_t cp = VESK_ICON_FIRST; cp <= VESK_ICON_LAST; cp++) {
        // The three-byte form of UTF-8, right for all icon code points as they lie between U+0800
        // and U+FFFF. U+E004 becomes EE 80 84, the same bytes as in its macro.
        row.push_back((char)(0xE0 | (cp >> 12)));
        row.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        row.push_back((char)(0x80 | (cp & 0x3F)));
    }
    ImGui::TextUnformatted(row.data(), row.data() + row.size());
    vesk_gui_test_item("icon-row", row);
}
