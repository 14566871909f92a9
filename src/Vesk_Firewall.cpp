// Saving and loading the firewall's data file, and the address parts kept beside each entry.
#include "Vesk_Firewall.h"

#include "Vesk_File_Serialization.h"
#include "Vesk_Log.h"

// Turns the firewall record into a data file and back, and derives each entry's address parts from
// its text. Loading starts from an empty record, reads the file, and only after a successful parse
// runs the splitter over both lists. Every false return hands back an empty record, so no
// half-read list reaches the caller.
std::vector<std::string> vesk_firewall_split_ip(std::string_view ip) {
    std::vector<std::string> parts;
    if (ip.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t dot = ip.find('.', start);
        // After a trailing '.', `start` equals the text's size, which `substr` accepts: "10."
        // gives "10" and an empty part.
        parts.emplace_back(ip.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool vesk_firewall_save(const Vesk_Firewall &firewall, std::string_view path) {
    return vesk_write_dv(path, firewall, "firewall");
}

bool vesk_firewall_load_or_build(Vesk_Firewall &firewall, std::string_view path) {
    firewall = Vesk_Firewall{};
    Vesk_Dv_File file;
    vesk_read_dv(path, file);
    if (file.state == Vesk_Dv_File_State::MISSING) return false;

    bool loaded = false;
    if (file.state == Vesk_Dv_File_State::CURRENT || file.state == Vesk_Dv_File_State::OLDER) {
        // A file of a known version that is not text leaves `loaded` false and takes the same
        // warning and reset as a failed parse.
        if (file.dv_type == Dv_Type::TEXT) {
            int64_t offset = file.offset;
            loaded = read_text(file.buffer, offset, firewall, 0, false);
        }
        if (!loaded) vesk_log(Vesk_Log_Level::WARN, "Failed to read %, rebuilding the firewall from the admin log", path);
    } else {
        vesk_log(Vesk_Log_Level::WARN, "%, rebuilding the firewall from the admin log", vesk_dv_file_error_tprint(path, file));
    }
    if (!loaded) {
        // Whatever a failed read left behind is not trusted: the admin log rebuilds all of it.
        firewall = Vesk_Firewall{};
        return false;
    }
    for (Vesk_Whitelist_Entry &e : firewall.whitelist) e.ipv4 = vesk_firewall_split_ip(e.ip);
    for (Vesk_Blacklist_Entry &e : firewall.blacklist) e.ipv4 = vesk_firewall_split_ip(e.ip);
    return true;
}
