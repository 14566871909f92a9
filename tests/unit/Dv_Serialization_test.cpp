// The serializer through small fixture records: binary, header, text, CSV and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Dv_Serialization.h"
#include "Test_Log.h"
#include "base/Vesk_Log.h"

// ---- Fixture records ----------------------------------------------------------------------------

enum class Fx_Kind : uint8_t { ALPHA = 0, BETA = 1, GAMMA = 2 };
// The underlying type is uint8_t, so a kind takes one byte in the binary form.
VESK_DV_ENUM(Fx_Kind, DV_ENUM(ALPHA), DV_ENUM(BETA), DV_ENUM(GAMMA))

struct Fx_Raw {  // 24 bytes: u8, pad 3, u32, u64, Dv_Bool, pad 7
    uint8_t a = 0;
    uint32_t b = 0;
    uint64_t c = 0;
    Dv_Bool d;
};
VESK_DV_RECORD(Fx_Raw, DV(a, "dv"), DV(b, "dv"), DV(c, "dv"), DV(d, "dv"))
static_assert(is_struct_self_contained<Fx_Raw>());
// The byte tables and padding offsets in the tests below rely on this size.
static_assert(sizeof(Fx_Raw) == 24);

// sizeof gives at least 1 even for a struct without members, but its raw size in the serializer is
// 0, so it adds no bytes.
struct Fx_Empty {};
VESK_DV_RECORD(Fx_Empty)
static_assert(is_struct_self_contained<Fx_Empty>() && dv_raw_size<Fx_Empty>() == 0);

struct Fx_Alpha {
    std::string text;
};
VESK_DV_RECORD(Fx_Alpha, DV(text, "dv"))

struct Fx_Beta {
    uint32_t number = 0;
};
VESK_DV_RECORD(Fx_Beta, DV(number, "dv"))

struct Fx_Payload {
    // A plain struct, not a C++ union: the three alternatives exist side by side, and the kind in
    // the enclosing record decides which of them is serialized or freed.
    Fx_Alpha alpha;
    Fx_Beta beta;
    Fx_Empty gamma;
};
VESK_DV_UNION(Fx_Payload, Fx_Kind, DV_ALT(ALPHA, alpha), DV_ALT(BETA, beta), DV_ALT(GAMMA, gamma))

struct Fx_Message {
    uint64_t id = 0;
    Fx_Kind type = Fx_Kind::ALPHA;
    Fx_Payload data;
    uint32_t local_only = 0;
};
// "union:type" names the member that selects the alternative. `type` stands before `data`, so its
// byte comes before the payload in the binary form and is known when the payload is read. "Net" is
// not a serializing note, so `local_only` stays out.
VESK_DV_RECORD(Fx_Message, DV(id, "dv"), DV(type, "dv"), DV(data, "dv,union:type"), DV(local_only, "Net"))
static_assert(!is_struct_self_contained<Fx_Message>());

struct Fx_Entry {
    std::string name;
    uint32_t id = 0;
    std::vector<uint32_t> refs;
};
VESK_DV_RECORD(Fx_Entry, DV(name, "dv"), DV(id, "dv"), DV(refs, "dv"))

struct Fx_Doc {
    uint32_t count = 0;
    int64_t delta = 0;
    float scale = 0;
    Dv_Bool flag;
    std::string comment;
    Vesk_Time time;
    Fx_Beta inner;
    std::vector<std::string> names;
    std::vector<Fx_Entry> entries;
    std::vector<uint32_t> ids;
    std::vector<Fx_Entry> rows;
};
// `ids` and `rows` have the types of ordinary arrays, but with "csv" their text form is packed
// into colon-terminated fields, where `entries` uses a line per member.
VESK_DV_RECORD(Fx_Doc, DV(count, "dv"), DV(delta, "dv"), DV(scale, "dv"), DV(flag, "dv"), DV(comment, "dv"),
               DV(time, "dv"), DV(inner, "dv"), DV(names, "dv"), DV(entries, "dv"), DV(ids, "dv,csv"),
               DV(rows, "dv,csv"))

struct Fx_Anon {
    uint32_t x = 0;
    uint32_t y = 0;
};
VESK_DV_RECORD_ANONYMOUS(Fx_Anon, DV(x), DV(y, "dv,exclude"))

struct Fx_Notes {
    uint32_t upper = 0;
    uint32_t mixed = 0;
    uint32_t only_csv = 0;
    uint32_t glued = 0;
    uint32_t net = 0;
};
VESK_DV_RECORD(Fx_Notes, DV(upper, "DV"), DV(mixed, "Dv"), DV(only_csv, "csv"), DV(glued, "dvcsv"), DV(net, "Net"))

// ---- Helpers ------------------------------------------------------------------------------------

