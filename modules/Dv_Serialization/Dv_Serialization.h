// The member-driven serializer. A record type declares its serialized members once, with their
// notes ("dv", "dv,csv", "dv,union:type"), through VESK_DV_RECORD; its binary writer and reader,
// text writer and reader, CSV writer and reader and its freer all follow from that declaration.
// Declarations that break the rules (bad notes, a union without its tag, a fixed array of
// non-copyable elements, a raw image whose layout is not the natural one) do not compile.
//
// Forms:
//   binary  little-endian, no tags or names; raw images for self-contained records; strings and
//           arrays carry an s64 count first.
//   text    "name = value" lines, nesting by one space per level, arrays as a count line followed by
//           element lines, record elements closed by a "-" line.
//   CSV     fields ended by ':' on one line, for arrays noted "csv" inside the text form.
//
// Every operation takes a buffer and an s64 offset that it advances and returns a success flag.
// Counts read from a file or a peer are checked against the bytes left before anything is sized.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Dv_Enum_Names.h"
#include "Dv_Types.h"

// =================================================================================================
// Declarations that record types provide
// =================================================================================================

// Specialized by VESK_DV_RECORD / VESK_DV_RECORD_ANONYMOUS.
template <typename T>
struct Dv_Record {
    // The general case says "not declared", so dv_kind_of can ask about a type such as int or
    // std::string without a compile error. Only the specialization made by VESK_DV_RECORD has
    // members, name and anonymous, so code must test the kind before it touches them.
    static constexpr bool declared = false;
};

// Specialized by VESK_DV_UNION: a record whose alternatives are selected by a tag member of the
// enclosing record. Alternatives are kept side by side (not overlaid), so they may own memory.
template <typename T>
struct Dv_Union {
    // Tested by dv_kind_of after the record check, so a type declared both as a record and as a
    // union counts as a record.
    static constexpr bool declared = false;
};

// Specialized for records stored as one u64 that overlays them (App_Version's `full`).
template <typename T>
struct Dv_U64_Overlay {
    // A specialization must supply get(value), returning the u64, and set(value, u64), because the
    // binary, text and CSV code goes through these two instead of copying the bytes of T. The kind
    // test asks this before Dv_Record, so an overlay type that is also declared as a record is
    // still stored as one number.
    static constexpr bool declared = false;
};

// Faults in a note are carried as values from the parser up to dv_member_check, which turns them
// into static_assert messages. This lets the parser stay an ordinary constexpr function that
// returns early at the first fault in a member's notes.
enum class Dv_Note_Error : uint8_t {
    NONE,
    UNION_WITHOUT_VARIABLE,
    UNION_VARIABLE_NOT_FOUND,
    UNION_VARIABLE_NOT_ENUM,
    UNION_VARIABLE_AFTER_UNION,
    UNSUPPORTED_OPTION,
    UNION_NOTE_ON_NON_UNION,
    UNION_WITHOUT_NOTE,
};

// The meaning of one member's notes.
struct Dv_Note {
    // Decides whether the member takes part at all: the writers, readers, size count and dv_free
    // skip a member where this is false.
    bool has_dv = false;
    // Set only when the member is an array. On other members the csv option is accepted and has no
    // effect.
    bool is_csv = false;
    // Views into the string literal of the note, so nothing is copied. It is empty unless the note
    // has a union option, and the code uses that emptiness as the test for "no union option
    // given".
    std::string_view union_enum_variable;
    Dv_Note_Error error = Dv_Note_Error::NONE;
};

// Sets the size of the notes array in every member descriptor. dv_member refuses to compile a
// member with more notes than this.
constexpr int DV_MAX_NOTES = 4;

// Describes one member in two ways because two kinds of code need it. The member pointer gives
// typed access for reading and writing values, while the byte offset is what the raw image checks
// and the padding map work with.
template <typename C, typename M>
struct Dv_Member_Desc {
    using Class = C;
    using Type = M;
    std::string_view name;
    // Applied to a record as rec.*ptr, which yields the member with its real type, so the overload
    // for that type is chosen at compile time.
    M C::*ptr;
    // Comes from offsetof. raw_mark uses it to place the member's bytes in the image, and
    // raw_layout_is_natural compares it with the offset it calculates itself.
    size_t offset;
    std::array<std::string_view, DV_MAX_NOTES> notes;
    // Number of filled slots in notes. The slots after it hold empty views, and parse_notes stops
    // at this count.
    int note_count;
};

// Being consteval, the descriptor is built during compilation, so a bad declaration costs nothing
// at run time. The notes arrive as string literals and are kept as views on them.
template <typename C, typename M, typename... Notes>
consteval Dv_Member_Desc<C, M> dv_member(std::string_view name, M C::*ptr, size_t offset, Notes... notes) {
    static_assert(sizeof...(Notes) <= DV_MAX_NOTES, "Too many notes on one member");
    Dv_Member_Desc<C, M> d{name, ptr, offset, {std::string_view(notes)...}, (int)sizeof...(Notes)};
    return d;
}

// Links one value of the tag enum to the member that is live under that value. At run time only
// value and ptr are used. The two names serve the naming check in dv_union_check and do not reach
// the stream, because the text form writes an alternative under the name of the union member
// itself.
template <typename C, typename A, typename E>
struct Dv_Alternative_Desc {
    using Type = A;
    E value;
    std::string_view value_name;
    std::string_view name;
    A C::*ptr;
};

template <typename C, typename A, typename E>
consteval Dv_Alternative_Desc<C, A, E> dv_alternative(E value, std::string_view value_name, std::string_view name, A C::*ptr) {
    return {value, value_name, name, ptr};
}

#define VESK_DV_DETAIL_RECORD(Type, Name, Anonymous, ...)                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
    template <>                                                                              \
    struct Dv_Record<Type> {                                                                 \
        using Self = Type;                                                                   \
        static constexpr bool declared = true;                                               \
        static constexpr bool anonymous = Anonymous;                                         \
        static constexpr std::string_view name = Name;                                       \
        static constexpr auto members = std::make_tuple(__VA_ARGS__);                        \
    };                                                                                       \
    _Pragma("GCC diagnostic pop") static_assert(dv_record_check<Type>());

// VESK_DV_RECORD(Type, DV(member, "dv"), DV(list, "dv,csv"), DV(kept_local), ...): lists the
// members of a named record in declaration order. Members without a "dv" note are not serialized,
// but a union's tag must be listed.
#define VESK_DV_RECORD(Type, ...) VESK_DV_DETAIL_RECORD(Type, #Type, false __VA_OPT__(, ) __VA_ARGS__)
// A record declared without a name of its own: its members take part without a note.
#define VESK_DV_RECORD_ANONYMOUS(Type, ...) \
    VESK_DV_DETAIL_RECORD(Type, "(anonymous struct)", true __VA_OPT__(, ) __VA_ARGS__)
// Works only inside the argument list of the record macros, where Self names the record. The C++
// member name is also the property name in the text form, so renaming a member makes older text
// lines for it unknown to the reader, while the binary form does not notice.
#define DV(member, ...) dv_member(#member, &Self::member, offsetof(Self, member) __VA_OPT__(, ) __VA_ARGS__)

// VESK_DV_UNION(Type, TagEnum, DV_ALT(VALUE, member), ...): one alternative per value of TagEnum,
// named after the value in lower case.
#define VESK_DV_UNION(Type, TagEnum, ...)                                \
    template <>                                                          \
    struct Dv_Union<Type> {                                              \
        using Self = Type;                                               \
        using Tag = TagEnum;                                             \
        static constexpr bool declared = true;                           \
        static constexpr std::string_view name = #Type;                  \
        static constexpr auto alternatives = std::make_tuple(__VA_ARGS__); \
    };                                                                   \
    static_assert(dv_union_check<Type>(), "Every value of a union's tag enum needs one alternative named after it in lower case");
// Relies on the aliases Tag and Self inside the Dv_Union specialization. The value is turned into
// a string as well, so the check can compare KEY_DOWN with key_down letter by letter.
#define DV_ALT(VALUE, member) dv_alternative(Tag::VALUE, #VALUE, #member, &Self::member)

// VESK_DV_ENUM(Type, DV_ENUM(VALUE), ...): the values of an enum that selects union alternatives.
#define VESK_DV_ENUM(Type, ...)                                                \
    template <>                                                                \
    struct Dv_Enum<Type> {                                                     \
        using Self = Type;                                                     \
        static constexpr bool declared = true;                                 \
        static constexpr std::array<Dv_Enum_Value<Type>, std::tuple_size_v<decltype(std::make_tuple(__VA_ARGS__))>> values = {{__VA_ARGS__}}; \
    };

// =================================================================================================
// Kinds and type classes
// =================================================================================================

template <typename T> struct Dv_Is_Vector : std::false_type {};
// The element type is taken whatever the allocator is. Any vector is treated as an array whose
// length is stored in the stream.
template <typename E, typename A> struct Dv_Is_Vector<std::vector<E, A>> : std::true_type { using Element = E; };
template <typename T> struct Dv_Is_Std_Array : std::false_type {};
// The length is part of the type, so the binary and CSV forms write no count for it. A std::array
// of four uint16_t takes exactly 8 bytes in binary.
template <typename E, size_t N> struct Dv_Is_Std_Array<std::array<E, N>> : std::true_type {
    using Element = E;
    static constexpr size_t count = N;
};

