// Changelists: their states, the text forms of changelist and shelf ids and the reading of typed
// changelist and shelf references. What a project does with its changelists (the registry
// "cl.db", the files of "cls/", the history queries) is in Vesk_Project.cpp.
#include "store/Vesk_Changelist.h"

#include <charconv>

#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "store/Vesk_Branch.h"
#include "store/Vesk_Project.h"

// =================================================================================================
// States and freeing
// =================================================================================================

std::string_view vesk_cl_state_tprint(const Vesk_Changelist *cl) {
    // Only the COMMITTED and COMMITTED_LATER texts with a non-zero linked_id are built in
    // temporary storage; the rest are literals. CREATED has no case of its own and takes the
    // default, as would a value outside the enum.
    switch (cl->state) {
    case Vesk_Changelist_State::SHELVED: return "Shelved";
    case Vesk_Changelist_State::COMMITTED:
        if (cl->linked_id == 0) return "Committed";
        return vesk_tprint("Committed (working shelf %)", vesk_cl_id_tprint(cl->linked_id));
    case Vesk_Changelist_State::COMMITTED_LATER:
        if (cl->linked_id == 0) return "Shelved (committed later)";
        return vesk_tprint("Shelved (committed as %)", vesk_cl_id_tprint(cl->linked_id));
    case Vesk_Changelist_State::DELETED: return "Deleted";
    default: return "Created";
    }
}

// SHELVED passes as well as CREATED, so a changelist can gain further revisions until it is
// committed or deleted.
bool vesk_changelist_can_shelve(const Vesk_Changelist *cl) {
    return cl->transient_state == Vesk_Changelist_Transient_State::IDLE &&
           (cl->state == Vesk_Changelist_State::CREATED || cl->state == Vesk_Changelist_State::SHELVED);
}

// Stricter than vesk_changelist_can_shelve: a changelist still in CREATED is refused.
bool vesk_changelist_can_commit(const Vesk_Changelist *cl) {
    return cl->state == Vesk_Changelist_State::SHELVED && cl->transient_state == Vesk_Changelist_Transient_State::IDLE;
}

void vesk_cl_revision_free(Vesk_Changelist_Revision *revision) { dv_free(*revision); }

void vesk_cl_free(Vesk_Changelist *cl) {
    // The elements are released before the list is cleared, while they can still be reached.
    for (Vesk_Changelist_Revision &r : cl->revisions) vesk_cl_revision_free(&r);
    cl->revisions.clear();
    // The committed revision is a copy of its own here, not shared with the list.
    vesk_cl_revision_free(&cl->committed_revision);
}

// =================================================================================================
// Id text forms
// =================================================================================================

std::string_view vesk_cl_id_tprint(uint32_t cl_id) {
    // A 32-bit id has at most 10 digits, so to_chars cannot run out of room. It writes no
    // terminator, hence the length taken from r.ptr.
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, cl_id);
    int64_t n = r.ptr - digits;
    std::string out;
    out.reserve((size_t)(n + n / 3));
    for (int64_t i = 0; i < n; i++) {
        // A dot precedes a digit when the digits left, itself included, are a multiple of three:
        // 1234567 gets dots at i = 1 and i = 4. The i > 0 test keeps 123456 from starting with
        // one.
        if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
        out.push_back(digits[i]);
    }
    // `out` dies on return, so the view has to refer to a temporary copy.
    return vesk_tcopy(out);
}

std::string_view vesk_shelf_id_tprint(uint32_t cl_id, uint32_t cl_revision) {
    if (cl_revision == 0) return vesk_tprint("[cl:%]", vesk_cl_id_tprint(cl_id));
    return vesk_tprint("[cl:%#%]", vesk_cl_id_tprint(cl_id), cl_revision);
}

std::string_view vesk_shelf_id_tprint(Vesk_Shelf_Id shelf_id) {
    return vesk_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
}

