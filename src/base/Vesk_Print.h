// Formatted printing with the system's one placeholder syntax, used by messages, file names and
// report lines alike:
//   "%"   inserts the next argument;
//   "%N"  inserts argument N (1-based); a following "%" continues with N + 1;
//   "%0"  inserts the next argument and swallows the digit (so a digit may follow a placeholder);
//   "%%"  is one literal percent sign.
// A placeholder without an argument inserts nothing. Arguments print through the overloads of
// `vesk_print_arg`, found by argument-dependent lookup, so a module adds the text form of its own
// records beside them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// ---- Text of one argument -----------------------------------------------------------------------

inline void vesk_print_arg(std::string &sb, std::string_view s) { sb.append(s); }
inline void vesk_print_arg(std::string &sb, const std::string &s) { sb.append(s); }
inline void vesk_print_arg(std::string &sb, const char *s) { sb.append(s ? s : ""); }
inline void vesk_print_arg(std::string &sb, char c) { sb.push_back(c); }
inline void vesk_print_arg(std::string &sb, bool b) { sb.append(b ? "true" : "false"); }

template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void vesk_print_arg(std::string &sb, T value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    sb.append(buf, r.ptr);
}

template <typename T>
    requires std::is_enum_v<T>
void vesk_print_arg(std::string &sb, T value) {
    vesk_print_arg(sb, (int64_t)value);
}

template <typename T>
    requires std::is_floating_point_v<T>
void vesk_print_arg(std::string &sb, T value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    sb.append(buf, r.ptr);
}

// ---- Formatting ---------------------------------------------------------------------------------

using Vesk_Print_Arg_Proc = void (*)(std::string &sb, const void *arg);

struct Vesk_Print_Arg {
    const void *value;
    Vesk_Print_Arg_Proc print;
};

template <typename T>
Vesk_Print_Arg vesk_print_arg_of(const T &value) {
    return {&value, [](std::string &sb, const void *arg) { vesk_print_arg(sb, *(const T *)arg); }};
}

void vesk_print_args_append(std::string &sb, std::string_view format, const Vesk_Print_Arg *args, int64_t count);

template <typename... Args>
void vesk_print_append(std::string &sb, std::string_view format, const Args &...args) {
    if constexpr (sizeof...(Args) == 0) {
        vesk_print_args_append(sb, format, nullptr, 0);
    } else {
        Vesk_Print_Arg list[] = {vesk_print_arg_of(args)...};
        vesk_print_args_append(sb, format, list, (int64_t)sizeof...(Args));
    }
}

template <typename... Args>
std::string vesk_print(std::string_view format, const Args &...args) {
    std::string sb;
    vesk_print_append(sb, format, args...);
    return sb;
}

// The formatted text in the per-tick temporary storage.
std::string_view vesk_tprint_string(const std::string &text);

template <typename... Args>
std::string_view vesk_tprint(std::string_view format, const Args &...args) {
    return vesk_tprint_string(vesk_print(format, args...));
}

// "1 file", "2 files": the count and the form of the noun that fits it.
std::string vesk_count_print(int64_t count, std::string_view one, std::string_view many);