template <typename T>
static std::vector<uint8_t> to_binary(const T &value) {
    // The buffer has exactly the size that dv_binary_size reports, and the write must end at its
    // last byte, so each use also checks the size calculation against the writer.
    std::vector<uint8_t> buf((size_t)dv_binary_size(value));
    int64_t offset = 0;
    EXPECT_TRUE(write_binary(buf, offset, value));
    EXPECT_EQ(offset, (int64_t)buf.size());
    return buf;
}

static std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back((uint8_t)b);
    return v;
}

// ---- Binary form --------------------------------------------------------------------------------

TEST(Dv_Binary, EmptyStringIsEightZeroBytesAndReadsBackEmpty) {
    std::string s;
    EXPECT_EQ(to_binary(s), std::vector<uint8_t>(8, 0));
    std::vector<uint8_t> buf(8, 0);
    int64_t offset = 0;
    // Filled beforehand, so that the empty result must come from the read.
    std::string out = "x";
    EXPECT_TRUE(read_binary(buf, offset, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(offset, 8);
}

TEST(Dv_Binary, StringThatDoesNotFitWritesNothing) {
    std::string s = "hello";
    // The count takes 8 bytes and the text 5, so 12 bytes lack one. The count alone would fit, but
    // the 0xEE filling shows that not even that is written.
    std::vector<uint8_t> buf(8 + 5 - 1, 0xEE);
    int64_t offset = 0;
    EXPECT_FALSE(write_binary(buf, offset, s));
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(12, 0xEE));
}

TEST(Dv_Binary, HugeAndNegativeCountsFailWithoutAllocating) {
    struct Case {
        int64_t count;
    } cases[] = {{1000000}, {-1}, {INT64_MAX}, {INT64_MIN}};
    for (const Case &c : cases) {
        // 8 bytes for the count and 100 behind it, so all four counts ask for more than is there.
        // INT64_MAX would also overflow if it were multiplied by the element size before the
        // check.
        std::vector<uint8_t> buf(108, 0);
        std::memcpy(buf.data(), &c.count, 8);
        int64_t offset = 0;
        std::string s;
        EXPECT_FALSE(read_binary(buf, offset, s)) << c.count;
        // Compared with a fresh string because an empty std::string may already have some
        // capacity; the vectors below start at 0.
        EXPECT_EQ(s.capacity(), std::string().capacity()) << c.count;
        offset = 0;
        std::vector<uint64_t> v;
        EXPECT_FALSE(read_binary(buf, offset, v)) << c.count;
        EXPECT_EQ(v.capacity(), 0u) << c.count;
        offset = 0;
        std::vector<Fx_Entry> records;
        EXPECT_FALSE(read_binary(buf, offset, records)) << c.count;
        EXPECT_EQ(records.capacity(), 0u) << c.count;
    }
}

TEST(Dv_Binary, BoolByteSevenReadsTrueAndWritesOne) {
    // A C++ bool may hold only 0 or 1, so the 7 must be turned into true on reading rather than
    // copied, and writing it back gives 1.
    std::vector<uint8_t> buf = {7};
    int64_t offset = 0;
    bool b = false;
    EXPECT_TRUE(read_binary(buf, offset, b));
    EXPECT_TRUE(b);
    Dv_Bool d;
    offset = 0;
    EXPECT_TRUE(read_binary(buf, offset, d));
    EXPECT_EQ(to_binary(d), bytes({1}));
    EXPECT_EQ(to_binary(b), bytes({1}));
}

TEST(Dv_Binary, RawImageZeroesPaddingAndNormalisesBools) {
    Fx_Raw r;
    // The cast to void * keeps the compiler from warning about overwriting a type with default
    // member values. `d` is not set afterwards, so it keeps 0xAB and has to come out as 1.
    std::memset((void *)&r, 0xAB, sizeof r);  // garbage in the padding and the bool byte
    r.a = 1;
    r.b = 2;
    r.c = 3;
    std::vector<uint8_t> out = to_binary(r);
    ASSERT_EQ(out.size(), 24u);
    // a is at byte 0, b at 4, c at 8 and d at 16. The zeros at 1 to 3 and 17 to 23 are padding,
    // which held 0xAB in memory, so a plain copy of the record would fail here.
    EXPECT_EQ(out, bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    Fx_Raw back;
    int64_t offset = 0;
    EXPECT_TRUE(read_binary(out, offset, back));
    EXPECT_EQ(back.c, 3u);
    EXPECT_TRUE(back.d);
}

TEST(Dv_Binary, ArrayOfRawRecordsIsOneBlockWithZeroPadding) {
    std::vector<Fx_Raw> v(2);
    std::memset((void *)v.data(), 0xCD, sizeof(Fx_Raw) * 2);
    std::vector<uint8_t> out = to_binary(v);
    ASSERT_EQ(out.size(), 8u + 48u);
    for (int e = 0; e < 2; e++) {
        // After the 8-byte count, element e starts at 8 + e * 24. The listed offsets are the
        // padding bytes inside it.
        for (int pad : {1, 2, 3, 17, 18, 19, 20, 21, 22, 23}) EXPECT_EQ(out[8 + e * 24 + pad], 0) << pad;
        EXPECT_EQ(out[8 + e * 24 + 16], 1);
    }
}

TEST(Dv_Binary, EmptyArrayIsEightZeroBytesAndLeavesDestinationAlone) {
    std::vector<uint32_t> empty;
    EXPECT_EQ(to_binary(empty), std::vector<uint8_t>(8, 0));
    std::vector<uint8_t> buf(8, 0);
    int64_t offset = 0;
    std::vector<uint32_t> fresh;
    EXPECT_TRUE(read_binary(buf, offset, fresh));
    EXPECT_TRUE(fresh.empty());
}

TEST(Dv_Binary, TimeValueAndArrayOfStrings) {
    Vesk_Time t;
    EXPECT_EQ(to_binary(t), std::vector<uint8_t>(16, 0));
    t.low = 5;
    t.high = -1;
    std::vector<uint8_t> out = to_binary(t);
    // `low` takes the first 8 bytes and `high` the next 8, each with its lowest byte first, so the
    // -1 starts at byte 8.
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[8], 0xFF);
    std::vector<std::string> names = {"ab", ""};
    // The array's own count comes first, then each string with its 8-byte length: 8 + 8 + 2 + 8 =
    // 26 bytes.
    EXPECT_EQ(to_binary(names), bytes({2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Dv_Binary, UnionWritesOnlyTheSelectedAlternative) {
    struct Case {
        Fx_Kind type;
        std::vector<uint8_t> payload;
    } cases[] = {
        {Fx_Kind::ALPHA, bytes({2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'})},
        {Fx_Kind::BETA, bytes({9, 0, 0, 0})},
        {Fx_Kind::GAMMA, {}},
        {(Fx_Kind)77, {}},  // a value without an alternative contributes nothing
    };
    for (const Case &c : cases) {
        Fx_Message m;
        m.id = 1;
        m.type = c.type;
        // Both alternatives are filled whatever the kind, so writing the wrong one or both would
        // change the bytes.
        m.data.alpha.text = "hi";
        m.data.beta.number = 9;
        m.local_only = 1234;
        // The 8 bytes of the id and the one byte of the kind; the payload follows directly.
        std::vector<uint8_t> expected = bytes({1, 0, 0, 0, 0, 0, 0, 0, (int)c.type});
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        std::vector<uint8_t> out = to_binary(m);
        EXPECT_EQ(out, expected) << (int)c.type;

        Fx_Message back;
        int64_t offset = 0;
        EXPECT_TRUE(read_binary(out, offset, back));
        EXPECT_EQ(offset, (int64_t)out.size());
        // The written value was 1234, but the member has no serializing note, so the new record
        // keeps its default.
        EXPECT_EQ(back.local_only, 0u);  // not serialized
        if (c.type == Fx_Kind::ALPHA) {
            EXPECT_EQ(back.data.alpha.text, "hi");
        }
        else EXPECT_EQ(back.data.alpha.text, "");
        if (c.type == Fx_Kind::BETA) {
            EXPECT_EQ(back.data.beta.number, 9u);
        }
    }
}

TEST(Dv_Binary, EveryTruncationFailsWithoutOverrun) {
    Fx_Doc d;
    d.comment = "comment";
    d.names = {"a", "bc"};
    d.entries = {{"x", 1, {1, 2}}, {"yy", 2, {}}};
    d.ids = {3, 5, 9};
    std::vector<uint8_t> full = to_binary(d);
    // The binary form has no optional tail: even the last member, an empty array, needs its 8-byte
    // count. So each shorter buffer, from 0 bytes up to one byte less than the full size, must be
    // refused.
    for (size_t n = 0; n < full.size(); n++) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + (long)n);
        int64_t offset = 0;
        Fx_Doc back;
        EXPECT_FALSE(read_binary(cut, offset, back)) << n;
        EXPECT_LE(offset, (int64_t)n);
        // The same for writing: the buffer is too small, so the write has to fail without moving
        // the offset past its end.
        std::vector<uint8_t> small(n, 0);
        offset = 0;
        EXPECT_FALSE(write_binary(small, offset, d)) << n;
        EXPECT_LE(offset, (int64_t)n);
    }
}

TEST(Dv_Binary, MutatedBuffersNeverCrash) {
    Fx_Doc d;
    d.comment = "comment";
    d.names = {"a", "bc"};
    d.entries = {{"x", 1, {1, 2}}, {"yy", 2, {}}};
    std::vector<uint8_t> full = to_binary(d);
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; round++) {
        // Each round starts from the intact bytes and overwrites up to three of them, which may
        // hit lengths and counts as well as contents.
        std::vector<uint8_t> m = full;
        for (int k = 0; k < 3; k++) {
            // A simple generator with a fixed start, so a failing round can be repeated. The
            // unsigned product wraps by definition, and the place and the value are taken from
            // above the lowest bits, which repeat soonest.
            seed = seed * 1664525u + 1013904223u;
            m[(seed >> 8) % m.size()] = (uint8_t)(seed >> 24);
        }
        int64_t offset = 0;
        Fx_Doc back;
        (void)read_binary(m, offset, back);
        // Whether the read succeeds is left open, since a changed byte can still give a valid
        // record; the offset must stay within the buffer either way.
        EXPECT_LE(offset, (int64_t)m.size());
    }
}

TEST(Dv_Notes, CaseVariantsAndGluedOptions) {
    // "DV" and "Dv" serialize, "csv" alone and "Net" do not, "dvcsv" means "dv,csv".
    Fx_Notes n{1, 2, 3, 4, 5};
    EXPECT_EQ(to_binary(n), bytes({1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}));
    // Anonymous records take members without notes; "exclude" keeps one out.
    Fx_Anon a{7, 8};
    EXPECT_EQ(to_binary(a), bytes({7, 0, 0, 0}));
}

// ---- Data-version header ------------------------------------------------------------------------

TEST(Dv_Header, ReadCases) {
    struct Case {
        // The binary inputs are built with an explicit length, because a literal alone would end
        // at its first zero byte.
        std::string input;
        // 0 means that no usable version was found; a header that really says 0 is treated the
        // same way.
        uint32_t dv;
        Dv_Type type;
        // Where the body begins. A valid text header is consumed to the end of its line, so "dv =
        // 7\r\n" gives 8 and even the stray x in "dv = 7x\n" is passed over. Without a usable
        // version it stays 0.
        int64_t offset;
    } cases[] = {
        {"dv = 7\n", 7, Dv_Type::TEXT, 7},
        {"dv = 7\r\n", 7, Dv_Type::TEXT, 8},
        {"dv = 7", 7, Dv_Type::TEXT, 6},
        {"dv=7\nx", 7, Dv_Type::TEXT, 5},
        {"dv == 7\n", 7, Dv_Type::TEXT, 8},
        {"dv = 0\n", 0, Dv_Type::TEXT, 0},
        {"dv = x\n", 0, Dv_Type::TEXT, 0},
        {"dv = -7\n", 0, Dv_Type::TEXT, 0},
        {"dv = 7x\n", 7, Dv_Type::TEXT, 8},
        {"dvalue = 5\n", 0, Dv_Type::TEXT, 0},
        {"dv = 4294967295\n", 4294967295u, Dv_Type::TEXT, 16},
        {"dv = 4294967296\n", 0, Dv_Type::TEXT, 0},  // beyond 32 bits: refused, not wrapped
        {"dv = 99999999999999999999999\n", 0, Dv_Type::TEXT, 0},
        {std::string("dvb\x07\0\0\0", 7), 7, Dv_Type::BINARY, 7},
        {std::string("dvb\0\0\0\0", 7), 0, Dv_Type::BINARY, 0},
        {std::string("dvb\x07\0\0", 6), 0, Dv_Type::BINARY, 0},
        {"dv=", 0, Dv_Type::TEXT, 0},
        {"dv", 0, Dv_Type::TEXT, 0},
        {"", 0, Dv_Type::TEXT, 0},
        {"preferences\n", 0, Dv_Type::TEXT, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(c.input.begin(), c.input.end());
        int64_t offset = 0;
        Dv_Header h = read_dv(buf, offset);
        EXPECT_EQ(h.dv, c.dv) << c.input;
        EXPECT_EQ(h.dv_type, c.type) << c.input;
        EXPECT_EQ(offset, c.offset) << c.input;
    }
}

TEST(Dv_Header, WriteForms) {
    // Three letters and four bytes of version, lowest byte first; the explicit length keeps the
    // zero bytes in the comparison.
    EXPECT_EQ(write_dv_talloc(7, Dv_Type::BINARY), std::string_view("dvb\x07\0\0\0", 7));
    EXPECT_EQ(write_dv_talloc(7, Dv_Type::TEXT), "dv = 7\n");
    // One byte short of the 7 needed. The failed write leaves the offset at 0, so the same
    // variable serves for the second attempt.
    std::vector<uint8_t> small(6, 0);
    int64_t offset = 0;
    EXPECT_FALSE(write_dv(small, offset, 7, Dv_Type::BINARY));
    EXPECT_EQ(offset, 0);
    std::vector<uint8_t> buf(7, 0);
    EXPECT_TRUE(write_dv(buf, offset, 7, Dv_Type::BINARY));
    EXPECT_EQ(offset, 7);
}

// ---- Text form ----------------------------------------------------------------------------------

static Fx_Doc sample_doc() {
    // The values sit on the edges of the text form: the largest u32 and u64, negative numbers, a
    // line break inside a string, an empty string, empty and filled `refs`, and a colon in a CSV
    // field. 1.25 has an exact binary value, so it can be compared with ==. SAMPLE_TEXT has to
    // follow when anything here changes.
    Fx_Doc d;
    d.count = 4294967295u;
    d.delta = -7;
    d.scale = 1.25f;
    d.flag = true;
    d.comment = "fix\nbuild";
    d.time = {18446744073709551615ull, -1};
    d.inner.number = 42;
    d.names = {"abc", ""};
    d.entries = {{"x", 1, {}}, {"y", 2, {5}}};
    d.ids = {3, 5, 9};
    d.rows = {{"a:b", 12, {7}}};
    return d;
}

// What sample_doc must look like. Each level is indented by one more space. A string is its byte
// length, a colon and the bytes, so "fix\nbuild" counts 3 + 1 + 5 = 9 and its second line has no
// indentation. An array gives its count and then its elements one level deeper, with a "-" line at
// the array's own level closing each record. The CSV row 3:a:b:12:1:7: reads as the name a:b, the
// id 12 and one reference, 7.
static const char *SAMPLE_TEXT =
    "doc\n"
    " count = 4294967295\n"
    " delta = -7\n"
    " scale = 1.25\n"
    " flag = 1\n"
    " comment = 9:fix\n"
    "build\n"
    " time = 18446744073709551615_-1\n"
    " inner\n"
    "  number = 42\n"
    " names = 2\n"
    "  3:abc\n"
    "  0:\n"
    " entries = 2\n"
    "  name = 1:x\n"
    "  id = 1\n"
    "  refs = 0\n"
    " -\n"
    "  name = 1:y\n"
    "  id = 2\n"
    "  refs = 1\n"
    "   5\n"
    " -\n"
    " ids = 3\n"
    "  3:5:9:\n"
    " rows = 1\n"
    "  3:a:b:12:1:7:\n";

static void expect_doc_equal(const Fx_Doc &a, const Fx_Doc &b) {
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.delta, b.delta);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ((bool)a.flag, (bool)b.flag);
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.inner.number, b.inner.number);
    EXPECT_EQ(a.names, b.names);
    // ASSERT leaves only this helper, not the test that called it, but it keeps the loop from
    // reading past a shorter vector.
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); i++) {
        EXPECT_EQ(a.entries[i].name, b.entries[i].name);
        EXPECT_EQ(a.entries[i].id, b.entries[i].id);
        EXPECT_EQ(a.entries[i].refs, b.entries[i].refs);
    }
    EXPECT_EQ(a.ids, b.ids);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (size_t i = 0; i < a.rows.size(); i++) {
        EXPECT_EQ(a.rows[i].name, b.rows[i].name);
        EXPECT_EQ(a.rows[i].refs, b.rows[i].refs);
    }
}

TEST(Dv_Text, WritesTheExactText) {
    std::string sb;
    EXPECT_TRUE(write_text(sb, sample_doc(), "doc", 0));
    EXPECT_EQ(sb, SAMPLE_TEXT);
}

TEST(Dv_Text, ReadsBackEqualAlsoWithCrlf) {
    Fx_Doc d = sample_doc();
    {
        Fx_Doc back;
        int64_t offset = 0;
        EXPECT_TRUE(read_text(std::string(SAMPLE_TEXT), offset, back, 0, false));
        expect_doc_equal(back, d);
    }
    // A file whose line feeds became CRLF reads the same (its strings hold no line breaks).
    d.comment = "one line";
    // With a line break inside, the conversion below would add a byte to the string while its
    // length prefix stayed the same, and the read could not match.
    std::string sb;
    ASSERT_TRUE(write_text(sb, d, "doc", 0));
    std::string crlf;
    for (char c : sb) {
        if (c == '\n') crlf += "\r\n";
        else crlf += c;
    }
    Fx_Doc back;
    int64_t offset = 0;
    EXPECT_TRUE(read_text(crlf, offset, back, 0, false));
    expect_doc_equal(back, d);
    // The offset ends after the last CR LF, so nothing is left over.
    EXPECT_EQ(offset, (int64_t)crlf.size());
}

TEST(Dv_Text, MembersInAnyOrderAndMissingOnesKeepTheirValues) {
    std::string text = "doc\n delta = 3\n count = 1\n delta = 4\n";
    Fx_Doc d;
    // Set beforehand: the text does not mention this member, so reading must leave it alone.
    d.comment = "kept";
    int64_t offset = 0;
    EXPECT_TRUE(read_text(text, offset, d, 0, false));
    EXPECT_EQ(d.count, 1u);
    EXPECT_EQ(d.delta, 4);  // the later value wins
    EXPECT_EQ(d.comment, "kept");
}

TEST(Dv_Text, UnknownMembersAreLoggedAndSkippedWhole) {
    // The 7 bytes of `blob` are "a", the line feed and "count", so that line belongs to the string
    // and is no member. `nested` takes its deeper lines with it, and `junk` also its "-" lines,
    // which stand at the level of the members themselves.
    std::string text =
        "doc\n"
        " extra = 5\n"
        " blob = 7:a\n"
        "count\n"
        " nested\n"
        "  deep = 1\n"
        "  list = 1\n"
        "   1:x\n"
        " junk = 2\n"
        "  a = 1\n"
        " -\n"
        "  a = 2\n"
        " -\n"
        " count = 9\n";
    vesk_test::Log_Capture log(false);
    Fx_Doc d;
    int64_t offset = 0;
    EXPECT_TRUE(read_text(text, offset, d, 0, false));
    EXPECT_EQ(d.count, 9u);
    // One message for each of the four unknown members of the record; nothing is logged for the
    // lines inside them.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0].text, "Couldn't find property 'extra' in 'Fx_Doc'");
    EXPECT_EQ(log.lines[1].text, "Couldn't find property 'blob' in 'Fx_Doc'");
    EXPECT_EQ(offset, (int64_t)text.size());
}

TEST(Dv_Text, FailuresAndTheirMessages) {
    {
        vesk_test::Log_Capture log(false);
        Fx_Doc d;
        int64_t offset = 0;
        // The first line is indented by one space where level 0 is expected.
        EXPECT_FALSE(read_text(std::string(" doc\n count = 1\n"), offset, d, 0, false));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Failed to deserialize Fx_Doc, mismatch indentation");
    }
    {
        vesk_test::Log_Capture log(false);
        Fx_Doc d;
        int64_t offset = 0;
        // The length 2 takes "ab", and the c left before the end of the line makes the member
        // fail.
        EXPECT_FALSE(read_text(std::string("doc\n comment = 2:abc\n count = 1\n"), offset, d, 0, false));
        EXPECT_EQ(d.count, 0u);  // nothing after the failed member is read
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Failed to deserialize Fx_Doc");
    }
    // 4294967296 is one more than a u32 can hold, and the length 50 reaches past the end of the
    // text. The two accepted lines show that a space after the minus sign and a second space after
    // the equals sign are allowed.
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"doc\n comment = abc\n", false},  {"doc\n comment = x:\n", false}, {"doc\n comment = -1:\n", false},
        {"doc\n comment = 50:short\n", false}, {"doc\n count = -1\n", false}, {"doc\n count = 4294967296\n", false},
        {"doc\n delta = - 12\n", true},    {"doc\n flag = yes\n", false},   {"doc\n flag =  1\n", true},
        {"doc\n time = 5\n", false},       {"doc\n scale = abc\n", false},  {"doc\n names = -3\n", false},
    };
    for (const Case &c : cases) {
        Fx_Doc d;
        int64_t offset = 0;
        EXPECT_EQ(read_text(std::string(c.text), offset, d, 0, false), c.ok) << c.text;
    }
}