// One value per way of handling a type. The code picks its branch from this with if constexpr, so
// a new kind must be added to each of the chains below or it falls into their last branch.
enum class Dv_Kind : uint8_t {
    UNSUPPORTED,
    INTEGER,
    FLOAT,
    BOOL,
    STRING,
    ENUM,
    TIME,       // the distinct alias of S128
    INT128,     // S128, U128: bulk-copyable records that are not self-contained
    OVERLAY64,  // App_Version: one u64
    RECORD,
    UNION,
    FIXED_ARRAY,
    ARRAY,
};

// The order of the tests matters. bool is an integral type to the standard library, so it must be
// caught before INTEGER, and the overlay test comes before the record test. Plain char is left out
// of INTEGER and ends as UNSUPPORTED, while int8_t and uint8_t are accepted as numbers.
template <typename T>
consteval Dv_Kind dv_kind_of() {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Dv_Bool>) return Dv_Kind::BOOL;
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) return Dv_Kind::INTEGER;
    else if constexpr (std::is_floating_point_v<T>) return Dv_Kind::FLOAT;
    else if constexpr (std::is_same_v<T, std::string>) return Dv_Kind::STRING;
    else if constexpr (std::is_enum_v<T>) return Dv_Kind::ENUM;
    else if constexpr (std::is_same_v<T, Vesk_Time>) return Dv_Kind::TIME;
    else if constexpr (std::is_same_v<T, S128> || std::is_same_v<T, U128>) return Dv_Kind::INT128;
    else if constexpr (Dv_U64_Overlay<T>::declared) return Dv_Kind::OVERLAY64;
    else if constexpr (Dv_Record<T>::declared) return Dv_Kind::RECORD;
    else if constexpr (Dv_Union<T>::declared) return Dv_Kind::UNION;
    else if constexpr (Dv_Is_Std_Array<T>::value) return Dv_Kind::FIXED_ARRAY;
    else if constexpr (Dv_Is_Vector<T>::value) return Dv_Kind::ARRAY;
    else return Dv_Kind::UNSUPPORTED;
}

template <typename T> constexpr Dv_Kind dv_kind_v = dv_kind_of<T>();

// Declared ahead because the two functions call each other: can_bulk_copy asks this about records,
// and this asks can_bulk_copy about fixed arrays. The recursion ends because a type cannot contain
// itself by value.
template <typename T> consteval bool is_struct_self_contained();

// True when an array of T may be moved with one memcpy. Strings, vectors and unions are refused
// because their bytes hold pointers or depend on a tag. A record qualifies only if all its listed
// members do, and a fixed array follows its element type.
template <typename T>
consteval bool can_bulk_copy() {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::INTEGER || k == Dv_Kind::FLOAT || k == Dv_Kind::ENUM || k == Dv_Kind::TIME ||
                  k == Dv_Kind::INT128 || k == Dv_Kind::OVERLAY64)
        return true;
    else if constexpr (k == Dv_Kind::BOOL) return std::is_same_v<T, Dv_Bool>;  // a C++ bool is never copied raw
    else if constexpr (k == Dv_Kind::RECORD) return is_struct_self_contained<T>();
    else if constexpr (k == Dv_Kind::FIXED_ARRAY) return can_bulk_copy<typename Dv_Is_Std_Array<T>::Element>();
    else return false;
}

// A fixed array counts as serializable only with bulk-copyable elements, so std::array of
// std::string is refused while std::vector of std::string is accepted.
template <typename T>
consteval bool can_serialize_type() {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::UNSUPPORTED) return false;
    else if constexpr (k == Dv_Kind::FIXED_ARRAY) return can_bulk_copy<typename Dv_Is_Std_Array<T>::Element>();
    else return true;
}

// Simple types fit in one value on one text line or in one CSV field group. The text code uses
// this to tell such values from records and arrays, which need lines of their own.
template <typename T>
consteval bool is_simple_type() {
    constexpr Dv_Kind k = dv_kind_v<T>;
    return k == Dv_Kind::INTEGER || k == Dv_Kind::FLOAT || k == Dv_Kind::BOOL || k == Dv_Kind::STRING ||
           k == Dv_Kind::ENUM || k == Dv_Kind::TIME || k == Dv_Kind::INT128 || k == Dv_Kind::OVERLAY64;
}

// Answers whether a value may own heap memory. Fixed arrays say false because their elements must
// be bulk copyable and so own nothing. Unions say false too, because only the enclosing record
// knows the tag, and dv_free handles them there.
template <typename T>
consteval bool should_call_dv_free() {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::STRING || k == Dv_Kind::ARRAY) return true;
    else if constexpr (k == Dv_Kind::RECORD) return !is_struct_self_contained<T>();
    else return false;
}

// =================================================================================================
// Notes
// =================================================================================================

namespace dv_detail {

// Changes only the letters A to Z, without the locale, so it can run at compile time and gives the
// same result on every machine.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

constexpr bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ignore_case(s.substr(0, prefix.size()), prefix);
}

