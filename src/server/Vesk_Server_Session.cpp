// The server's session of one connection: making it, its idle test and the releases of its records
// of work in progress. The teardown, which rolls that work back in the project, is the server's
// (vesk_server_destroy_session).
#include "server/Vesk_Server_Session.h"

#include "base/Vesk_Log.h"
#include "store/Vesk_Project.h"

// =================================================================================================
// Work in progress
// =================================================================================================

void vesk_server_shelve_free(Vesk_Server_Shelve &shelve) {
    // Swapping with an empty temporary gives the memory back at once, where `clear()` would keep
    // the capacity inside a record that stays in the session's list. A second call swaps empty for
    // empty and does no harm.
    std::vector<uint32_t>().swap(shelve.assets_to_revert);
    std::vector<Vesk_Asset_Transfer>().swap(shelve.transfers);
    vesk_revision_writer_free(shelve.writer);
    for (auto &[asset_id, change] : shelve.changes_to_copy) std::vector<Vesk_Merge>().swap(change.merges);
    std::unordered_map<uint32_t, Vesk_Asset_Change>().swap(shelve.changes_to_copy);
    shelve.cl_revision = Vesk_Changelist_Revision{};
    std::unordered_map<uint32_t, Vesk_Merge_Type>().swap(shelve.merges);
    vesk_compressor_free(&shelve.compressor);
    vesk_decompressor_free(&shelve.decompressor);
}

void vesk_shelf_remove_in_progress_free(Vesk_Shelf_Remove &shelf_remove) {
    std::vector<uint32_t>().swap(shelf_remove.asset_ids);
}

void vesk_server_get_free(Vesk_Server_Get &get) {
    vesk_stream_reader_free(get.reader);
    get = Vesk_Server_Get{};  // releases the lists
}

// =================================================================================================
// The session
// =================================================================================================

Vesk_Server_Session *vesk_server_session_create(Vesk_Connection *connection) {
    Vesk_Server_Session *session = new Vesk_Server_Session();
    // Only the connection is filled in. `last_transfer_id` starts at 0 and is raised before use,
    // so the first planned upload gets 1.
    session->connection = connection;
    return session;
}

Vesk_Server_Shelve *vesk_server_session_get_shelve(Vesk_Server_Session &session, uint64_t shelve_id) {
    // The result points into the vector: opening or erasing a shelve can move the records, so look
    // the shelve up by id again after either.
    for (Vesk_Server_Shelve &shelve : session.shelves)
        if (shelve.id == shelve_id) return &shelve;
    return nullptr;
}

bool vesk_server_session_is_idle(const Vesk_Server_Session &session) {
    return session.shelves.empty() && session.sync_cls.empty() && session.get.state == Vesk_Changelist_Get_State::NONE;
}

void vesk_server_get_cancel(Vesk_Server_Session &session) {
    Vesk_Server_Get &get = session.get;
    // The log line needs `get.shelf_id`, so it comes before the release that resets it.
    if (get.state != Vesk_Changelist_Get_State::NONE)
        vesk_connection_log(Vesk_Log_Level::WARN, *session.connection, "Cancelling the get of %",
                            vesk_project_shelf_text_tprint(nullptr, get.shelf_id));
    // Runs without a get in progress too; the record then just returns to its defaults.
    vesk_server_get_free(get);
}