TEST(Dv_Text, EmptyBodyIsSuccessForRecordsAndFailureForValues) {
    // A record may lack any of its members, so an empty text is a record with everything missing.
    // A plain value has to be there.
    Fx_Doc d;
    int64_t offset = 0;
    EXPECT_TRUE(read_text(std::string(""), offset, d, 0, false));
    uint32_t v = 3;
    offset = 0;
    EXPECT_FALSE(read_text(std::string(""), offset, v, 0, false));
}

TEST(Dv_Text, StringsKeepLineBreaksAndCarriageReturns) {
    // The length prefix decides where the string ends. For "ends\r" the line feed written after it
    // makes a CR LF, and the carriage return must still count as part of the string.
    for (std::string s : {std::string("a\nb"), std::string("ends\n"), std::string("ends\r"), std::string("x\r\ny"),
                          std::string(""), std::string("\n\n")}) {
        Fx_Doc d;
        d.comment = s;
        d.count = 77;
        std::string sb;
        ASSERT_TRUE(write_text(sb, d, "doc", 0));
        Fx_Doc back;
        int64_t offset = 0;
        // `time` and the other members follow the string in the text, so taking one byte too many
        // or too few would also upset the reading of what comes next.
        EXPECT_TRUE(read_text(sb, offset, back, 0, false));
        EXPECT_EQ(back.comment, s);
        EXPECT_EQ(back.count, 77u);
    }
}