// Reads the notes of one member; `anonymous` is whether the declaring record has no name.
constexpr Dv_Note parse_notes(const std::string_view *notes, int count, bool member_is_array, bool anonymous) {
    // Several notes on one member add up: options found in any of them apply together. Notes that
    // do not begin with "dv" are passed over, so a member may carry notes meant for other uses.
    Dv_Note note;
    bool exclude = false;
    for (int n = 0; n < count; n++) {
        std::string_view text = notes[n];
        if (!starts_with_ignore_case(text, "dv")) continue;
        note.has_dv = true;
        // What follows "dv" still starts with the comma. For "dv,union:type" the rest is
        // ",union:type": the first round finds an empty option, which is allowed, and the second
        // takes "union:type". A note like "dvx" gives the option "x" and is refused as
        // unsupported.
        std::string_view rest = text.substr(2);
        while (true) {
            size_t comma = rest.find(',');
            std::string_view option = rest.substr(0, comma);
            if (option.empty()) {
            } else if (equals_ignore_case(option, "csv")) {
                if (member_is_array) note.is_csv = true;
            } else if (starts_with_ignore_case(option, "union")) {
                // A valid option has at least seven characters: five for "union", one for the
                // colon and one for the name. "union:type" has ten, its character 5 is ':', and
                // substr(6) gives "type". "union:" alone has six and is an error.
                if (option.size() < 7 || option[5] != ':') {
                    note.error = Dv_Note_Error::UNION_WITHOUT_VARIABLE;
                    return note;
                }
                note.union_enum_variable = option.substr(6);
            } else if (equals_ignore_case(option, "exclude")) {
                exclude = true;
            } else {
                note.error = Dv_Note_Error::UNSUPPORTED_OPTION;
                return note;
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    // Exclude wins over everything, whichever note it stands in. It is the way to leave a member
    // of an anonymous record out, since those members would otherwise take part without any note.
    if (exclude) note.has_dv = false;
    else if (!note.has_dv && anonymous) note.has_dv = true;
    return note;
}

template <typename Rec>
using Members_Tuple = std::remove_cvref_t<decltype(Dv_Record<Rec>::members)>;

template <typename Rec>
constexpr size_t member_count = std::tuple_size_v<Members_Tuple<Rec>>;

template <typename Rec, size_t I>
using Member_Type = typename std::tuple_element_t<I, Members_Tuple<Rec>>::Type;

// Index of the first listed member called `name`, or member_count when there is none.
template <typename Rec>
consteval size_t find_member(std::string_view name) {
    size_t found = member_count<Rec>;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((found == member_count<Rec> && std::get<I>(Dv_Record<Rec>::members).name == name ? (void)(found = I) : (void)0), ...);
    }(std::make_index_sequence<member_count<Rec>>{});
    return found;
}

// The index is tested first because tuple_element with an index past the end would not compile.
// This lets a missing tag reach its own clear message instead of a template error.
template <typename Rec, size_t J>
consteval bool member_is_enum() {
    if constexpr (J < member_count<Rec>) return std::is_enum_v<Member_Type<Rec, J>>;
    else return false;
}

// Adds to the parsed notes the checks that need the whole record. A union must name a tag, only a
// union may name one, and the tag must stand earlier in the list. The order is essential to
// reading: the binary and CSV readers fill members in sequence and need the tag's value before
// they can choose an alternative.
template <typename Rec, size_t I>
consteval Dv_Note member_note() {
    constexpr auto &m = std::get<I>(Dv_Record<Rec>::members);
    using M = Member_Type<Rec, I>;
    constexpr bool is_array = dv_kind_v<M> == Dv_Kind::ARRAY || dv_kind_v<M> == Dv_Kind::FIXED_ARRAY;
    Dv_Note note = parse_notes(m.notes.data(), m.note_count, is_array, Dv_Record<Rec>::anonymous);
    if (note.error != Dv_Note_Error::NONE || !note.has_dv) return note;
    bool is_union = dv_kind_v<M> == Dv_Kind::UNION;
    if (!note.union_enum_variable.empty()) {
        if (!is_union) {
            note.error = Dv_Note_Error::UNION_NOTE_ON_NON_UNION;
            return note;
        }
        size_t j = find_member<Rec>(note.union_enum_variable);
        if (j == member_count<Rec>) note.error = Dv_Note_Error::UNION_VARIABLE_NOT_FOUND;
        else if (j >= I) note.error = Dv_Note_Error::UNION_VARIABLE_AFTER_UNION;
    } else if (is_union) {
        note.error = Dv_Note_Error::UNION_WITHOUT_NOTE;
    }
    return note;
}

template <typename Rec, size_t I>
constexpr Dv_Note note_v = member_note<Rec, I>();

// Valid only for a union member whose note has no error. Otherwise the result may be member_count,
// which is not a usable index.
template <typename Rec, size_t I>
consteval size_t union_tag_index() {
    return find_member<Rec>(note_v<Rec, I>.union_enum_variable);
}

}  // namespace dv_detail

// =================================================================================================
// Raw images: layout checks and the bytes that the writer normalises
// =================================================================================================

enum class Dv_Raw_Byte : uint8_t { DATA = 0, PADDING = 1, BOOL = 2 };

// Decides whether a record is written as one raw image or member by member. One member without a
// dv note, or one string, vector, union, overlay or direct 128-bit integer, is enough to turn the
// whole record to the member path. Changing a member's type or note can therefore change the
// binary layout of the entire record. A record with no listed members counts as self-contained.
template <typename T>
consteval bool is_struct_self_contained() {
    if constexpr (dv_kind_v<T> != Dv_Kind::RECORD) {
        return false;
    } else {
        bool result = true;
        [&]<size_t... I>(std::index_sequence<I...>) {
            auto check = [&]<size_t J>() {
                using M = dv_detail::Member_Type<T, J>;
                constexpr Dv_Note note = dv_detail::note_v<T, J>;
                constexpr Dv_Kind k = dv_kind_v<M>;
                if (!note.has_dv) result = false;
                else if constexpr (k == Dv_Kind::INTEGER || k == Dv_Kind::FLOAT || k == Dv_Kind::ENUM || k == Dv_Kind::TIME) {
                } else if constexpr (k == Dv_Kind::BOOL) {
                    if (!std::is_same_v<M, Dv_Bool>) result = false;
                } else if constexpr (k == Dv_Kind::RECORD) {
                    // A nested record must itself be raw, so the outer image never contains
                    // pointers at any depth.
                    if (!is_struct_self_contained<M>()) result = false;
                } else if constexpr (k == Dv_Kind::FIXED_ARRAY) {
                    if (!can_bulk_copy<M>()) result = false;
                } else {
                    result = false;
                }
            };
            (check.template operator()<I>(), ...);
            (void)check;
        }(std::make_index_sequence<dv_detail::member_count<T>>{});
        return result;
    }
}

// An empty record has sizeof 1 in C++, but it takes no bytes in the stream, so zero is returned
// here and the binary code skips the copy.
template <typename T>
consteval size_t dv_raw_size() {
    if constexpr (dv_kind_v<T> == Dv_Kind::RECORD) {
        if constexpr (dv_detail::member_count<T> == 0) return 0;
        else return sizeof(T);
    } else {
        return sizeof(T);
    }
}

namespace dv_detail {

// Paints the bytes that hold values onto a map that starts as all padding, walking nested records
// and fixed arrays with their absolute position. For a record with a uint8_t at offset 0 and a
// uint32_t at offset 4, bytes 0 and 4 to 7 become DATA, and bytes 1 to 3 stay PADDING.
template <typename T, size_t N>
constexpr void raw_mark(std::array<Dv_Raw_Byte, N> &classes, size_t at) {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::RECORD) {
        [&]<size_t... I>(std::index_sequence<I...>) {
            (raw_mark<Member_Type<T, I>>(classes, at + std::get<I>(Dv_Record<T>::members).offset), ...);
        }(std::make_index_sequence<member_count<T>>{});
    } else if constexpr (k == Dv_Kind::FIXED_ARRAY) {
        using E = typename Dv_Is_Std_Array<T>::Element;
        for (size_t i = 0; i < Dv_Is_Std_Array<T>::count; i++) raw_mark<E>(classes, at + i * sizeof(E));
    } else if constexpr (k == Dv_Kind::BOOL) {
        classes[at] = Dv_Raw_Byte::BOOL;
    } else {
        for (size_t i = 0; i < sizeof(T); i++) classes[at + i] = Dv_Raw_Byte::DATA;
    }
}

// The map is filled with PADDING first because DATA is the zero value, so value-initialized
// entries would otherwise all claim to be data.
template <typename T>
consteval std::array<Dv_Raw_Byte, sizeof(T)> raw_byte_classes() {
    std::array<Dv_Raw_Byte, sizeof(T)> classes{};
    for (auto &c : classes) c = Dv_Raw_Byte::PADDING;
    if constexpr (dv_raw_size<T>() > 0) raw_mark<T>(classes, 0);
    return classes;
}

// The natural layout (declaration order, each member at the next multiple of its alignment, the
// size rounded to the largest alignment) that every raw image must have.
template <typename T>
consteval bool raw_layout_is_natural() {
    // Recomputes where each listed member should stand and compares that with the true offsets.
    // With a uint8_t and then a uint32_t, the cursor goes from 0 to 1, is rounded up to 4, and
    // ends at 8, which must equal sizeof(T). Members listed out of order, packing or a larger
    // alignment give a mismatch, and so the image does not depend on such layout settings.
    size_t cursor = 0, max_align = 1;
    bool ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
        auto step = [&]<size_t J>() {
            using M = Member_Type<T, J>;
            size_t align = alignof(M);
            size_t off = (cursor + align - 1) / align * align;
            if (off != std::get<J>(Dv_Record<T>::members).offset) ok = false;
            cursor = off + sizeof(M);
            if (align > max_align) max_align = align;
        };
        (step.template operator()<I>(), ...);
    }(std::make_index_sequence<member_count<T>>{});
    // The tail is rounded as well, because elements of an array lie sizeof(T) apart. A uint32_t
    // followed by a uint8_t ends at 5 and is rounded to 8.
    size_t size = (cursor + max_align - 1) / max_align * max_align;
    return ok && size == sizeof(T) && alignof(T) == max_align;
}

}  // namespace dv_detail

// Kept as one constant per type, so the fixup reads a finished table at run time and does not
// calculate it again.
template <typename T>
constexpr auto dv_raw_byte_classes_v = dv_detail::raw_byte_classes<T>();

// False for types such as uint32_t whose bytes are all data. For those the fixup compiles to
// nothing, and large number arrays cost only the memcpy.
template <typename T>
consteval bool dv_raw_needs_fixup() {
    for (Dv_Raw_Byte c : dv_raw_byte_classes_v<T>)
        if (c != Dv_Raw_Byte::DATA) return true;
    return false;
}

// Padding bytes become zero and bool bytes 0 or 1 in an image that was copied out.
template <typename T>
inline void dv_raw_fixup(uint8_t *image, int64_t count) {
    // Works on the copy in the output buffer and leaves the caller's record untouched. Padding may
    // hold leftovers of earlier memory contents. Clearing it makes equal values give equal bytes
    // and keeps stray memory out of files and messages.
    if constexpr (dv_raw_needs_fixup<T>()) {
        constexpr auto &classes = dv_raw_byte_classes_v<T>;
        for (int64_t e = 0; e < count; e++) {
            // Each element has the same map, so the pointer moves on by sizeof(T), including the
            // tail padding.
            uint8_t *p = image + e * (int64_t)sizeof(T);
            for (size_t i = 0; i < sizeof(T); i++) {
                if (classes[i] == Dv_Raw_Byte::PADDING) p[i] = 0;
                else if (classes[i] == Dv_Raw_Byte::BOOL) p[i] = p[i] != 0;
            }
        }
    } else {
        (void)image;
        (void)count;
    }
}

// =================================================================================================
// Declaration checks (the build stops here on a broken declaration)
// =================================================================================================

template <typename Rec, size_t I>
consteval bool dv_member_check() {
    // Evaluated once per member as a constant, which is what allows it to be used in
    // static_assert.
    constexpr Dv_Note note = dv_detail::note_v<Rec, I>;
    using M = dv_detail::Member_Type<Rec, I>;
    static_assert(note.error != Dv_Note_Error::UNION_WITHOUT_VARIABLE,
                  "Error processing dv note, union didn't have the variable name");
    static_assert(note.error != Dv_Note_Error::UNION_VARIABLE_NOT_FOUND,
                  "Error processing dv note, couldn't find enum variable");
    static_assert(note.error != Dv_Note_Error::UNSUPPORTED_OPTION,
                  "Error processing dv note, found an option which isn't supported");
    static_assert(note.error != Dv_Note_Error::UNION_VARIABLE_AFTER_UNION,
                  "Error processing dv note for union, the enum variable must be declared before the union");
    static_assert(note.error != Dv_Note_Error::UNION_NOTE_ON_NON_UNION,
                  "Error processing dv note, union option on a member that is not a union");
    static_assert(note.error != Dv_Note_Error::UNION_WITHOUT_NOTE,
                  "Error processing dv note, union member without union:variable");
    // The enum test runs only when the note is otherwise in order, so that a missing tag does not
    // also produce a second, misleading message.
    if constexpr (note.error == Dv_Note_Error::NONE && note.has_dv && !note.union_enum_variable.empty()) {
        static_assert(dv_detail::member_is_enum<Rec, dv_detail::union_tag_index<Rec, I>()>(),
                      "Error processing dv note for union, found enum variable but it is not an enum");
    }
    // Type rules apply only to serialized members. A member without the note may have any type,
    // for example a pointer kept for local use.
    if constexpr (note.has_dv) {
        if constexpr (dv_kind_v<M> == Dv_Kind::FIXED_ARRAY)
            static_assert(can_bulk_copy<typename Dv_Is_Std_Array<M>::Element>(), "Fixed arrays can only be used with bulk copying");
        static_assert(dv_kind_v<M> != Dv_Kind::UNSUPPORTED, "Type of a dv member can't be serialized");
        static_assert(!std::is_same_v<M, bool>, "A serialized bool is a Dv_Bool (one byte, 0 or 1)");
    }
    return true;
}

