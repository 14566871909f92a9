// "ws_files.db": the tree walk that collects the records of tracked files, the whole-file write,
// and the load into the cache of tracked files (see the header).
#include "workspace/Vesk_Ws_Files_Db.h"

#include <vector>

#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "workspace/Vesk_Workspace.h"

namespace {

std::string ws_files_db_path(std::string_view workspace_path) {
    return vesk_print("%0%0%", workspace_path, VESK_WORKSPACE_DATA_FOLDER, VESK_WS_FILES_DB_FILE_NAME);
}

// The records of a folder's subtree, depth first in child order. Deleted nodes sort last, so the
// first one ends the folder; an untracked folder is not entered.
void add_fs_data(std::vector<Vesk_Workspace_File_Db_Fs_Data> &entries, const Vesk_Workspace_File *ws_file) {
    for (const Vesk_Workspace_File *child : ws_file->children) {
        if (child->transient_data.status == Vesk_Workspace_File_Status::DEL) break;
        if (child->db_fs_data.asset_id == 0) continue;
        if (child->is_directory)
            add_fs_data(entries, child);
        else
            entries.push_back(child->db_fs_data);
    }
}

void refuse(std::string_view file_path, std::string_view reason, Vesk_Workspace_File_Db &db) {
    vesk_log(Vesk_Log_Level::WARN, "Ignoring % (%): it is rebuilt from the files on disk", file_path, reason);
    // Every tracked file is hashed again, and the file written anew even should none be tracked.
    db.has_new_checksums = true;
}

}  // namespace

bool vesk_ws_file_db_save_fs_data(Vesk_Workspace_File_Db &db, std::string_view workspace_path) {
    if (!db.root || !db.has_new_checksums) return true;
    std::vector<Vesk_Workspace_File_Db_Fs_Data> entries;
    entries.reserve((size_t)db.ws_files.count);
    add_fs_data(entries, db.root);
    std::string file_path = ws_files_db_path(workspace_path);
    vesk_create_directory_private(vesk_print("%0%", workspace_path, VESK_WORKSPACE_DATA_FOLDER));
    if (!vesk_file_save(file_path, vesk_workspace_db_records_to_bytes(entries))) return false;
    db.has_new_checksums = false;
    return true;
}

void vesk_ws_file_db_load_fs_data(Vesk_Workspace_File_Db &db, std::string_view workspace_path) {
    std::string file_path = ws_files_db_path(workspace_path);
    Vesk_Dv_File file;
    vesk_read_dv(file_path, file);
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: return;
    case Vesk_Dv_File_State::UNREADABLE: refuse(file_path, "it cannot be read", db); return;
    case Vesk_Dv_File_State::NO_HEADER: refuse(file_path, "it has no data-version header", db); return;
    case Vesk_Dv_File_State::NEWER: refuse(file_path, "it was written by a newer version", db); return;
    case Vesk_Dv_File_State::CURRENT:
    case Vesk_Dv_File_State::OLDER: break;
    }
    if (file.dv_type != Dv_Type::BINARY) {
        refuse(file_path, "it is not a binary file", db);
        return;
    }
    std::vector<Vesk_Workspace_File_Db_Fs_Data> entries;
    int64_t offset = file.offset;
    if (!read_binary(vesk_dv_file_bytes(file), offset, entries) || offset != (int64_t)file.buffer.size()) {
        refuse(file_path, "its list is damaged", db);
        return;
    }
    for (const Vesk_Workspace_File_Db_Fs_Data &entry : entries) {
        if (entry.asset_id == 0) continue;
        Vesk_Workspace_File_Cached_Data &cached = db.cl_assets_data[entry.asset_id];
        cached.fs_data = entry.fs_data;
        cached.fs_stamp = entry.fs_stamp;
    }
}