namespace {

// Digits with "." and "_" skipped. False for any other character or a value beyond 32 bits;
// `any_digit` tells whether a digit was seen.
bool parse_grouped_digits(std::string_view text, uint32_t &out, bool &any_digit) {
    // The range check follows each digit, so the 64-bit value cannot wrap however long the text
    // is.
    uint64_t value = 0;
    any_digit = false;
    for (char c : text) {
        if (c == '.' || c == '_') continue;
        if (c < '0' || c > '9') return false;
        value = value * 10 + (uint64_t)(c - '0');
        if (value > UINT32_MAX) return false;
        any_digit = true;
    }
    // Reached also for text without digits, which gives 0 with `any_digit` false; on failure `out`
    // keeps its old value.
    out = (uint32_t)value;
    return true;
}

// The largest id not above `head` whose decimal text ends with `suffix` ("." and "_" skipped).
bool resolve_star_suffix(uint32_t head, std::string_view suffix, uint32_t &out) {
    // `h` starts as the digits of head and is overwritten from the right with the suffix, as in
    // subtraction by hand. With head 1234, "34" leaves 1234, while "99" first gives 1229 and then
    // 1199.
    char h[16];
    auto r = std::to_chars(h, h + sizeof h, head);
    int64_t len = r.ptr - h;
    int64_t p = len - 1;
    for (int64_t i = (int64_t)suffix.size() - 1; i >= 0; i--) {
        char c = suffix[(size_t)i];
        if (c == '.' || c == '_') continue;
        if (c < '0' || c > '9') return false;
        if (p < 0) return false;
        // Putting a larger digit here would exceed head, so one is borrowed from the left, turning
        // zeros passed on the way into nines: head 1000 with "5" becomes 0995. With nothing to
        // borrow from, as for head 3 and "5", no id fits.
        if (h[p] < c) {
            if (p == 0) return false;
            int64_t q = p - 1;
            while (q >= 0 && h[q] == '0') h[q--] = '9';
            if (q < 0) return false;
            h[q]--;
        }
        h[p] = c;
        p--;
    }
    uint64_t value = 0;
    // Leading zeros left by a borrow vanish here, so 0995 reads as 995.
    for (int64_t i = 0; i < len; i++) value = value * 10 + (uint64_t)(h[i] - '0');
    out = (uint32_t)value;
    return true;
}

}  // namespace

uint32_t vesk_string_to_cl_id(std::string_view str) {
    uint32_t value = 0;
    bool any_digit = false;
    // Text made only of separators parses without error, so `any_digit` is needed to refuse it.
    if (str.empty() || !parse_grouped_digits(str, value, any_digit) || !any_digit) return 0;
    return value;
}

Vesk_Shelf_Id vesk_string_to_shelf_id(const Vesk_Project *project, const Vesk_Branch *branch, uint32_t current_cl_id,
                                      std::string_view str, bool is_valid_only_if_exists) {
    if (str.empty()) return {};
    // The first colon splits the text; a second one ends up in the revision part and fails its
    // digit check.
    size_t colon = str.find(':');
    std::string_view cl_part = str.substr(0, colon);
    std::string_view rev_part = colon == std::string_view::npos ? std::string_view() : str.substr(colon + 1);
    std::string lower(cl_part);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');

    uint32_t branch_head = branch ? branch->info.head_cl_id : 0;
    uint32_t project_head = project ? project->cl_db.head_cl_id : 0;
    uint32_t cl_id = 0;
    // Must come before the numeric branch, which would read "0" as id 0 instead of the branch
    // head.
    if (lower == "0" || lower == "head" || lower == "latest") {
        cl_id = branch_head;
    } else if (lower == "current") {
        cl_id = current_cl_id;
    } else if (lower == "*") {
        cl_id = project_head;
    } else if (!lower.empty() && lower[0] == '*') {
        if (!resolve_star_suffix(project_head, std::string_view(lower).substr(1), cl_id)) return {};
    } else if (!lower.empty()) {
        bool any_digit = false;
        if (!parse_grouped_digits(lower, cl_id, any_digit)) return {};
    }

    // A missing or empty revision part, as in "12" or "12:", leaves revision 0.
    uint32_t revision = 0;
    if (!rev_part.empty()) {
        bool any_digit = false;
        if (!parse_grouped_digits(rev_part, revision, any_digit)) return {};
    }
    // Ids count from 1, so the number of registry entries is the highest one accepted. Only the
    // changelist id is checked; the revision is returned as typed.
    if (is_valid_only_if_exists && (!project || cl_id == 0 || cl_id > project->cl_db.cl_entries.size())) return {};
    return {cl_id, revision};
}