template <typename Rec>
consteval bool dv_record_has_dv_members() {
    // A record with no members at all is allowed and takes no bytes. Only one that lists members
    // and serializes none is refused.
    if constexpr (dv_detail::member_count<Rec> == 0) return true;
    else {
        size_t n = 0;
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((n += dv_detail::note_v<Rec, I>.has_dv ? 1 : 0), ...);
        }(std::make_index_sequence<dv_detail::member_count<Rec>>{});
        return n > 0;
    }
}

template <typename Rec>
consteval bool dv_record_check() {
    bool ok = true;
    size_t dv_members = 0;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((ok = ok && dv_member_check<Rec, I>()), ...);
        ((dv_members += dv_detail::note_v<Rec, I>.has_dv ? 1 : 0), ...);
    }(std::make_index_sequence<dv_detail::member_count<Rec>>{});
    // A record with members but none serialized would vanish from the stream.
    static_assert(dv_record_has_dv_members<Rec>(), "Struct doesn't have any dv members!");
    (void)dv_members;
    // Layout matters only when the record is copied as a whole. Records on the member path may
    // have any layout, since their offsets never reach the stream.
    if constexpr (is_struct_self_contained<Rec>() && dv_detail::member_count<Rec> > 0) {
        static_assert(std::is_trivially_copyable_v<Rec>, "A raw image record must be trivially copyable");
        static_assert(dv_detail::raw_layout_is_natural<Rec>(),
                      "A raw image record's layout is not its members in declaration order at natural alignment");
    }
    return ok;
}

// Checks two things: each alternative is named after its tag value, and each value listed for the
// enum has an alternative. Adding a value to the VESK_DV_ENUM list without a matching DV_ALT
// therefore breaks the build here instead of silently leaving that value's data out of the stream.
template <typename U>
consteval bool dv_union_check() {
    using Tag = typename Dv_Union<U>::Tag;
    static_assert(std::is_enum_v<Tag>, "A union's tag must be an enum");
    static_assert(Dv_Enum<Tag>::declared, "A union's tag enum must list its values with VESK_DV_ENUM");
    constexpr auto &alts = Dv_Union<U>::alternatives;
    constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(alts)>>;
    bool names_ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
        auto check = [&]<size_t J>() {
            constexpr auto &a = std::get<J>(alts);
            // Lengths are compared first, so the loop below can index both names with the same
            // counter.
            if (a.name.size() != a.value_name.size()) names_ok = false;
            else
                for (size_t c = 0; c < a.name.size(); c++)
                    if (a.name[c] != dv_detail::ascii_lower(a.value_name[c])) names_ok = false;
        };
        (check.template operator()<I>(), ...);
    }(std::make_index_sequence<n>{});
    bool all_covered = true;
    // Only values listed with VESK_DV_ENUM are seen. An enumerator missing from that list is not
    // noticed here.
    for (const auto &ev : Dv_Enum<Tag>::values) {
        bool found = false;
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((found = found || std::get<I>(alts).value == ev.value), ...);
        }(std::make_index_sequence<n>{});
        if (!found) all_covered = false;
    }
    return names_ok && all_covered;
}

// Checked wherever a record is serialized, so a record used without its own static check still fails.
template <typename T>
consteval void dv_require_serializable() {
    static_assert(dv_kind_v<T> != Dv_Kind::UNSUPPORTED, "Type can't be serialized");
    static_assert(dv_kind_v<T> != Dv_Kind::UNION, "A union is serialized only as a member of the record holding its tag");
    if constexpr (dv_kind_v<T> == Dv_Kind::RECORD)
        static_assert(dv_record_has_dv_members<T>(), "Struct doesn't have any dv members!");
    if constexpr (dv_kind_v<T> == Dv_Kind::FIXED_ARRAY)
        static_assert(can_bulk_copy<typename Dv_Is_Std_Array<T>::Element>(), "Fixed arrays can only be used with bulk copying");
}

// =================================================================================================
// Walking members and unions
// =================================================================================================

namespace dv_detail {

// Calls f.template operator()<I>() for each listed member until one returns false.
template <typename Rec, typename F>
constexpr bool for_each_member(F &&f) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return (f.template operator()<I>() && ...);
    }(std::make_index_sequence<member_count<Rec>>{});
}

// Calls f(alternative) with the alternative selected by `tag`; true with nothing called when the
// value selects none.
template <typename U, typename Tag, typename UnionRef, typename F>
bool with_union_alternative(UnionRef &u, Tag tag, F &&f) {
    constexpr auto &alts = Dv_Union<U>::alternatives;
    constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(alts)>>;
    // Starts as true so that a tag value without an alternative, for instance one read from a
    // stream, counts as an empty union rather than a failure.
    bool result = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(alts).value == tag ? (result = f(u.*(std::get<I>(alts).ptr)), true) : false) || ...);
    }(std::make_index_sequence<n>{});
    return result;
}

// Returns a copy of the tag as it stands in the record now. While reading, this is correct only
// after the tag has been read.
template <typename Rec, size_t I, typename RecRef>
auto union_tag_value(RecRef &rec) {
    constexpr size_t j = union_tag_index<Rec, I>();
    return rec.*(std::get<j>(Dv_Record<Rec>::members).ptr);
}

}  // namespace dv_detail

// =================================================================================================
// Binary form
// =================================================================================================

template <typename T> bool write_binary(std::span<uint8_t> buffer, int64_t &offset, const T &value);
template <typename T> bool read_binary(std::span<const uint8_t> buffer, int64_t &offset, T &value);
template <typename T> int64_t dv_binary_size(const T &value);

namespace dv_detail {

// Compares with what is left instead of adding offset and needed, so a huge needed cannot
// overflow. With count 10 and offset 8, a need of 2 passes and a need of 3 fails. Negative values
// and offsets beyond the end fail as well.
inline bool has_room(int64_t count, int64_t offset, int64_t needed) {
    return needed >= 0 && offset >= 0 && offset <= count && needed <= count - offset;
}

template <typename T>
bool write_raw(std::span<uint8_t> buffer, int64_t &offset, const T *values, int64_t count) {
    int64_t remaining = (int64_t)buffer.size() - offset;
    // Dividing the space left avoids overflow in count * sizeof(T). With 10 bytes left and 4-byte
    // elements, 10 / 4 is 2, so a count of 3 is refused. A negative count passes this line but
    // gives negative bytes, which has_room refuses.
    if (count > 0 && (int64_t)sizeof(T) > 0 && count > remaining / (int64_t)sizeof(T)) return false;
    int64_t bytes = count * (int64_t)sizeof(T);
    if (!has_room((int64_t)buffer.size(), offset, bytes)) return false;
    // With zero bytes the copy is skipped, because an empty vector may have a null data pointer
    // and memcpy must not be given one.
    if (bytes > 0) {
        std::memcpy(buffer.data() + offset, values, (size_t)bytes);
        dv_raw_fixup<T>(buffer.data() + offset, count);
    }
    // The offset moves only after everything was copied, so a failed call here leaves it where it
    // was.
    offset += bytes;
    return true;
}

// The counterpart of write_raw with the same limits. The values must already have room for count
// elements, so callers resize a vector first. Only bulk-copyable types may be passed, since the
// bytes are placed straight over the objects.
template <typename T>
bool read_raw(std::span<const uint8_t> buffer, int64_t &offset, T *values, int64_t count) {
    int64_t remaining = (int64_t)buffer.size() - offset;
    if (count > 0 && count > remaining / (int64_t)sizeof(T)) return false;
    int64_t bytes = count * (int64_t)sizeof(T);
    if (!has_room((int64_t)buffer.size(), offset, bytes)) return false;
    if (bytes > 0) std::memcpy((void *)values, buffer.data() + offset, (size_t)bytes);
    offset += bytes;
    return true;
}

// Writes the members one after the other without padding between them. If one does not fit, the
// members before it are already in the buffer and the offset stands after them. A caller that
// wants to try again must restore the offset itself.
template <typename Rec>
bool write_record_binary(std::span<uint8_t> buffer, int64_t &offset, const Rec &rec) {
    return for_each_member<Rec>([&]<size_t I>() {
        constexpr Dv_Note note = note_v<Rec, I>;
        if constexpr (!note.has_dv) {
            return true;
        } else {
            const auto &member = rec.*(std::get<I>(Dv_Record<Rec>::members).ptr);
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                // Only the selected alternative is written, without a mark of its own. The reader
                // finds it again through the tag member, which stands earlier in the record.
                return with_union_alternative<M>(member, union_tag_value<Rec, I>(rec),
                                                 [&](const auto &alt) { return write_binary(buffer, offset, alt); });
            } else {
                return write_binary(buffer, offset, member);
            }
        }
    });
}

// Must visit members exactly as write_record_binary does, since nothing in the stream would reveal
// a difference. On failure, the members read so far keep their new values.
template <typename Rec>
bool read_record_binary(std::span<const uint8_t> buffer, int64_t &offset, Rec &rec) {
    return for_each_member<Rec>([&]<size_t I>() {
        constexpr Dv_Note note = note_v<Rec, I>;
        if constexpr (!note.has_dv) {
            return true;
        } else {
            // Members without a dv note are not touched, so whatever the caller stored in them
            // survives a read.
            auto &member = rec.*(std::get<I>(Dv_Record<Rec>::members).ptr);
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                return with_union_alternative<M>(member, union_tag_value<Rec, I>(rec),
                                                 [&](auto &alt) { return read_binary(buffer, offset, alt); });
            } else {
                return read_binary(buffer, offset, member);
            }
        }
    });
}

}  // namespace dv_detail

