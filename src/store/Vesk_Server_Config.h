// The server's configuration record, kept as the "config" property of "vesk_server.cfg" and sent
// in binary inside SERVER_CONFIG requests and responses, and its text for the log, which the
// server and the client that asked for it both print (Vesk_Server_Config.cpp). The initial values
// below are the ones that members missing from the configuration text keep. Kept apart from the
// server record so that the message records and the client can use it without the whole server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "App_Version.h"
#include "Dv_Serialization.h"
#include "base/Vesk_Log.h"

enum class Vesk_Check_Integrity_Condition : uint8_t { NEVER = 0, ON_VERSION_UPGRADE = 1 };

struct Vesk_Server_Config {
    uint64_t uid = 0;
    App_Version version;
    std::string port;
    Vesk_Check_Integrity_Condition check_integrity = Vesk_Check_Integrity_Condition::ON_VERSION_UPGRADE;
    Vesk_Log_Level log_level = Vesk_Log_Level::INFO;
    Dv_Bool firewall_enabled = true;
};
VESK_DV_RECORD(Vesk_Server_Config, DV(uid, "dv"), DV(version, "dv"), DV(port, "dv"), DV(check_integrity, "dv"),
               DV(log_level, "dv"), DV(firewall_enabled, "dv"))

// The configuration as indented lines for the log, in temporary storage.
std::string_view vesk_server_config_tprint(const Vesk_Server_Config &config);
