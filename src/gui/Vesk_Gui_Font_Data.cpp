// The text font's TrueType bytes (JetBrains Mono Regular from Debian's fonts-jetbrains-mono),
// embedded when the program is built; VESK_GUI_TEXT_FONT_PATH names the file.
#ifndef VESK_GUI_TEXT_FONT_PATH
#error "VESK_GUI_TEXT_FONT_PATH must name the text font"
#endif

__asm__(".section .rodata\n"
        ".global vesk_gui_text_font_data\n"
        ".type vesk_gui_text_font_data, @object\n"
        ".balign 16\n"
        "vesk_gui_text_font_data:\n"
        ".incbin \"" VESK_GUI_TEXT_FONT_PATH "\"\n"
        ".global vesk_gui_text_font_end\n"
        ".type vesk_gui_text_font_end, @object\n"
        "vesk_gui_text_font_end:\n"
        ".byte 0\n"
        ".previous\n");