// Chooses the layout from the kind of T at compile time. dv_binary_size and read_binary have
// matching branches, and a change to one of the three must be made in all of them, or buffers will
// be too small or streams unreadable.
template <typename T>
bool write_binary(std::span<uint8_t> buffer, int64_t &offset, const T &value) {
    dv_require_serializable<T>();
    constexpr Dv_Kind k = dv_kind_v<T>;
    const int64_t count = (int64_t)buffer.size();
    if constexpr (k == Dv_Kind::BOOL) {
        if (!dv_detail::has_room(count, offset, 1)) return false;
        // Written as exactly 0 or 1, whatever byte the source holds.
        buffer[offset] = (bool)value ? 1 : 0;
        offset += 1;
        return true;
    } else if constexpr (k == Dv_Kind::STRING) {
        int64_t n = (int64_t)value.size();
        // Room for the count and the characters is tested together before anything is written, so
        // a string is never left half done. "abc" needs 8 + 3 = 11 bytes.
        if (!dv_detail::has_room(count, offset, 8) || n > count - offset - 8) return false;
        std::memcpy(buffer.data() + offset, &n, 8);
        if (n > 0) std::memcpy(buffer.data() + offset + 8, value.data(), (size_t)n);
        offset += 8 + n;
        return true;
    } else if constexpr (k == Dv_Kind::OVERLAY64) {
        uint64_t full = Dv_U64_Overlay<T>::get(value);
        return dv_detail::write_raw(buffer, offset, &full, 1);
    } else if constexpr (k == Dv_Kind::RECORD) {
        if constexpr (is_struct_self_contained<T>()) {
            // An empty record writes nothing and succeeds, even with a full buffer.
            if constexpr (dv_raw_size<T>() == 0) return true;
            else return dv_detail::write_raw(buffer, offset, &value, 1);
        } else {
            return dv_detail::write_record_binary(buffer, offset, value);
        }
    } else if constexpr (k == Dv_Kind::FIXED_ARRAY) {
        return dv_detail::write_raw(buffer, offset, value.data(), (int64_t)value.size());
    } else if constexpr (k == Dv_Kind::ARRAY) {
        using E = typename Dv_Is_Vector<T>::Element;
        int64_t n = (int64_t)value.size();
        // The count goes out before the elements. If the elements then do not fit, the function
        // fails with the offset already past the count.
        if (!dv_detail::write_raw(buffer, offset, &n, 1)) return false;
        if (n == 0) return true;
        // Overlay types are bulk copyable but go through the loop, so that each one passes through
        // its get function.
        if constexpr (can_bulk_copy<E>() && dv_kind_v<E> != Dv_Kind::OVERLAY64) {
            return dv_detail::write_raw(buffer, offset, value.data(), n);
        } else {
            for (const E &e : value)
                if (!write_binary(buffer, offset, e)) return false;
            return true;
        }
    } else {
        // integers, floats, enums, time values and 128-bit integers: their bytes as they lie
        return dv_detail::write_raw(buffer, offset, &value, 1);
    }
}

// Returns false on short or impossible input. The offset may by then have moved past the parts
// that were read, and value may be partly filled, so a caller should drop both after a failure.
template <typename T>
bool read_binary(std::span<const uint8_t> buffer, int64_t &offset, T &value) {
    dv_require_serializable<T>();
    constexpr Dv_Kind k = dv_kind_v<T>;
    const int64_t count = (int64_t)buffer.size();
    if constexpr (k == Dv_Kind::BOOL) {
        if (!dv_detail::has_room(count, offset, 1)) return false;
        // Any nonzero byte counts as true, so the stored value is always a proper bool.
        value = buffer[offset] != 0;
        offset += 1;
        return true;
    } else if constexpr (k == Dv_Kind::STRING) {
        int64_t n = 0;
        if (!dv_detail::read_raw(buffer, offset, &n, 1)) return false;
        if (n == 0) {
            value.clear();
            return true;
        }
        // A negative or too large length is refused before any memory is taken. The subtraction
        // cannot overflow because read_raw has already shown that offset lies within the buffer.
        if (n < 0 || n > count - offset) {
            value.clear();
            return false;
        }
        value.assign((const char *)buffer.data() + offset, (size_t)n);
        offset += n;
        return true;
    } else if constexpr (k == Dv_Kind::OVERLAY64) {
        uint64_t full = 0;
        if (!dv_detail::read_raw(buffer, offset, &full, 1)) return false;
        Dv_U64_Overlay<T>::set(value, full);
        return true;
    } else if constexpr (k == Dv_Kind::RECORD) {
        if constexpr (is_struct_self_contained<T>()) {
            if constexpr (dv_raw_size<T>() == 0) return true;
            else return dv_detail::read_raw(buffer, offset, &value, 1);
        } else {
            return dv_detail::read_record_binary(buffer, offset, value);
        }
    } else if constexpr (k == Dv_Kind::FIXED_ARRAY) {
        return dv_detail::read_raw(buffer, offset, value.data(), (int64_t)value.size());
    } else if constexpr (k == Dv_Kind::ARRAY) {
        using E = typename Dv_Is_Vector<T>::Element;
        int64_t n = 0;
        if (!dv_detail::read_raw(buffer, offset, &n, 1)) return false;
        if (n == 0) return true;
        // Taken after the count was read, so it covers only the bytes the elements can use.
        int64_t remaining = count - offset;
        // Every element takes at least one byte, so a count beyond the bytes left is a lie.
        if (n < 0 || n > remaining) return false;
        if constexpr (can_bulk_copy<E>() && dv_kind_v<E> != Dv_Kind::OVERLAY64) {
            // A tighter limit for raw elements, tested before the resize. With 16 bytes left and
            // 4-byte elements, a count of 5 passes the byte test above but fails here, since 16 /
            // 4 is 4.
            if (n > remaining / (int64_t)sizeof(E)) return false;
            value.resize((size_t)n);
            return dv_detail::read_raw(buffer, offset, value.data(), n);
        } else {
            // All elements are created at once and then read in place. If one fails, the vector
            // keeps its full length and the elements after the failing one were not read.
            value.resize((size_t)n);
            for (int64_t i = 0; i < n; i++)
                if (!read_binary(buffer, offset, value[(size_t)i])) return false;
            return true;
        }
    } else {
        return dv_detail::read_raw(buffer, offset, &value, 1);
    }
}

// The number of bytes that write_binary takes for `value`, to size a buffer before writing.
template <typename T>
int64_t dv_binary_size(const T &value) {
    // Mirrors write_binary branch by branch. A vector holding the strings "ab" and "" gives 8 for
    // the count, 8 + 2 for the first and 8 for the second, 26 in all.
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::BOOL) return 1;
    else if constexpr (k == Dv_Kind::STRING) return 8 + (int64_t)value.size();
    else if constexpr (k == Dv_Kind::OVERLAY64) return 8;
    else if constexpr (k == Dv_Kind::RECORD) {
        if constexpr (is_struct_self_contained<T>()) return (int64_t)dv_raw_size<T>();
        else {
            int64_t total = 0;
            dv_detail::for_each_member<T>([&]<size_t I>() {
                constexpr Dv_Note note = dv_detail::note_v<T, I>;
                if constexpr (note.has_dv) {
                    const auto &member = value.*(std::get<I>(Dv_Record<T>::members).ptr);
                    using M = std::remove_cvref_t<decltype(member)>;
                    // The size depends on the tag's current value, so the tag must not change
                    // between sizing the buffer and writing.
                    if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                        dv_detail::with_union_alternative<M>(member, dv_detail::union_tag_value<T, I>(value),
                                                            [&](const auto &alt) { total += dv_binary_size(alt); return true; });
                    } else {
                        total += dv_binary_size(member);
                    }
                }
                return true;
            });
            return total;
        }
    } else if constexpr (k == Dv_Kind::FIXED_ARRAY) return (int64_t)sizeof(T);
    else if constexpr (k == Dv_Kind::ARRAY) {
        using E = typename Dv_Is_Vector<T>::Element;
        if constexpr (can_bulk_copy<E>()) return 8 + (int64_t)value.size() * (int64_t)sizeof(E);
        else {
            int64_t total = 8;
            for (const E &e : value) total += dv_binary_size(e);
            return total;
        }
    } else return (int64_t)sizeof(T);
}

// =================================================================================================
// Data-version header
// =================================================================================================

enum class Dv_Type : int64_t { TEXT = 0, BINARY = 1 };

// The default state means that no header was found: version 0 and the text form.
struct Dv_Header {
    uint32_t dv = 0;
    Dv_Type dv_type = Dv_Type::TEXT;
};

// Three bytes for "dvb" and four for the u32 version.
constexpr int64_t get_dv_binary_header_size() { return 7; }

// Appends "dvb" + u32 for BINARY, the line "dv = %\n" for TEXT.
void write_dv(std::string &sb, uint32_t dv, Dv_Type dv_type);
// Writes the header at `offset`; nothing is written when it does not fit.
bool write_dv(std::span<uint8_t> buffer, int64_t &offset, uint32_t dv, Dv_Type dv_type);
// The header's bytes in per-tick temporary storage.
std::string_view write_dv_talloc(uint32_t dv, Dv_Type dv_type);
// Recognises a header at `offset` and moves past it; version 0 means none (offset unchanged).
// A version that does not fit 32 bits is no version.
Dv_Header read_dv(std::span<const uint8_t> buffer, int64_t &offset);

// =================================================================================================
// Text form: line and value primitives
// =================================================================================================

extern const std::string_view property_indents[21];

// What consume_property_name learned about one line. read_record_members compares the indentation
// with its own level and treats an empty name as the end of the record.
struct Dv_Property_Name {
    int64_t indentation = 0;
    std::string_view property_name;
    // Passed on to dv_skip_unknown_member, which must know whether there is still a rest of the
    // line to pass over.
    bool line_ended = false;  // the line feed after the name was consumed (a name line)
};

