// The non-template half of the serializer: the data-version header, the line and number primitives
// of the text form, the CSV field primitives, and the reader's messages.
#include "Dv_Serialization.h"

#include "base/Vesk_Log.h"
#include "base/Vesk_Temporary_Storage.h"

// =================================================================================================
// Data-version header
// =================================================================================================

void write_dv(std::string &sb, uint32_t dv, Dv_Type dv_type) {
    // Seven bytes in all: the three letters, then the four bytes of `dv` in the machine's own byte
    // order. `read_dv` copies them back the same way, so both sides must agree on that order.
    if (dv_type == Dv_Type::BINARY) {
        sb.append("dvb");
        sb.append((const char *)&dv, 4);
    } else if (dv_type == Dv_Type::TEXT) {
        // Version 12 becomes "dv = 12" and a line feed, eight bytes. A `dv_type` that is neither
        // BINARY nor TEXT appends nothing.
        sb.append("dv = ");
        dv_detail::append_integer(sb, dv);
        sb.push_back('\n');
    }
}

std::string_view write_dv_talloc(uint32_t dv, Dv_Type dv_type) {
    std::string sb;
    write_dv(sb, dv, dv_type);
    // `sb` dies on return, so the view handed out has to refer to a copy in temporary storage.
    return vesk_tcopy(sb);
}

bool write_dv(std::span<uint8_t> buffer, int64_t &offset, uint32_t dv, Dv_Type dv_type) {
    // The header is built first because the length of its text form depends on the digits of `dv`.
    // With the size known, a buffer that is too small is refused before a byte is written.
    std::string_view header = write_dv_talloc(dv, dv_type);
    if (!dv_detail::has_room((int64_t)buffer.size(), offset, (int64_t)header.size())) return false;
    // An empty header, from a `dv_type` without one, skips the copy and leaves `offset` where it
    // was; the call still succeeds.
    if (!header.empty()) std::memcpy(buffer.data() + offset, header.data(), header.size());
    offset += (int64_t)header.size();
    return true;
}

// A version of 0 in the result means that no usable header was found. `offset` moves past the
// header on success and stays put on every failure, so the caller can go on reading from the same
// place.
Dv_Header read_dv(std::span<const uint8_t> buffer, int64_t &offset) {
    const int64_t start = offset;
    const int64_t count = (int64_t)buffer.size();
    // This also makes the reads of `p[0]` to `p[2]` below valid.
    if (start < 0 || start > count || count - start < 4) return {0, Dv_Type::TEXT};
    const uint8_t *p = buffer.data() + start;
    // Has to come before the "dv" test, which these three letters would pass as well.
    if (p[0] == 'd' && p[1] == 'v' && p[2] == 'b') {
        if (count - start < 7) return {0, Dv_Type::BINARY};
        uint32_t dv = 0;
        std::memcpy(&dv, p + 3, 4);
        // 0 is the failure answer, so a stored version 0 counts as no header in either form.
        if (dv == 0) return {0, Dv_Type::BINARY};
        offset = start + 7;
        return {dv, Dv_Type::BINARY};
    }
    if (p[0] == 'd' && p[1] == 'v') {
        std::string_view rest((const char *)p + 2, (size_t)(count - start - 2));
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Position just after the line feed, or the end of the buffer when there is none. For "dv
        // = 12", a line feed and "x" from `start` 0, `rest` has its line feed at 5, so `after` is
        // 0 + 2 + 5 + 1 = 8, the index of "x".
        int64_t after = nl == std::string_view::npos ? count : start + 2 + (int64_t)nl + 1;
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '=')) i++;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        uint64_t dv = 0;
        bool any = false;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            // The 32-bit check follows every digit, so `dv` is at most 0xFFFFFFFF before this step
            // and the 64-bit product cannot wrap.
            dv = dv * 10 + (uint64_t)(line[i] - '0');
            any = true;
            // A version beyond 32 bits is refused rather than wrapped.
            if (dv > 0xFFFFFFFFull) return {0, Dv_Type::TEXT};
            i++;
        }
        // Text that merely begins with "dv" ends up here, with `offset` untouched. Whatever
        // follows the digits on a header line is ignored.
        if (!any || dv == 0) return {0, Dv_Type::TEXT};
        offset = after;
        return {(uint32_t)dv, Dv_Type::TEXT};
    }
    return {0, Dv_Type::TEXT};
}

