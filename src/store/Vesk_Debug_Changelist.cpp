// The debug print of a changelist (see the header).
#include "store/Vesk_Debug_Changelist.h"

#include "base/Vesk_Log.h"

namespace {

// Turns one changelist into DEBUG log lines: the two helpers flatten a rename or a change into a
// single line of text, and the printer walks the committed revision and logs those lines below a
// count of each kind.
std::string rename_text(const Vesk_Asset_Rename &rename) {
    return vesk_print("asset_id: %; true_name: %", rename.asset_id, rename.true_name);
}

std::string change_text(const Vesk_Asset_Change &change) {
    std::string sb = vesk_print("type: %; asset_id: %; revision: %; size: %; checksum: %; merges: [", change.type,
                                change.asset_id, change.revision, change.size, change.checksum);
    for (size_t i = 0; i < change.merges.size(); i++) {
        // The separator goes in front of each merge but the first, so no comma trails and a change
        // without merges ends in "merges: []".
        if (i > 0) sb.append(", ");
        vesk_print_append(sb, "cl_id: % type: %", change.merges[i].cl_id, change.merges[i].type);
    }
    sb.push_back(']');
    return sb;
}

}  // namespace

void vesk_print_changelist(const Vesk_Changelist *cl) {
    // A null changelist logs nothing; the test has to come before the reference into it is taken.
    if (!cl) return;
    const Vesk_Changelist_Revision &committed = cl->committed_revision;
    vesk_log(Vesk_Log_Level::DEBUG, "id: %; linked_id: %; owner: %; state: %; comment: %", cl->id, cl->linked_id,
             cl->owner, cl->state, committed.comment);
    vesk_log(Vesk_Log_Level::DEBUG, "renames: %", (int64_t)committed.renames.size());
    for (const Vesk_Asset_Rename &rename : committed.renames) vesk_log(Vesk_Log_Level::DEBUG, "\t%", rename_text(rename));
    vesk_log(Vesk_Log_Level::DEBUG, "changes: %", (int64_t)committed.changes.size());
    for (const Vesk_Asset_Change &change : committed.changes) vesk_log(Vesk_Log_Level::DEBUG, "\t%", change_text(change));
    vesk_log(Vesk_Log_Level::DEBUG, "");
}