// The ending is kept apart from the text, so callers can test line for emptiness without caring
// which line ending the file uses.
struct Dv_Line {
    std::string_view line;
    std::string_view line_ending;  // "\n", "\r\n" or empty at the end of the buffer
};

Dv_Property_Name consume_property_name(std::string_view buffer, int64_t &offset);
Dv_Line consume_line(std::string_view buffer, int64_t &offset);
int64_t get_line_indentation(std::string_view line);
std::string_view consume_bytes_property(std::string_view buffer, int64_t &offset, int64_t num_bytes);

// Number text: base 10, leading spaces and tabs skipped, digits up to the first other byte.
// Signed numbers take one '+' or '-' followed by optional spaces and tabs. Values out of range fail.
bool dv_parse_u64(std::string_view text, uint64_t &out);
bool dv_parse_s64(std::string_view text, int64_t &out);
bool dv_parse_f64(std::string_view text, double &out);
void dv_append_f32(std::string &sb, float value);

bool get_property_bool(std::string_view buffer, int64_t &offset, bool &value);
bool get_property_float(std::string_view buffer, int64_t &offset, float &value);
bool get_property_string(std::string_view buffer, int64_t &offset, std::string &value);
bool get_property_int128(std::string_view buffer, int64_t &offset, uint64_t &low, int64_t &high);
bool get_property_u64(std::string_view buffer, int64_t &offset, uint64_t &value);
bool get_property_s64(std::string_view buffer, int64_t &offset, int64_t &value);

std::string_view csv_consume_next(std::string_view buffer, int64_t &offset);
bool csv_consume_bytes(std::string_view buffer, int64_t &offset, int64_t num_bytes, std::string_view &out);

// Passes over the value of a member that the record does not know: the rest of its line (with
// the continuation of a counted string) and every deeper-indented line below it.
void dv_skip_unknown_member(std::string_view buffer, int64_t &offset, int64_t member_level, bool line_ended);

void dv_log_mismatch_indentation(std::string_view type_name);
void dv_log_unknown_property(std::string_view property_name, std::string_view type_name);
void dv_log_failed_record(std::string_view type_name);

// The whole line is consumed whether or not the number is good. The number is parsed at 64 bits
// and then compared with the limits of T, so "300" for a uint8_t is refused instead of becoming
// 44. After a failure the value is 0.
template <typename T>
bool get_property_int(std::string_view buffer, int64_t &offset, T &value) {
    Dv_Line l = consume_line(buffer, offset);
    if constexpr (std::is_signed_v<T>) {
        int64_t v = 0;
        bool ok = dv_parse_s64(l.line, v) && v >= (int64_t)std::numeric_limits<T>::min() &&
                  v <= (int64_t)std::numeric_limits<T>::max();
        value = ok ? (T)v : T(0);
        return ok;
    } else {
        uint64_t v = 0;
        bool ok = dv_parse_u64(l.line, v) && v <= (uint64_t)std::numeric_limits<T>::max();
        value = ok ? (T)v : T(0);
        return ok;
    }
}

// On a parse failure the old value stays, unlike get_property_int, which sets 0. The line is
// consumed in both cases.
template <typename T>
bool get_property_enum(std::string_view buffer, int64_t &offset, T &value) {
    Dv_Line l = consume_line(buffer, offset);
    uint64_t v = 0;
    if (!dv_parse_u64(l.line, v)) return false;
    // With an 8-bit enum, 258 becomes 2. The result need not be one of the enum's named values, so
    // code that switches on it needs a default.
    value = (T)(std::underlying_type_t<T>)v;  // narrowed to the enum's width, not checked
    return true;
}

// Supplies the type name for the indentation message in read_text. Records and unions give their
// declared names, and the final "value" covers whatever has no entry of its own.
template <typename T>
consteval std::string_view dv_type_name() {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::RECORD) return Dv_Record<T>::name;
    else if constexpr (k == Dv_Kind::UNION) return Dv_Union<T>::name;
    else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, int8_t>) return "s8";
    else if constexpr (std::is_same_v<T, int16_t>) return "s16";
    else if constexpr (std::is_same_v<T, int32_t>) return "s32";
    else if constexpr (std::is_same_v<T, int64_t>) return "s64";
    else if constexpr (std::is_same_v<T, float>) return "float32";
    else if constexpr (std::is_same_v<T, double>) return "float64";
    else if constexpr (k == Dv_Kind::BOOL) return "bool";
    else if constexpr (k == Dv_Kind::STRING) return "string";
    else if constexpr (k == Dv_Kind::TIME) return "Vesk_Time";
    else if constexpr (std::is_same_v<T, S128>) return "S128";
    else if constexpr (std::is_same_v<T, U128>) return "U128";
    else if constexpr (k == Dv_Kind::ENUM) return "enum";
    else if constexpr (k == Dv_Kind::ARRAY) return "[..]";
    else if constexpr (k == Dv_Kind::FIXED_ARRAY) return "[]";
    else return "value";
}

// =================================================================================================
// CSV sub-form
// =================================================================================================

template <typename T> bool write_csv(std::string &sb, const T &value);
template <typename T> bool read_csv(std::string_view buffer, int64_t &offset, T &value);

namespace dv_detail {

template <typename T>
void append_integer(std::string &sb, T value) {
    // The longest 64-bit number takes 20 characters, with the sign included for signed ones, so
    // to_chars cannot run out of room and its error code needs no test.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    sb.append(buf, r.ptr);
}

// The value text shared by text lines and CSV fields. False for values that have no text form.
template <typename T>
bool append_simple_value(std::string &sb, const T &value) {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::BOOL) {
        sb.push_back((bool)value ? '1' : '0');
    } else if constexpr (k == Dv_Kind::INTEGER) {
        append_integer(sb, value);
    } else if constexpr (k == Dv_Kind::ENUM) {
        append_integer(sb, (std::underlying_type_t<T>)value);
    } else if constexpr (k == Dv_Kind::FLOAT) {
        // NaN is the one value unequal to itself, and infinity minus infinity is NaN, which
        // differs from 0. Both are refused before anything is appended for the value.
        if (!(value == value) || value - value != 0) return false;  // no text for NaN and infinities
        dv_append_f32(sb, (float)value);
    } else if constexpr (k == Dv_Kind::STRING) {
        // The length stands in front, so "hello" becomes 5:hello. A reader can take exactly that
        // many bytes, and the text may itself contain ':' or, in the text form, line feeds.
        append_integer(sb, (int64_t)value.size());
        sb.push_back(':');
        sb.append(value);
    } else if constexpr (k == Dv_Kind::TIME || k == Dv_Kind::INT128) {
        // Two decimal halves joined by '_', low first. A value with low 12 and high 0 is written
        // as 12_0.
        append_integer(sb, value.low);
        sb.push_back('_');
        append_integer(sb, value.high);
    } else if constexpr (k == Dv_Kind::OVERLAY64) {
        append_integer(sb, Dv_U64_Overlay<T>::get(value));
    }
    return true;
}

// Passes f the serialized values only, with a union already replaced by its selected alternative,
// so f never has to deal with tags. It stops at the first false.
template <typename Rec, typename F>
bool for_each_dv_member_value(const Rec &rec, F &&f) {
    return for_each_member<Rec>([&]<size_t I>() {
        constexpr Dv_Note note = note_v<Rec, I>;
        if constexpr (!note.has_dv) {
            return true;
        } else {
            const auto &member = rec.*(std::get<I>(Dv_Record<Rec>::members).ptr);
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                return with_union_alternative<M>(member, union_tag_value<Rec, I>(rec),
                                                 [&](const auto &alt) { return f(alt, note); });
            } else {
                return f(member, note);
            }
        }
    });
}

bool parse_int128_text(std::string_view text, uint64_t &low, int64_t &high);

}  // namespace dv_detail

// Everything is flattened into one run of fields without names. A record with the number 1 and the
// string "ab" becomes 1:2:ab: and an array of 1, 2 and 3 becomes 3:1:2:3: with its count first.
// Since no field says what it is, the reader needs the same declaration in the same order. On
// failure, the fields already appended remain in sb.
template <typename T>
bool write_csv(std::string &sb, const T &value) {
    dv_require_serializable<T>();
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::STRING) {
        // The sub-form cannot carry line breaks or NUL: a reader cuts lines before it reads fields.
        for (char c : value)
            if (c == '\n' || c == '\r' || c == '\0') return false;
        dv_detail::append_simple_value(sb, value);
        sb.push_back(':');
        return true;
    } else if constexpr (is_simple_type<T>()) {
        if (!dv_detail::append_simple_value(sb, value)) return false;
        sb.push_back(':');
        return true;
    } else if constexpr (k == Dv_Kind::ARRAY) {
        dv_detail::append_integer(sb, (int64_t)value.size());
        sb.push_back(':');
        for (const auto &e : value)
            if (!write_csv(sb, e)) return false;
        return true;
    } else if constexpr (k == Dv_Kind::FIXED_ARRAY) {
        // No count is written, because the reader knows the length from the type.
        for (const auto &e : value)
            if (!write_csv(sb, e)) return false;
        return true;
    } else if constexpr (k == Dv_Kind::RECORD) {
        return dv_detail::for_each_dv_member_value(value, [&](const auto &m, const Dv_Note &) { return write_csv(sb, m); });
    } else {
        return false;
    }
}

