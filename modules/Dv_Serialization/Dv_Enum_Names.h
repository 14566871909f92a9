// The names of enumerations: one table per enumeration, declared beside it, and the one printer
// that every log line, record text and report uses to show an enumerator. An enumeration that the
// serializer already lists (VESK_DV_ENUM) needs no second table.
//
//   VESK_ENUM_NAMES(Type, is_flag_set, DV_ENUM(VALUE), ...)   the enumerators' own names;
//   vesk_enum_print / vesk_enum_tprint                        the name, flag sets as names joined
//                                                             by " | ", any other value as its number;
//   vesk_enum_name                                            the name, or empty for a value that
//                                                             names nothing (for a caller's own fallback);
//   vesk_enum_text                                            the same lookup in a table of texts
//                                                             for people (DV_ENUM_TEXT entries).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Vesk_Print.h"

// One enumerator and its name (or text).
template <typename E>
struct Dv_Enum_Value {
    E value;
    std::string_view name;
};

// Specialized by VESK_DV_ENUM (Dv_Serialization.h) for the enums that select union alternatives.
template <typename T>
struct Dv_Enum {
    static constexpr bool declared = false;
};

// An entry of a VESK_DV_ENUM or VESK_ENUM_NAMES list: the enumerator named as it is spelled.
#define DV_ENUM(VALUE) Dv_Enum_Value<Self>{Self::VALUE, #VALUE}

// Specialized by VESK_ENUM_NAMES per enumeration that is printed by name.
template <typename E>
struct Vesk_Enum_Names {
    static constexpr bool declared = false;
};

// VESK_ENUM_NAMES(Type, is_flag_set, DV_ENUM(VALUE), ...), at namespace scope beside the
// enumeration (every file that prints it must see the same table). A flag set lists its single
// bits only.
#define VESK_ENUM_NAMES(Type, Is_Flags, ...)                           \
    template <>                                                        \
    struct Vesk_Enum_Names<Type> {                                     \
        using Self = Type;                                             \
        static constexpr bool declared = true;                         \
        static constexpr bool flags = Is_Flags;                        \
        static constexpr Dv_Enum_Value<Type> values[] = {__VA_ARGS__}; \
    };

// The table of an enumeration's names.
template <typename E>
constexpr std::span<const Dv_Enum_Value<E>> vesk_enum_values() {
    if constexpr (Vesk_Enum_Names<E>::declared) {
        return Vesk_Enum_Names<E>::values;
    } else if constexpr (Dv_Enum<E>::declared) {
        return Dv_Enum<E>::values;
    } else {
        static_assert(Vesk_Enum_Names<E>::declared, "A printed enumeration needs VESK_ENUM_NAMES");
        return {};
    }
}

template <typename E>
constexpr bool vesk_enum_is_flag_set() {
    if constexpr (Vesk_Enum_Names<E>::declared) return Vesk_Enum_Names<E>::flags;
    return false;
}

// The entry of `value` in a table; empty when the value names nothing there.
template <typename E>
constexpr std::string_view vesk_enum_find(std::span<const Dv_Enum_Value<E>> table, E value) {
    for (const Dv_Enum_Value<E> &v : table)
        if (v.value == value) return v.name;
    return {};
}

// The enumerator's name; empty for a value that names nothing (and for a flag set's combination).
template <typename E>
constexpr std::string_view vesk_enum_name(E value) {
    return vesk_enum_find(vesk_enum_values<E>(), value);
}

// Appends the enumerator's name; a flag set appends the names of its set bits joined by " | ".
// A value that names nothing (or bits that do) appends its number, so any byte off the wire prints.
template <typename E>
void vesk_enum_print(std::string &sb, E value) {
    using U = std::underlying_type_t<E>;
    std::span<const Dv_Enum_Value<E>> values = vesk_enum_values<E>();
    if constexpr (!vesk_enum_is_flag_set<E>()) {
        std::string_view name = vesk_enum_find(values, value);
        if (!name.empty())
            sb.append(name);
        else
            vesk_print_arg(sb, (U)value);
    } else {
        U rest = (U)value;
        bool first = true;
        for (const Dv_Enum_Value<E> &v : values) {
            U bit = (U)v.value;
            if (bit == 0 || (rest & bit) != bit) continue;
            if (!first) sb.append(" | ");
            sb.append(v.name);
            rest = (U)(rest & ~bit);
            first = false;
        }
        if (rest != 0 || first) {
            if (!first) sb.append(" | ");
            vesk_print_arg(sb, rest);
        }
    }
}

// The same in temporary storage.
template <typename E>
std::string_view vesk_enum_tprint(E value) {
    std::string sb;
    vesk_enum_print(sb, value);
    return vesk_tprint_string(sb);
}

// A table of texts for people (a report's words rather than the enumerators' names), as a
// constexpr array of DV_ENUM_TEXT(Type, VALUE, "text") entries, and its lookup: the value's text,
// or `otherwise` for a value the table does not list.
#define DV_ENUM_TEXT(Type, VALUE, TEXT) Dv_Enum_Value<Type>{Type::VALUE, TEXT}

template <typename E, size_t N>
constexpr std::string_view vesk_enum_text(const Dv_Enum_Value<E> (&texts)[N], E value, std::string_view otherwise = {}) {
    for (const Dv_Enum_Value<E> &v : texts)
        if (v.value == value) return v.name;
    return otherwise;
}
