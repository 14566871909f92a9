// The text of the server's configuration for the log (see the header).
#include "store/Vesk_Server_Config.h"

#include "base/Vesk_Print.h"

static std::string_view check_integrity_condition_text(Vesk_Check_Integrity_Condition condition) {
    switch (condition) {
    case Vesk_Check_Integrity_Condition::NEVER: return "Never";
    case Vesk_Check_Integrity_Condition::ON_VERSION_UPGRADE: return "On Version Upgrade";
    }
    return "Unknown";
}

static std::string_view log_level_text(Vesk_Log_Level level) {
    switch (level) {
    case Vesk_Log_Level::DEBUG: return "Debug";
    case Vesk_Log_Level::INFO: return "Info";
    case Vesk_Log_Level::WARN: return "Warning";
    case Vesk_Log_Level::ERROR: return "Error";
    }
    return "Unknown";
}

std::string_view vesk_server_config_tprint(const Vesk_Server_Config &config) {
    return vesk_tprint(
        "  uid: %\n  Version: %\n  Port: %\n  Check Integrity: %\n  Log Level: %\n  Firewall Enabled: %\n", config.uid,
        app_version_tprint(config.version), config.port, check_integrity_condition_text(config.check_integrity),
        log_level_text(config.log_level), (bool)config.firewall_enabled);
}
