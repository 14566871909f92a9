// The text of the server's configuration for the log (see the header).
#include "store/Vesk_Server_Config.h"

#include "Dv_Enum_Names.h"
#include "base/Vesk_Print.h"

// Renders a server configuration as the indented lines the log shows. The two tables pair enum
// values with their texts, the small helpers look a value up there and pass "Unknown" as the
// fallback, and the print function puts those texts and the plain fields into one format string.
constexpr Dv_Enum_Value<Vesk_Check_Integrity_Condition> CHECK_INTEGRITY_CONDITION_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Check_Integrity_Condition, NEVER, "Never"),
    DV_ENUM_TEXT(Vesk_Check_Integrity_Condition, ON_VERSION_UPGRADE, "On Version Upgrade"),
};

constexpr Dv_Enum_Value<Vesk_Log_Level> LOG_LEVEL_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Log_Level, DEBUG, "Debug"),
    DV_ENUM_TEXT(Vesk_Log_Level, INFO, "Info"),
    DV_ENUM_TEXT(Vesk_Log_Level, WARN, "Warning"),
    DV_ENUM_TEXT(Vesk_Log_Level, ERROR, "Error"),
};

static std::string_view check_integrity_condition_text(Vesk_Check_Integrity_Condition condition) {
    return vesk_enum_text(CHECK_INTEGRITY_CONDITION_TEXTS, condition, "Unknown");
}

static std::string_view log_level_text(Vesk_Log_Level level) { return vesk_enum_text(LOG_LEVEL_TEXTS, level, "Unknown"); }

std::string_view vesk_server_config_tprint(const Vesk_Server_Config &config) {
    // Arguments fill the % marks in order, so a line added to the format needs its argument at the
    // same place.
    return vesk_tprint(
        "  uid: %\n  Version: %\n  Port: %\n  Check Integrity: %\n  Log Level: %\n  Firewall Enabled: %\n", config.uid,
        app_version_tprint(config.version), config.port, check_integrity_condition_text(config.check_integrity),
        log_level_text(config.log_level), (bool)config.firewall_enabled);
}
