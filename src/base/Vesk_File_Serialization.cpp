// The data-version envelope and the version history tables (see the header).
#include "base/Vesk_File_Serialization.h"

#include "Debug_Helper.h"
#include "base/Vesk_Print.h"

// =================================================================================================
// Reading a data file
// =================================================================================================

bool vesk_read_dv(std::string_view file_path, Vesk_Dv_File &file) {
    // Starting from a fresh record means a reused `file` keeps no header values or bytes from an
    // earlier read when the early return below is taken.
    file = Vesk_Dv_File{};
    bool is_missing = false;
    if (!vesk_file_read_all(file_path, file.buffer, &is_missing)) {
        // Only a path that does not exist counts as MISSING. A folder, a FIFO, a path holding a
        // NUL byte or a failed read leaves `is_missing` false and becomes UNREADABLE, so a loader
        // does not mistake it for "no data yet".
        file.state = is_missing ? Vesk_Dv_File_State::MISSING : Vesk_Dv_File_State::UNREADABLE;
        return false;
    }
    int64_t offset = 0;
    Dv_Header header = read_dv(vesk_dv_file_bytes(file), offset);
    file.dv = header.dv;
    file.dv_type = header.dv_type;
    file.offset = offset;
    // Zero has to be tested first: it is also below DATA_VERSION, so a file without a header would
    // otherwise pass as OLDER and be offered for upgrade.
    if (header.dv == 0) file.state = Vesk_Dv_File_State::NO_HEADER;
    else if (header.dv > DATA_VERSION) file.state = Vesk_Dv_File_State::NEWER;
    else if (header.dv < DATA_VERSION) file.state = Vesk_Dv_File_State::OLDER;
    else file.state = Vesk_Dv_File_State::CURRENT;
    return true;
}

std::string_view vesk_dv_file_error_tprint(std::string_view file_path, const Vesk_Dv_File &file) {
    switch (file.state) {
    case Vesk_Dv_File_State::UNREADABLE: return vesk_tprint("Failed to read file %", file_path);
    case Vesk_Dv_File_State::NO_HEADER: return vesk_tprint("File % has no valid data version header", file_path);
    case Vesk_Dv_File_State::NEWER:
        return vesk_tprint("File % has data version %, newer than the supported data version %", file_path, file.dv,
                           DATA_VERSION);
    default: return {};
    }
}

// =================================================================================================
// Writing and the plain-text lines
// =================================================================================================

void vesk_log_file_upgrade(std::string_view file_path, uint32_t from_dv) {
    vesk_log(Vesk_Log_Level::INFO, "Loaded file % and automatically upgraded it from data version % to data version %",
             file_path, from_dv, DATA_VERSION);
}

std::string_view read_line_no_alloc(std::string_view buffer, int64_t &offset) {
    // A blank line also gives an empty view, so a caller must compare `offset` with the buffer
    // size to tell the end of the text from an empty line.
    if (offset < 0 || offset >= (int64_t)buffer.size()) {
        // An empty view at the offset (clamped: a view never points past the buffer's end).
        int64_t at = offset < 0 ? 0 : (int64_t)buffer.size();
        return buffer.substr((size_t)at, 0);
    }
    size_t start = (size_t)offset;
    size_t nl = buffer.find('\n', start);
    std::string_view line;
    if (nl == std::string_view::npos) {
        line = buffer.substr(start);
        offset = (int64_t)buffer.size();
    } else {
        line = buffer.substr(start, nl - start);
        // Stepping over the line feed makes progress certain. With "a\r\nb" the first call returns
        // "a" and sets the offset to 3, the second returns "b" and sets it to 4, the buffer's
        // size.
        offset = (int64_t)nl + 1;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// =================================================================================================
// Version history
// =================================================================================================

App_Version vesk_get_app_version_can_upgrade_from_dv(uint32_t dv) {
    // Raising DATA_VERSION needs a new case here, since vesk_log_dv_upgrade_list asks for every
    // version up to it and would run into the assertion.
    switch (dv) {
    case 1: return {0, 5, 1, 0};
    case 2: return {0, 5, 1, 0};
    case 3: return {0, 6, 0, 0};
    case 4: return {0, 7, 0, 0};
    case 5: return {0, 9, 8, 0};
    case 6: return {0, 9, 9, 0};
    case 7: return {0, 10, 0, 1};
    default: assert_and_break(false); return {};
    }
}

void vesk_log_dv_upgrade_list() {
    for (uint32_t dv = 2; dv <= DATA_VERSION; dv++) {
        vesk_log(Vesk_Log_Level::DEBUG, "  data version %: %", dv,
                 vesk_get_app_version_can_upgrade_from_dv(dv));
    }
    vesk_log(Vesk_Log_Level::ERROR,
             "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for too long.");
}

uint32_t vesk_get_net_version(App_Version app_version) {
    // The newest threshold comes first because a version that passes it passes the older one too.
    // 0.11.5 fails here and passes the next test, giving 1.
    if (app_version >= App_Version{0, 12, 0, 1}) return 2;
    if (app_version >= App_Version{0, 11, 0, 1}) return 1;
    return 0;
}

void vesk_get_app_versions_for_nv(uint32_t nv, App_Version &min, App_Version &max) {
    min = {};
    max = {};
    // Protocol 0, which vesk_get_net_version gives to the oldest versions, matches neither branch
    // and so looks the same as an unknown one.
    if (nv == 1) {
        min = {0, 11, 0, 1};
        max = {0, 11, 0, 0};
    } else if (nv == 2) {
        min = {0, 12, 0, 1};
    }
}