// =================================================================================================
// Text form: lines
// =================================================================================================

const std::string_view property_indents[21] = {
    "",
    " ",
    "  ",
    "   ",
    "    ",
    "     ",
    "      ",
    "       ",
    "        ",
    "         ",
    "          ",
    "           ",
    "            ",
    "             ",
    "              ",
    "               ",
    "                ",
    "                 ",
    "                  ",
    "                   ",
    "                    ",
};

// Reads the indentation and name of a line and stops at its value. "  size = 12" gives indentation
// 2, the name "size" and `offset` on the "1". A name with nothing after it sets `line_ended`, and
// `offset` is then already on the next line.
Dv_Property_Name consume_property_name(std::string_view buffer, int64_t &offset) {
    Dv_Property_Name result;
    const int64_t count = (int64_t)buffer.size();
    // An offset outside the buffer is treated as its end, so the loops below find nothing and the
    // `substr` calls stay in range.
    if (offset < 0 || offset > count) offset = count;
    while (offset < count && buffer[(size_t)offset] == ' ') {
        offset++;
        result.indentation++;
    }
    // Spaces up to the end of the buffer: the name stays empty, the indentation is still reported.
    if (offset >= count) return result;
    int64_t name_start = offset;
    // A carriage return ends a name too, so a name line written with CRLF reads like one with LF.
    while (offset < count) {
        char c = buffer[(size_t)offset];
        if (c == ' ' || c == '=' || c == '\n' || c == '\r') break;
        offset++;
    }
    result.property_name = buffer.substr((size_t)name_start, (size_t)(offset - name_start));
    while (offset < count) {
        char c = buffer[(size_t)offset];
        if (c != ' ' && c != '\r' && c != '=') break;
        offset++;
    }
    if (offset < count && buffer[(size_t)offset] == '\n') {
        offset++;
        result.line_ended = true;
    }
    return result;
}

// Returns the line and its ending separately, because a counted string that runs past its line
// needs the ending's size to step back over it. At the end of the buffer the result is an empty
// line and `offset` does not move.
Dv_Line consume_line(std::string_view buffer, int64_t &offset) {
    const int64_t count = (int64_t)buffer.size();
    if (offset < 0 || offset > count) offset = count;
    size_t nl = buffer.find('\n', (size_t)offset);
    if (nl == std::string_view::npos) {
        // Without a line feed the rest of the buffer is the line; a trailing carriage return stays
        // in it.
        Dv_Line l{buffer.substr((size_t)offset), std::string_view()};
        offset = count;
        return l;
    }
    std::string_view line = buffer.substr((size_t)offset, nl - (size_t)offset);
    std::string_view ending = buffer.substr(nl, 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        ending = buffer.substr(nl - 1, 2);
    }
    offset = (int64_t)nl + 1;
    return {line, ending};
}

// Spaces count, tabs do not. For a line of nothing but spaces the result equals its size, which
// `dv_skip_unknown_member` uses to recognise blank lines.
int64_t get_line_indentation(std::string_view line) {
    int64_t n = 0;
    while (n < (int64_t)line.size() && line[(size_t)n] == ' ') n++;
    return n;
}

// A request for more bytes than remain is cut down silently, so a caller that needs the exact
// number must check first, as `get_property_string` does.
std::string_view consume_bytes_property(std::string_view buffer, int64_t &offset, int64_t num_bytes) {
    const int64_t count = (int64_t)buffer.size();
    if (offset < 0 || offset > count) offset = count;
    if (num_bytes < 0) num_bytes = 0;
    if (num_bytes > count - offset) num_bytes = count - offset;
    std::string_view bytes = buffer.substr((size_t)offset, (size_t)num_bytes);
    // The loop after this step skips the whole run of line-ending characters, including any blank
    // lines that follow the bytes.
    offset += num_bytes;
    while (offset < count && (buffer[(size_t)offset] == '\r' || buffer[(size_t)offset] == '\n')) offset++;
    return bytes;
}