// Takes fields in the order write_csv produced them. The buffer is expected to be one line already
// cut from the text, and offset is a position in that line. On failure the offset is not put back.
template <typename T>
bool read_csv(std::string_view buffer, int64_t &offset, T &value) {
    dv_require_serializable<T>();
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::INTEGER) {
        std::string_view field = csv_consume_next(buffer, offset);
        if constexpr (std::is_signed_v<T>) {
            int64_t v = 0;
            bool ok = dv_parse_s64(field, v) && v >= (int64_t)std::numeric_limits<T>::min() &&
                      v <= (int64_t)std::numeric_limits<T>::max();
            value = ok ? (T)v : T(0);
            return ok;
        } else {
            uint64_t v = 0;
            bool ok = dv_parse_u64(field, v) && v <= (uint64_t)std::numeric_limits<T>::max();
            value = ok ? (T)v : T(0);
            return ok;
        }
    } else if constexpr (k == Dv_Kind::ENUM) {
        uint64_t v = 0;
        if (!dv_parse_u64(csv_consume_next(buffer, offset), v)) return false;
        value = (T)(std::underlying_type_t<T>)v;
        return true;
    } else if constexpr (k == Dv_Kind::BOOL) {
        std::string_view field = csv_consume_next(buffer, offset);
        // Stricter than the binary reader: only the exact fields 1 and 0 are accepted, with no
        // spaces around them.
        if (field == "1") value = true;
        else if (field == "0") value = false;
        else return false;
        return true;
    } else if constexpr (k == Dv_Kind::FLOAT) {
        double v = 0;
        if (!dv_parse_f64(csv_consume_next(buffer, offset), v)) return false;
        value = (T)v;
        return true;
    } else if constexpr (k == Dv_Kind::STRING) {
        int64_t n = 0;
        if (!dv_parse_s64(csv_consume_next(buffer, offset), n) || n < 0) return false;
        std::string_view bytes;
        // The characters are taken by length and not by searching for ':', so a colon inside the
        // string does not end it.
        if (!csv_consume_bytes(buffer, offset, n, bytes)) return false;
        value.assign(bytes.data(), bytes.size());
        return true;
    } else if constexpr (k == Dv_Kind::TIME || k == Dv_Kind::INT128) {
        uint64_t low = 0;
        int64_t high = 0;
        if (!dv_detail::parse_int128_text(csv_consume_next(buffer, offset), low, high)) return false;
        value.low = low;
        value.high = (decltype(value.high))high;
        return true;
    } else if constexpr (k == Dv_Kind::OVERLAY64) {
        uint64_t v = 0;
        if (!dv_parse_u64(csv_consume_next(buffer, offset), v)) return false;
        Dv_U64_Overlay<T>::set(value, v);
        return true;
    } else if constexpr (k == Dv_Kind::ARRAY) {
        int64_t n = 0;
        if (!dv_parse_s64(csv_consume_next(buffer, offset), n) || n < 0) return false;
        // Each element takes at least its ':' on the line.
        if (n > (int64_t)buffer.size() - offset) return false;
        value.resize((size_t)n);
        for (int64_t i = 0; i < n; i++)
            if (!read_csv(buffer, offset, value[(size_t)i])) return false;
        return true;
    } else if constexpr (k == Dv_Kind::FIXED_ARRAY) {
        for (auto &e : value)
            if (!read_csv(buffer, offset, e)) return false;
        return true;
    } else if constexpr (k == Dv_Kind::RECORD) {
        return dv_detail::for_each_member<T>([&]<size_t I>() {
            constexpr Dv_Note note = dv_detail::note_v<T, I>;
            if constexpr (!note.has_dv) {
                return true;
            } else {
                auto &member = value.*(std::get<I>(Dv_Record<T>::members).ptr);
                using M = std::remove_cvref_t<decltype(member)>;
                if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                    // The tag was read from an earlier field of the same record, so value already
                    // holds the tag that belongs to this alternative.
                    return dv_detail::with_union_alternative<M>(member, dv_detail::union_tag_value<T, I>(value),
                                                                [&](auto &alt) { return read_csv(buffer, offset, alt); });
                } else {
                    return read_csv(buffer, offset, member);
                }
            }
        });
    } else {
        return false;
    }
}

// =================================================================================================
// Text form: writing
// =================================================================================================

template <typename T>
bool write_text(std::string &sb, const T &value, std::string_view property_name, int64_t indentation, bool force_csv = false);

namespace dv_detail {

// Levels 0 to 20 come from the ready-made table, which has 21 entries, and deeper ones are built
// on the spot. A negative level adds nothing.
inline void append_indent(std::string &sb, int64_t indentation) {
    if (indentation >= 0 && indentation <= 20) sb.append(property_indents[indentation]);
    else if (indentation > 20) sb.append((size_t)indentation, ' ');
}

// The name is left out when an array is itself an element of another array, and the line then
// holds only the count.
inline void append_count_line(std::string &sb, std::string_view property_name, int64_t indentation, int64_t count) {
    append_indent(sb, indentation);
    if (!property_name.empty()) {
        sb.append(property_name);
        sb.append(" = ");
    }
    append_integer(sb, count);
    sb.push_back('\n');
}

}  // namespace dv_detail

// An empty property_name marks an array element or a record at the outermost level. On failure sb
// keeps what was appended so far, possibly half a line, so the caller should discard it or cut it
// back to its old length.
template <typename T>
bool write_text(std::string &sb, const T &value, std::string_view property_name, int64_t indentation, bool force_csv) {
    dv_require_serializable<T>();
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (is_simple_type<T>()) {
        dv_detail::append_indent(sb, indentation);
        if (!property_name.empty()) {
            sb.append(property_name);
            sb.append(" = ");
        }
        if (!dv_detail::append_simple_value(sb, value)) return false;
        sb.push_back('\n');
        return true;
    } else if constexpr (k == Dv_Kind::RECORD) {
        if (!property_name.empty()) {
            dv_detail::append_indent(sb, indentation);
            sb.append(property_name);
            sb.push_back('\n');
            // Only a named record pushes its members one level deeper. Without a name there is no
            // name line, so the members stand at the level the caller gave.
            indentation++;
        }
        return dv_detail::for_each_member<T>([&]<size_t I>() {
            constexpr Dv_Note note = dv_detail::note_v<T, I>;
            if constexpr (!note.has_dv) {
                return true;
            } else {
                constexpr auto &desc = std::get<I>(Dv_Record<T>::members);
                const auto &member = value.*(desc.ptr);
                using M = std::remove_cvref_t<decltype(member)>;
                if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                    return dv_detail::with_union_alternative<M>(member, dv_detail::union_tag_value<T, I>(value), [&](const auto &alt) {
                        // The alternative is written under the union member's name, so the text
                        // does not say which alternative it was. The tag's line, which is written
                        // earlier, carries that.
                        return write_text(sb, alt, desc.name, indentation);
                    });
                } else {
                    // The csv note is handed down here because the array's own type does not know
                    // how it was declared.
                    return write_text(sb, member, desc.name, indentation, note.is_csv);
                }
            }
        });
    } else if constexpr (k == Dv_Kind::ARRAY) {
        using E = typename Dv_Is_Vector<T>::Element;
        dv_detail::append_count_line(sb, property_name, indentation, (int64_t)value.size());
        // Elements stand one level below the count line. The reader depends on this to see where
        // the list ends. An array named list with 5 and 7 at level 0 gives "list = 2", then " 5"
        // and " 7".
        int64_t element_level = indentation + 1;
        if (force_csv) {
            if constexpr (is_simple_type<E>()) {
                // Simple elements share a single line. The line is written for an empty array too,
                // holding only its indentation, and the reader takes that line as a list with no
                // fields.
                dv_detail::append_indent(sb, element_level);
                for (const E &e : value)
                    if (!write_csv(sb, e)) return false;
                sb.push_back('\n');
            } else {
                // Elements made of several values get one line each, so their fields cannot run
                // into those of the next element.
                for (const E &e : value) {
                    dv_detail::append_indent(sb, element_level);
                    if (!write_csv(sb, e)) return false;
                    sb.push_back('\n');
                }
            }
            return true;
        }
        for (const E &e : value) {
            if (!write_text(sb, e, std::string_view(), element_level)) return false;
            // Two records in a row would otherwise be one unbroken run of member lines. The "-"
            // stands at the level of the count line, one less than the members, and so also ends
            // the record for the reader.
            if constexpr (dv_kind_v<E> == Dv_Kind::RECORD) {
                dv_detail::append_indent(sb, indentation);
                sb.append("-\n");
            }
        }
        return true;
    } else {
        return false;
    }
}

// =================================================================================================
// Text form: reading
// =================================================================================================

template <typename T>
bool read_text(std::string_view buffer, int64_t &offset, T &value, int64_t expected_indentation, bool skip_property_name,
               bool force_csv = false);

namespace dv_detail {

// Expects offset to stand on the value itself, after any name. Apart from overlays, which are set
// to 0, and integers, the target is not changed here when its line cannot be read.
template <typename T>
bool read_simple_value(std::string_view buffer, int64_t &offset, T &value) {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::INTEGER) {
        return get_property_int(buffer, offset, value);
    } else if constexpr (k == Dv_Kind::ENUM) {
        return get_property_enum(buffer, offset, value);
    } else if constexpr (k == Dv_Kind::BOOL) {
        bool b = false;
        if (!get_property_bool(buffer, offset, b)) return false;
        value = b;
        return true;
    } else if constexpr (k == Dv_Kind::FLOAT) {
        float f = 0;
        if (!get_property_float(buffer, offset, f)) return false;
        value = (T)f;
        return true;
    } else if constexpr (k == Dv_Kind::STRING) {
        return get_property_string(buffer, offset, value);
    } else if constexpr (k == Dv_Kind::TIME || k == Dv_Kind::INT128) {
        uint64_t low = 0;
        int64_t high = 0;
        if (!get_property_int128(buffer, offset, low, high)) return false;
        value.low = low;
        value.high = (decltype(value.high))high;
        return true;
    } else if constexpr (k == Dv_Kind::OVERLAY64) {
        uint64_t v = 0;
        bool ok = get_property_u64(buffer, offset, v);
        Dv_U64_Overlay<T>::set(value, ok ? v : 0);
        return ok;
    } else {
        return false;
    }
}