TEST(Dv_Text, BoolWords) {
    // The words are accepted in different cases. A leading space is refused here, although "flag =
    // 1" in a record is read.
    struct Case {
        const char *line;
        bool ok;
        bool value;
    } cases[] = {{"1", true, true},   {"0", true, false},  {"true", true, true}, {"FALSE", true, false},
                 {"True", true, true}, {" 1", false, false}, {"yes", false, false}};
    for (const Case &c : cases) {
        std::string text = std::string(c.line) + "\n";
        int64_t offset = 0;
        bool b = false;
        EXPECT_EQ(get_property_bool(text, offset, b), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(b, c.value) << c.line;
        }
    }
}

TEST(Dv_Text, FloatText) {
    // At most six decimals are written, rounded and without trailing zeros, so 0.0000004 becomes
    // "0" and 1.2345678 becomes "1.234568".
    struct Case {
        float value;
        const char *text;
    } cases[] = {{1.25f, "1.25"}, {1.0f, "1"}, {1.0f / 3.0f, "0.333333"}, {0.0000004f, "0"}, {-2.5f, "-2.5"},
                 {1.2345678f, "1.234568"}};
    for (const Case &c : cases) {
        std::string sb;
        dv_append_f32(sb, c.value);
        EXPECT_EQ(sb, c.text);
    }
    std::string text = "1.234568\n";
    int64_t offset = 0;
    float f = 0;
    EXPECT_TRUE(get_property_float(text, offset, f));
    // What comes back is the float nearest to the written text, not the 1.2345678 from before: the
    // text form may lose precision.
    EXPECT_EQ(f, 1.234568f);
    std::string sb;
    // Infinity has no text form, so writing it fails.
    EXPECT_FALSE(write_text(sb, std::numeric_limits<float>::infinity(), "x", 0));
}

