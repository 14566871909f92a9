// Text form and order of the application version record.
#include "App_Version.h"

#include "base/Vesk_Print.h"

// Turns a version into text and ranks two versions, with one formatter behind both text forms and
// one three-way compare behind `>` and `<`, so neither pair can drift apart.
std::string_view app_version_tprint(const App_Version &v) {
    std::string sb;
    vesk_print_arg(sb, v);
    return vesk_tprint_string(sb);
}

void vesk_print_arg(std::string &sb, const App_Version &v) {
    if (v.rc == 0) {
        vesk_print_append(sb, "%.%.%", v.major, v.minor, v.patch);
    } else {
        vesk_print_append(sb, "%.%.%.rc-%", v.major, v.minor, v.patch, v.rc);
    }
}

// -1 when a ranks below b, 0 when equal, 1 when above.
static int app_version_compare(const App_Version &a, const App_Version &b) {
    if (a.major != b.major) return a.major > b.major ? 1 : -1;
    if (a.minor != b.minor) return a.minor > b.minor ? 1 : -1;
    if (a.patch != b.patch) return a.patch > b.patch ? 1 : -1;
    // The subtraction is done in int, so without the cast rc 0 would give -1 and rank lowest. With
    // it, 1.2.0 gives 65535 and beats 1.2.0.rc-3, which gives 2.
    uint16_t rc_a = (uint16_t)(a.rc - 1);
    uint16_t rc_b = (uint16_t)(b.rc - 1);
    if (rc_a != rc_b) return rc_a > rc_b ? 1 : -1;
    return 0;
}

bool operator>(const App_Version &a, const App_Version &b) { return app_version_compare(a, b) > 0; }

bool operator<(const App_Version &a, const App_Version &b) { return app_version_compare(a, b) < 0; }