// =================================================================================================
// Text form: numbers
// =================================================================================================

static size_t skip_blanks(std::string_view text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    return i;
}

// Stops at the first character that is no digit and ignores the rest. False when there is no
// digit, or when the number is too large; in the latter case `out` is not written.
static bool parse_digits(std::string_view text, size_t i, uint64_t &out) {
    uint64_t v = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        uint64_t d = (uint64_t)(text[i] - '0');
        // Tested before multiplying. For 18446744073709551615 the last step has `d` = 5 and a
        // limit of 1844674407370955161, which `v` just meets; a last digit of 6 lowers the limit
        // by one and is refused.
        if (v > (UINT64_MAX - d) / 10) return false;  // out of range: refused, never wrapped
        v = v * 10 + d;
        any = true;
        i++;
    }
    out = v;
    return any;
}

bool dv_parse_u64(std::string_view text, uint64_t &out) {
    out = 0;
    return parse_digits(text, skip_blanks(text, 0), out);
}

bool dv_parse_s64(std::string_view text, int64_t &out) {
    out = 0;
    size_t i = skip_blanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        // Blanks between the sign and the digits are accepted here: "- 5" reads as -5.
        i = skip_blanks(text, i + 1);
    }
    uint64_t magnitude = 0;
    if (!parse_digits(text, i, magnitude)) return false;
    if (negative) {
        // The negative side reaches one further than the positive. That one magnitude, 2^63, does
        // not fit in an `int64_t` before negation, so INT64_MIN is assigned directly.
        if (magnitude > (uint64_t)INT64_MAX + 1) return false;
        out = magnitude == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
    } else {
        if (magnitude > (uint64_t)INT64_MAX) return false;
        out = (int64_t)magnitude;
    }
    return true;
}

bool dv_parse_f64(std::string_view text, double &out) {
    size_t i = skip_blanks(text, 0);
    bool negative = false;
    // The sign is taken here because `std::from_chars` does not accept a leading "+".
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    // Take exactly the decimal number that starts here: digits, a fraction, an exponent.
    size_t start = i, j = i;
    size_t digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') j++, digits++;
    if (j < text.size() && text[j] == '.') {
        j++;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') j++, digits++;
    }
    // Digits on either side of the point will do, so "5." and ".5" pass. A lone sign or point,
    // "inf" and "nan" are refused, and `out` keeps its value.
    if (digits == 0) return false;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        // The exponent is included when at least one digit follows it. "2e" and "2e+" leave `j`
        // before the "e" and read as 2.
        size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) k++;
        size_t exp_start = k;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') k++;
        if (k > exp_start) j = k;
    }
    double v = 0;
    auto r = std::from_chars(text.data() + start, text.data() + j, v, std::chars_format::general);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return false;
    out = negative ? -v : v;
    return true;
}

void dv_append_f32(std::string &sb, float value) {
    // The largest float has 39 digits before the point; with a sign, the point and six decimals
    // that makes 47 characters.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, (double)value, std::chars_format::fixed, 6);
    std::string_view text(buf, (size_t)(r.ptr - buf));
    // 1.5 arrives as "1.500000" and leaves as "1.5"; 2 arrives as "2.000000" and loses its point
    // too. Infinities and NaN have no point and pass unchanged.
    if (text.find('.') != std::string_view::npos) {
        while (!text.empty() && text.back() == '0') text.remove_suffix(1);
        if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    }
    // Negative zero, and negative values that round to zero at six decimals, are written as plain
    // "0".
    if (text == "-0") text = "0";
    sb.append(text);
}