TEST(Dv_Text, ArraysWithCountsThatDisagree) {
    Fx_Doc d;
    int64_t offset = 0;
    // The count announces five, but the list ends where the indentation falls back to the level of
    // `count`, and that member is still read properly.
    EXPECT_TRUE(read_text(std::string("doc\n names = 5\n  1:a\n  1:b\n  1:c\n count = 2\n"), offset, d, 0, false));
    EXPECT_EQ(d.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(d.count, 2u);
    // Two record elements without a separator read as one element with the later values.
    Fx_Doc e;
    offset = 0;
    // The "-" line is what ends a record, so both id lines go to the same element and the second
    // replaces the first.
    EXPECT_TRUE(read_text(std::string("doc\n entries = 2\n  id = 1\n  id = 2\n -\n"), offset, e, 0, false));
    ASSERT_EQ(e.entries.size(), 1u);
    EXPECT_EQ(e.entries[0].id, 2u);
}

// ---- CSV sub-form -------------------------------------------------------------------------------

TEST(Dv_Csv, FieldsAndEdgeCases) {
    std::string sb;
    EXPECT_TRUE(write_csv(sb, std::string()));
    // Length, colon, the bytes and a closing colon; with no bytes the two colons meet.
    EXPECT_EQ(sb, "0::");
    // The length 3 covers "a:b", so the colon inside is text and only the one after it closes the
    // field.
    std::string line = "3:a:b:";
    int64_t offset = 0;
    std::string s;
    EXPECT_TRUE(read_csv(line, offset, s));
    EXPECT_EQ(s, "a:b");
    sb.clear();
    // A CSV record has to stay on one line, so strings with a line feed or a carriage return are
    // refused, as is a zero byte below. That one needs the explicit length, since the literal
    // alone would end at it.
    EXPECT_FALSE(write_csv(sb, std::string("a\nb")));
    EXPECT_FALSE(write_csv(sb, std::string("a\rb")));
    EXPECT_FALSE(write_csv(sb, std::string("a\0b", 3)));
    Dv_Bool b;
    // The word is refused in a CSV field, while the plain text form accepts it.
    line = "true:";
    offset = 0;
    EXPECT_FALSE(read_csv(line, offset, b));
    line = "1:";
    offset = 0;
    EXPECT_TRUE(read_csv(line, offset, b));
    EXPECT_TRUE(b);
    // A record line whose first field is no number fails even when the rest is well formed.
    Fx_Entry e;
    // The first field is a string, so it must begin with its length, and x is none.
    line = "x:1:0:";
    offset = 0;
    EXPECT_FALSE(read_csv(line, offset, e));
    // Negative and oversized counts are refused before anything is sized.
    std::vector<uint32_t> v;
    // The second asks for far more elements than the line holds; the third promises five and has
    // two.
    for (const char *bad : {"-1:", "99999999:1:", "5:1:2:"}) {
        line = bad;
        offset = 0;
        v.clear();
        EXPECT_FALSE(read_csv(line, offset, v)) << bad;
        // Elements read before the failure may remain, so the bound is the largest believable
        // count and not 0.
        EXPECT_LE(v.size(), 5u);
    }
}

TEST(Dv_Csv, ArraysInTheTextForm) {
    Fx_Doc d;
    // Old elements, to show that reading replaces them instead of adding to them.
    d.ids = {7, 8};
    int64_t offset = 0;
    // The count line says 3 but the element line holds two elements.
    EXPECT_TRUE(read_text(std::string("doc\n ids = 3\n  3:5:\n"), offset, d, 0, false));
    EXPECT_EQ(d.ids, (std::vector<uint32_t>{3, 5}));
    // An empty array: the count line and a line of indentation only.
    Fx_Doc empty;
    std::string sb;
    ASSERT_TRUE(write_text(sb, empty, "doc", 0));
    // The empty line of elements still has its two spaces of indentation, and the next member
    // follows on its own line.
    EXPECT_NE(sb.find(" ids = 0\n  \n rows = 0\n"), std::string::npos);
    Fx_Doc back;
    // A member that is present with count 0 empties the array, unlike a missing member, which
    // keeps its value.
    back.ids = {1};
    offset = 0;
    EXPECT_TRUE(read_text(sb, offset, back, 0, false));
    EXPECT_TRUE(back.ids.empty());
    // A separator line between rows of records is skipped.
    Fx_Doc rows;
    offset = 0;
    EXPECT_TRUE(read_text(std::string("doc\n rows = 2\n  1:a:1:0:\n -\n  1:b:2:0:\n"), offset, rows, 0, false));
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[1].name, "b");
}

