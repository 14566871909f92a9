// "ws_files.db" in the workspace's ".vesk/": for every tracked file, the size, modification time,
// checksum and inode and change-time stamp it had when it was last hashed, so that a new session
// does not read again the files that did not change. It is only a cache: a missing file costs one
// full hashing pass, and a damaged one is reported and rebuilt from the files on disk.
//
// Layout, little-endian: "dvb", u32 data version (7), s64 count, then count raw 40-byte
// `Vesk_Workspace_File_Db_Fs_Data` records: 15 + 40 x count bytes. Only files with an asset id are
// written; no folder, no untracked file, no deleted node.
#pragma once

#include <string_view>

struct Vesk_Workspace_File_Db;

constexpr std::string_view VESK_WS_FILES_DB_FILE_NAME = "ws_files.db";

// Writes the file when the tree has a root and new checksums were computed since the last write;
// `has_new_checksums` is cleared only by a write that succeeded. True when nothing needed writing
// or the write succeeded.
bool vesk_ws_file_db_save_fs_data(Vesk_Workspace_File_Db &ws_file_db, std::string_view workspace_path);
// Reads the file into the cache of tracked files: an entry there takes the file's facts and keeps
// its transient data; a new one gets empty transient data. Nothing happens for a missing file; a
// file that cannot be used (unreadable, without header, of a newer data version, cut or followed by
// more bytes) is reported with a WARN, loads nothing, and is written anew at the next save.
void vesk_ws_file_db_load_fs_data(Vesk_Workspace_File_Db &ws_file_db, std::string_view workspace_path);
