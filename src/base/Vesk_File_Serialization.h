// The data-version envelope of the system's files: reading a whole data file with its header,
// writing a text data file with its header, the log line of an upgraded file, the line reader of
// the plain-text files, and the version history: which application version goes with each data
// version, and which network protocol version each application version speaks.
//
// The header itself ("dv = %\n" in text files, "dvb" and a u32 in binary files) is the serializer's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"

constexpr uint32_t DATA_VERSION = 7;
constexpr uint32_t NETWORK_VERSION = 2;

// =================================================================================================
// Reading a data file
// =================================================================================================

// What a loader has in hand after reading. Only MISSING means "no data yet": every state from
// UNREADABLE on is a load error naming the file, and such a file must never be saved over.
enum class Vesk_Dv_File_State : uint8_t {
    CURRENT = 0,     // read; header of DATA_VERSION
    OLDER = 1,       // read; header of an older data version: the loader upgrades or refuses it
    MISSING = 2,     // nothing at that path
    UNREADABLE = 3,  // exists but could not be read
    NO_HEADER = 4,   // read, but without a valid data-version header (also one beyond 32 bits)
    NEWER = 5,       // read; header of a data version above DATA_VERSION
};

struct Vesk_Dv_File {
    uint32_t dv = 0;
    Dv_Type dv_type = Dv_Type::TEXT;
    std::string buffer;  // the whole file, header included
    int64_t offset = 0;  // where the body begins (0 without a valid header)
    Vesk_Dv_File_State state = Vesk_Dv_File_State::MISSING;
};

inline std::span<const uint8_t> vesk_dv_file_bytes(const Vesk_Dv_File &file) {
    return {(const uint8_t *)file.buffer.data(), file.buffer.size()};
}

// Reads the whole file and parses its header. True when the file could be read (an empty file
// too); otherwise dv 0, TEXT, an empty buffer and offset 0. Checks neither the version nor the
// header kind against what the loader expects, but records in `state` how the version compares.
// Logs nothing.
bool vesk_read_dv(std::string_view file_path, Vesk_Dv_File &file);

// The load error line of a file whose state is UNREADABLE, NO_HEADER or NEWER, naming its path,
// in temporary storage; empty for the other states.
std::string_view vesk_dv_file_error_tprint(std::string_view file_path, const Vesk_Dv_File &file);

// =================================================================================================
// Writing a text data file
// =================================================================================================

// Writes "dv = 7\n" and the text form of `t` under `property_name` as the whole file, through the
// safe save: on failure (also when `t` has no text form, such as a CSV string holding a line feed)
// the previous file stays as it was, "Failed to save %" is logged and the result is false.
template <typename T>
bool vesk_write_dv(std::string_view file_path, const T &t, std::string_view property_name) {
    std::string sb;
    write_dv(sb, DATA_VERSION, Dv_Type::TEXT);
    if (!write_text(sb, t, property_name, 0)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", file_path);
        return false;
    }
    return vesk_file_save(file_path, sb);
}

// Logs at INFO that a loader brought a file of data version `from_dv` to the current one.
void vesk_log_file_upgrade(std::string_view file_path, uint32_t from_dv);

// The next line of `buffer` as a view into it, without its line feed and one carriage return
// before it; at the end, an empty view at `buffer` + `offset` and the offset unchanged.
std::string_view read_line_no_alloc(std::string_view buffer, int64_t &offset);

// =================================================================================================
// Version history
// =================================================================================================

// The application version that can upgrade data of version `dv` (1 to 7). Any other version is a
// caller's error: it is reported by assertion and gives the all-zero version.
App_Version vesk_get_app_version_can_upgrade_from_dv(uint32_t dv);

// After a loader's own line refusing older data: one DEBUG line "  data version %: %" for each
// data version from 2 to 7 with its application version, then the ERROR line asking for patience.
void vesk_log_dv_upgrade_list();

// The network protocol version of an application version: 2 from 0.12.0 rc 1 on, 1 from 0.11.0
// rc 1 on, else 0.
uint32_t vesk_get_net_version(App_Version app_version);

// The application versions that speak protocol version `nv`; a `max` of all zeros means no upper
// bound, and both all zeros mean an unknown protocol version.
void vesk_get_app_versions_for_nv(uint32_t nv, App_Version &min, App_Version &max);