// ---- Freeing ------------------------------------------------------------------------------------

TEST(Dv_Free, ReleasesOnlyTheSelectedAlternativeAndIsSafeTwice) {
    Fx_Message m;
    m.type = Fx_Kind::ALPHA;
    m.data.alpha.text = std::string(100, 'x');
    dv_free(m);
    EXPECT_TRUE(m.data.alpha.text.empty());
    // Freeing left the member empty and usable, so a second call finds nothing to release.
    dv_free(m);
    m.type = Fx_Kind::BETA;
    m.data.alpha.text = "kept";
    m.data.beta.number = 5;
    dv_free(m);
    // The kind now selects beta, so the text in alpha is not touched even though it holds
    // something.
    EXPECT_EQ(m.data.alpha.text, "kept");
    EXPECT_EQ(m.data.beta.number, 5u);
    Fx_Doc d = sample_doc();
    dv_free(d);
    EXPECT_TRUE(d.comment.empty() && d.names.empty() && d.entries.empty() && d.ids.empty());
    // Plain numbers own no memory and keep their values.
    EXPECT_EQ(d.count, 4294967295u);
}

// ---- App_Version as one u64 ---------------------------------------------------------------------

#include "App_Version.h"

struct Fx_Versioned {
    App_Version version;
    uint32_t id = 0;
};
VESK_DV_RECORD(Fx_Versioned, DV(version, "dv"), DV(id, "dv"))
// A record holding an App_Version is written member by member, not as a raw image.
static_assert(!is_struct_self_contained<Fx_Versioned>() && can_bulk_copy<App_Version>());