bool dv_detail::parse_int128_text(std::string_view text, uint64_t &low, int64_t &high) {
    size_t underscore = text.find('_');
    if (underscore == std::string_view::npos) return false;
    uint64_t l = 0;
    int64_t h = 0;
    // The unsigned low half stands first and the signed high half second: "5_-1" gives low 5 and
    // high -1. Both are parsed into locals, so a bad half leaves the caller's values alone.
    if (!dv_parse_u64(text.substr(0, underscore), l)) return false;
    if (!dv_parse_s64(text.substr(underscore + 1), h)) return false;
    low = l;
    high = h;
    return true;
}

// =================================================================================================
// Text form: value readers
// =================================================================================================

bool get_property_u64(std::string_view buffer, int64_t &offset, uint64_t &value) {
    return get_property_int(buffer, offset, value);
}

bool get_property_s64(std::string_view buffer, int64_t &offset, int64_t &value) {
    return get_property_int(buffer, offset, value);
}

bool get_property_bool(std::string_view buffer, int64_t &offset, bool &value) {
    // The line is consumed even when it turns out to be no boolean; `value` then keeps what it
    // held.
    std::string_view line = consume_line(buffer, offset).line;
    if (line == "1") value = true;
    else if (line == "0") value = false;
    else if (dv_detail::equals_ignore_case(line, "true")) value = true;
    else if (dv_detail::equals_ignore_case(line, "false")) value = false;
    else return false;
    return true;
}

bool get_property_float(std::string_view buffer, int64_t &offset, float &value) {
    double v = 0;
    if (!dv_parse_f64(consume_line(buffer, offset).line, v)) return false;
    value = (float)v;
    return true;
}

bool get_property_int128(std::string_view buffer, int64_t &offset, uint64_t &low, int64_t &high) {
    return dv_detail::parse_int128_text(consume_line(buffer, offset).line, low, high);
}

// Splits "count:bytes" at its first ':'; false when the line is no counted string.
static bool split_counted_string(std::string_view line, int64_t &count, std::string_view &first_bytes) {
    // The first colon ends the count, so later colons belong to the string.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    if (!dv_parse_s64(line.substr(0, colon), count)) return false;
    first_bytes = line.substr(colon + 1);
    // "5:ab" is valid, with three bytes still to come on the following lines. "2:abc" is not, as
    // the line holds more than it announces; a negative count fails the same test.
    return count >= (int64_t)first_bytes.size();
}

bool get_property_string(std::string_view buffer, int64_t &offset, std::string &value) {
    // With "5:ab", a line feed, "cd" and a line feed, the line yields "ab" and three bytes are
    // missing. `offset` steps back to the first line feed, the three bytes read are that line feed
    // and "cd", and the last line feed is skipped.
    Dv_Line l = consume_line(buffer, offset);
    int64_t count = 0;
    std::string_view first;
    if (!split_counted_string(l.line, count, first)) return false;
    // A string ending in a carriage return also comes this way: `consume_line` took that byte for
    // part of the line ending, so one byte is missing although the string fits on its line.
    int64_t missing = count - (int64_t)first.size();
    if (missing == 0) {
        value.assign(first.data(), first.size());
        return true;
    }
    // The string goes on past its line: its line ending is part of its bytes.
    offset -= (int64_t)l.line_ending.size();
    // `consume_bytes_property` would quietly return fewer bytes, so a truncated string has to be
    // caught here.
    if (missing > (int64_t)buffer.size() - offset) return false;  // the bytes must lie within the file
    std::string_view rest = consume_bytes_property(buffer, offset, missing);
    value.assign(first.data(), first.size());
    value.append(rest.data(), rest.size());
    return true;
}

// =================================================================================================
// CSV fields
// =================================================================================================

