// Tags: the rule for tag names. A project's tags (the file "tag.db", the lookups and changes behind
// the tag commands) are in Vesk_Project.cpp.
#include "store/Vesk_Tag.h"

#include "store/Vesk_Branch.h"
#include "store/Vesk_Changelist.h"

namespace {

bool is_grouped_number(std::string_view text) {
    bool any_digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') any_digit = true;
        else if (c != '.' && c != '_') return false;
    }
    return any_digit;
}

}  // namespace

bool vesk_tag_name_is_valid(std::string_view tag_name) {
    if (tag_name.empty()) return false;
    if (tag_name == "head" || tag_name == "latest" || tag_name == "current") return false;
    if (tag_name[0] == '*') return false;
    // A tag name stands on one line of "tag.db" and of reports.
    for (char c : tag_name)
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    Vesk_Branch no_branch;
    if (!(vesk_string_to_shelf_id(nullptr, &no_branch, 0, tag_name, false) == Vesk_Shelf_Id{})) return false;

    // Names that a changelist reference would read as a keyword or a number (whatever it resolves
    // to) are refused too, so that a typed reference never means two things.
    size_t colon = tag_name.find(':');
    std::string cl_part(tag_name.substr(0, colon));
    std::string_view rev_part = colon == std::string_view::npos ? std::string_view() : tag_name.substr(colon + 1);
    for (char &c : cl_part)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    bool rev_reads = rev_part.empty() || is_grouped_number(rev_part) || rev_part.find_first_not_of("._") == std::string_view::npos;
    bool cl_reads = cl_part == "head" || cl_part == "latest" || cl_part == "current" || is_grouped_number(cl_part);
    return !(cl_reads && rev_reads);
}