TEST(Dv_App_Version, BinaryAndTextForms) {
    App_Version v{0, 12, 1, 0};
    // The four parts take two bytes each with the first one lowest, so as one number this is 12 *
    // 65536 + 1 * 4294967296 = 4295753728, the value in the text below.
    EXPECT_EQ(to_binary(v), bytes({0, 0, 12, 0, 1, 0, 0, 0}));
    Fx_Versioned r{v, 3};
    std::string sb;
    ASSERT_TRUE(write_text(sb, r, "r", 0));
    EXPECT_EQ(sb, "r\n version = 4295753728\n id = 3\n");
    Fx_Versioned back;
    int64_t offset = 0;
    EXPECT_TRUE(read_text(sb, offset, back, 0, false));
    EXPECT_EQ(app_version_get_full(back.version), 4295753728u);
    // The second part comes back as the minor version, so taking the number apart again keeps the
    // order of the parts.
    EXPECT_EQ(back.version.minor, 12);
}

// ---- Hostile text -------------------------------------------------------------------------------

TEST(Dv_Text, MutatedTextNeverCrashesOrReadsPastTheEnd) {
    vesk_test::Log_Capture quiet(false);  // the readers report malformed input; keep it off the console
    std::string base = SAMPLE_TEXT;
    // Mostly characters that carry structure in the text form, so that edits hit indentation,
    // lengths, counts and separators, along with a zero byte and 0xFF.
    const char alphabet[] = {' ', '\n', '\r', ':', '=', '-', '0', '9', '_', 'a', '\0', (char)0xFF};
    uint32_t seed = 777;
    for (int round = 0; round < 20000; round++) {
        std::string m = base;
        // One to four edits per round.
        int edits = 1 + round % 4;
        for (int k = 0; k < edits; k++) {
            seed = seed * 1664525u + 1013904223u;
            // Needs a text that is not empty, as the size is the divisor; the check at the end of
            // the loop sees to that.
            size_t at = (seed >> 8) % m.size();
            char c = alphabet[(seed >> 24) % sizeof alphabet];
            // Overwrites, inserts or removes. Removing takes 1 to 8 characters, and erase stops at
            // the end of the text by itself.
            switch ((seed >> 4) % 3) {
                case 0: m[at] = c; break;
                case 1: m.insert(m.begin() + (long)at, c); break;
                default: m.erase(at, 1 + (seed >> 12) % 8); break;
            }
            if (m.empty()) m = "x";
        }
        // A copy in its own allocation lets AddressSanitizer see any read beyond the end.
        std::unique_ptr<char[]> owned(new char[m.size()]);
        std::memcpy(owned.get(), m.data(), m.size());
        // The view has no zero byte after it, so a reader that relied on one would run out of the
        // allocation.
        std::string_view view(owned.get(), m.size());
        Fx_Doc d;
        int64_t offset = 0;
        (void)read_text(view, offset, d, 0, false);
        // As with the changed binary data, success or failure is left open, and the offset must
        // not pass the end.
        EXPECT_LE(offset, (int64_t)m.size());
    }
}
