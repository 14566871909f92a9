// The text of a TLS library error code, as every log line and message that shows one prints it.
#pragma once

#include <cstdint>
#include <string_view>

// "<description> (0x<code>)": the library's high-level description of the code, failing that its
// low-level one, and the code's magnitude in lower-case hexadecimal without leading zeros (the
// negated code for the library's negative codes). "Unknown error (0x<code>)" when the library
// describes neither part. The text lives in the per-tick temporary storage.
std::string_view mbedtls_error_tprint(int32_t error);