// Reads the members of a record whose member lines stand at `member_level`.
template <typename T>
bool read_record_members(std::string_view buffer, int64_t &offset, T &value, int64_t member_level) {
    bool success = true;
    for (;;) {
        int64_t line_start = offset;
        Dv_Property_Name pn = consume_property_name(buffer, offset);
        if (pn.indentation != member_level || pn.property_name.empty()) {
            // This line belongs to someone else: a "-", a member of the enclosing record or the
            // end of the text. The offset goes back to its start so that the caller sees it whole.
            offset = line_start;
            break;
        }
        bool matched = false;
        for_each_member<T>([&]<size_t I>() {
            constexpr Dv_Note note = note_v<T, I>;
            // A listed member without a dv note is not matched, so a line with its name is logged
            // and skipped like any unknown name.
            if constexpr (note.has_dv) {
                constexpr auto &desc = std::get<I>(Dv_Record<T>::members);
                if (desc.name != pn.property_name) return true;
                matched = true;
                auto &member = value.*(desc.ptr);
                using M = std::remove_cvref_t<decltype(member)>;
                bool result;
                if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                    result = with_union_alternative<M>(member, union_tag_value<T, I>(value), [&](auto &alt) {
                        return read_text(buffer, offset, alt, member_level + 1, true);
                    });
                } else if constexpr (dv_kind_v<M> == Dv_Kind::RECORD) {
                    // A nested record's members stand one level below its name line. With
                    // skip_property_name true, read_text takes the given level as the member level
                    // itself, so the one is added here.
                    result = read_text(buffer, offset, member, member_level + 1, true);
                } else {
                    // Arrays are given the level of their own line, because read_array_lines adds
                    // one for the elements. Simple values ignore the level.
                    result = read_text(buffer, offset, member, member_level, true, note.is_csv);
                }
                success = success && result;
                return false;  // found: stop looking
            } else {
                return true;
            }
        });
        if (!matched) {
            // An unknown name is not a failure. Text written with additional members can still be
            // read, and the rest of the record follows normally.
            dv_log_unknown_property(pn.property_name, Dv_Record<T>::name);
            dv_skip_unknown_member(buffer, offset, member_level, pn.line_ended);
        }
        if (!success) break;
    }
    if (!success) dv_log_failed_record(Dv_Record<T>::name);
    return success;
}

// Starts on the count, after the name was consumed. The indentation of the lines, not the count,
// decides how many elements are read: a count of 3 followed by two element lines gives two
// elements.
template <typename V>
bool read_array_lines(std::string_view buffer, int64_t &offset, V &value, int64_t expected_indentation, bool force_csv) {
    using E = typename V::value_type;
    int64_t count = 0;
    {
        Dv_Line l = consume_line(buffer, offset);
        if (!dv_parse_s64(l.line, count) || count < 0) return false;
    }
    // Elements are collected in a new vector and moved over at the end, so those read are never
    // appended to old ones.
    V fresh;
    // The count is only a hint: never reserve more than the bytes that could hold the elements.
    int64_t left = (int64_t)buffer.size() - offset;
    fresh.reserve((size_t)(count < left ? count : left));
    int64_t element_level = expected_indentation + 1;
    bool result = true;

    if (force_csv && is_simple_type<E>()) {
        int64_t line_start = offset;
        Dv_Line l = consume_line(buffer, offset);
        if (l.line.empty()) return true;
        int64_t ind = get_line_indentation(l.line);
        if (ind != element_level) {
            offset = line_start;
            return true;
        }
        std::string_view fields = l.line;
        // Begins after the indentation. For the line " 3:4:" at element level 1, pos goes from 1
        // to 3 to 5, which is the end, and two elements have been added.
        int64_t pos = ind;
        while (pos < (int64_t)fields.size()) {
            int64_t before = pos;
            fresh.emplace_back();
            result = read_csv(fields, pos, fresh.back());
            if (result && pos <= before) result = false;  // a field that consumes nothing would never end
            // The element that failed stays as the last one in the list, and the caller learns of
            // it through the false result.
            if (!result) break;
        }
        value = std::move(fresh);
        return result;
    }

    for (;;) {
        int64_t line_start = offset;
        Dv_Line l = consume_line(buffer, offset);
        if (l.line.empty()) break;  // an empty line or the end: consumed
        int64_t ind = get_line_indentation(l.line);
        if constexpr (!is_simple_type<E>()) {
            // Steps over the "-" that closes the previous record. Simple elements skip this test,
            // because a line starting with '-' could be a negative number.
            if (ind == expected_indentation && ind < (int64_t)l.line.size() && l.line[(size_t)ind] == '-') continue;
        }
        // A line at another level ends the list and is handed back to the caller. An empty array
        // ends here at once when a member of the enclosing record follows its count line.
        if (ind != element_level) {
            offset = line_start;
            break;
        }
        fresh.emplace_back();
        if (force_csv) {
            int64_t pos = ind;
            // The cut line is enough here, because write_csv refuses strings with line breaks. The
            // offset already stands after this line.
            result = read_csv(l.line, pos, fresh.back());
        } else if constexpr (is_simple_type<E>()) {
            // The offset goes back into this line, past its indentation, and the value is read
            // from the full buffer. A counted string may contain line feeds and so be longer than
            // l.line.
            offset = line_start + ind;
            result = read_text(buffer, offset, fresh.back(), element_level, true);
        } else {
            // Goes back to the start of the line, since a record has to see the indentation of its
            // first member, and an inner array reads its count line whole.
            offset = line_start;
            result = read_text(buffer, offset, fresh.back(), element_level, true);
        }
        // An element line that nothing consumed would be read again forever.
        if (result && offset <= line_start) result = false;
        if (!result) break;
    }
    value = std::move(fresh);
    return result;
}

}  // namespace dv_detail

// With skip_property_name true the caller has already consumed the name, and for a record the
// expected indentation is then the level of its members. With false, the name is consumed here
// without being compared to anything, and only its indentation is checked.
template <typename T>
bool read_text(std::string_view buffer, int64_t &offset, T &value, int64_t expected_indentation, bool skip_property_name,
               bool force_csv) {
    dv_require_serializable<T>();
    constexpr Dv_Kind k = dv_kind_v<T>;
    if (!skip_property_name) {
        Dv_Property_Name pn = consume_property_name(buffer, offset);
        if (pn.indentation != expected_indentation) {
            dv_log_mismatch_indentation(dv_type_name<T>());
            return false;
        }
    }
    if constexpr (is_simple_type<T>()) {
        return dv_detail::read_simple_value(buffer, offset, value);
    } else if constexpr (k == Dv_Kind::RECORD) {
        // This matches write_text: a named record has its members one level below the name line,
        // while a nameless one has them at the given level.
        int64_t member_level = skip_property_name ? expected_indentation : expected_indentation + 1;
        return dv_detail::read_record_members(buffer, offset, value, member_level);
    } else if constexpr (k == Dv_Kind::ARRAY) {
        return dv_detail::read_array_lines(buffer, offset, value, expected_indentation, force_csv);
    } else {
        return false;
    }
}

// =================================================================================================
// Freeing
// =================================================================================================

// Releases what a read allocated in `value` (strings, arrays, and the selected union alternative),
// leaving them empty. Safe to call twice.
template <typename T>
void dv_free(T &value) {
    constexpr Dv_Kind k = dv_kind_v<T>;
    if constexpr (k == Dv_Kind::STRING) {
        // Swapping with an empty string gives the storage back when the temporary dies, whereas
        // clear() would normally keep the capacity.
        std::string().swap(value);
    } else if constexpr (k == Dv_Kind::ARRAY) {
        using E = typename Dv_Is_Vector<T>::Element;
        if constexpr (should_call_dv_free<E>())
            for (E &e : value) dv_free(e);
        T().swap(value);
    } else if constexpr (k == Dv_Kind::RECORD) {
        // A self-contained record holds no strings or vectors in its serialized members, so there
        // is nothing to release and its values stay as they are.
        if constexpr (!is_struct_self_contained<T>()) {
            dv_detail::for_each_member<T>([&]<size_t I>() {
                constexpr Dv_Note note = dv_detail::note_v<T, I>;
                // Members without a dv note are left alone, because the readers never filled them.
                if constexpr (note.has_dv) {
                    auto &member = value.*(std::get<I>(Dv_Record<T>::members).ptr);
                    using M = std::remove_cvref_t<decltype(member)>;
                    if constexpr (dv_kind_v<M> == Dv_Kind::UNION) {
                        // The tag must still have the value it had when the record was read, or
                        // another alternative is emptied and the filled one keeps its memory. The
                        // tag is not reset here, so a second call selects the same alternative.
                        dv_detail::with_union_alternative<M>(member, dv_detail::union_tag_value<T, I>(value), [&](auto &alt) {
                            dv_free(alt);
                            return true;
                        });
                    } else if constexpr (should_call_dv_free<M>()) {
                        dv_free(member);
                    }
                }
                return true;
            });
        }
    }
}
