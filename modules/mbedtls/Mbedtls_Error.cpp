// The text of a TLS library error code (see the header).
#include "Mbedtls_Error.h"

#include <charconv>

#include <mbedtls/error.h>

#include "base/Vesk_Print.h"

std::string_view mbedtls_error_tprint(int32_t error) {
    // The library reads a positive code as its magnitude too; 64 bits keep INT32_MIN's magnitude.
    int64_t magnitude = error < 0 ? -(int64_t)error : (int64_t)error;
    char hex[24];
    auto r = std::to_chars(hex, hex + sizeof hex, magnitude, 16);
    std::string_view hex_text(hex, (size_t)(r.ptr - hex));

    const char *description = mbedtls_high_level_strerr(error);
    if (!description) description = mbedtls_low_level_strerr(error);
    if (!description) return vesk_tprint("Unknown error (0x%)", hex_text);
    return vesk_tprint("% (0x%)", description, hex_text);
}