std::string_view csv_consume_next(std::string_view buffer, int64_t &offset) {
    const int64_t count = (int64_t)buffer.size();
    if (offset < 0 || offset > count) offset = count;
    size_t colon = buffer.find(':', (size_t)offset);
    // The last field has no colon after it and takes the rest. At the end of the buffer the result
    // is empty, the same as for an empty field.
    if (colon == std::string_view::npos) {
        std::string_view field = buffer.substr((size_t)offset);
        offset = count;
        return field;
    }
    std::string_view field = buffer.substr((size_t)offset, colon - (size_t)offset);
    offset = (int64_t)colon + 1;
    return field;
}

// Takes a field by length, so its bytes may contain colons. In "3:a:b:7", `csv_consume_next` reads
// the "3", this call with 3 returns "a:b", and `offset` ends on the "7".
bool csv_consume_bytes(std::string_view buffer, int64_t &offset, int64_t num_bytes, std::string_view &out) {
    const int64_t count = (int64_t)buffer.size();
    if (offset < 0 || offset > count) offset = count;
    if (num_bytes < 0 || num_bytes > count - offset) {
        // Too few bytes left, or a negative length: `out` gets the remainder and `offset` goes to
        // the end, so later reads find nothing.
        out = buffer.substr((size_t)offset);
        offset = count;
        return false;
    }
    out = buffer.substr((size_t)offset, (size_t)num_bytes);
    offset += num_bytes;
    // At most one separator is skipped, so an empty field after this one is preserved.
    if (offset < count && buffer[(size_t)offset] == ':') offset++;
    return true;
}

// =================================================================================================
// Unknown members and messages
// =================================================================================================

// Moves past the continuation of a counted string whose first line was `value`.
static void skip_string_continuation(std::string_view buffer, int64_t &offset, std::string_view value, int64_t ending_size) {
    int64_t count = 0;
    std::string_view first;
    // A plain value such as a number has no colon and needs no skipping.
    if (!split_counted_string(value, count, first)) return;
    int64_t missing = count - (int64_t)first.size();
    if (missing <= 0) return;
    // Same step back as in `get_property_string`: the line ending counts among the missing bytes.
    offset -= ending_size;
    consume_bytes_property(buffer, offset, missing);
}

void dv_skip_unknown_member(std::string_view buffer, int64_t &offset, int64_t member_level, bool line_ended) {
    // The value is still ahead on this line. Its continuation must be skipped as well, or lines
    // inside the string would be taken for members.
    if (!line_ended) {
        Dv_Line l = consume_line(buffer, offset);
        skip_string_continuation(buffer, offset, l.line, (int64_t)l.line_ending.size());
    }
    // Deeper lines belong to the unknown member: its members, elements and their "-" lines.
    for (;;) {
        // Kept so that the line which ends the unknown member can be given back to the caller
        // unread.
        int64_t line_start = offset;
        Dv_Line l = consume_line(buffer, offset);
        int64_t ind = get_line_indentation(l.line);
        // Also true for the empty line returned at the end of the buffer, which is what ends the
        // loop there. Past this test `ind` is a valid index into the line.
        bool blank = ind == (int64_t)l.line.size();
        // With `member_level` 2, a line indented by 4 is skipped, and so is one indented by 2 that
        // starts with "-". Any other line indented by 2 is the next member and stops the loop.
        if (blank || !(ind > member_level || (ind == member_level && l.line[(size_t)ind] == '-'))) {
            offset = line_start;
            return;
        }
        // Nested members can hold strings that span lines too. In "    s = 5:ab" the value starts
        // 3 characters after `eq`, at "5:ab", and its three remaining bytes are skipped before the
        // next indentation is examined.
        size_t eq = l.line.find(" = ");
        if (eq != std::string_view::npos)
            skip_string_continuation(buffer, offset, l.line.substr(eq + 3), (int64_t)l.line_ending.size());
    }
}

void dv_log_mismatch_indentation(std::string_view type_name) {
    log_error("Failed to deserialize %, mismatch indentation", type_name);
}

void dv_log_unknown_property(std::string_view property_name, std::string_view type_name) {
    log_error("Couldn't find property '%' in '%'", property_name, type_name);
}

void dv_log_failed_record(std::string_view type_name) { log_error("Failed to deserialize %", type_name); }
