// Tests of the application version record: its text form (also through the "%" formatter), its
// `full` overlay, and its order, in which a final release ranks above its release candidates.
#include <gtest/gtest.h>

#include <string>

#include "App_Version.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

struct Temporary_Storage_Scope {
    Vesk_Temporary_Storage_Mark mark = vesk_temporary_storage_get_mark();
    ~Temporary_Storage_Scope() { vesk_temporary_storage_set_mark(mark); }
};

std::string text(App_Version v) { return vesk_print("%", v); }

}  // namespace

TEST(AppVersion, Printing) {
    Temporary_Storage_Scope scope;
    struct Case {
        App_Version v;
        const char *expected;
    };
    const Case cases[] = {
        {{0, 12, 1, 0}, "0.12.1"},
        {{0, 12, 0, 1}, "0.12.0.rc-1"},
        {{1, 2, 3, 10}, "1.2.3.rc-10"},
        {{0, 0, 0, 0}, "0.0.0"},
        {{65535, 65535, 65535, 65535}, "65535.65535.65535.rc-65535"},
        {{10, 0, 7, 0}, "10.0.7"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(app_version_tprint(c.v), c.expected);
        EXPECT_EQ(text(c.v), c.expected);
    }
    EXPECT_EQ(vesk_print("Vesk % (%)", App_Version{0, 12, 1, 0}, "linux"), "Vesk 0.12.1 (linux)");
}

TEST(AppVersion, FullOverlay) {
    EXPECT_EQ(app_version_get_full({0, 12, 1, 0}), 4295753728ull);
    EXPECT_EQ(app_version_get_full({0, 10, 0, 1}), 281474977366016ull);
    App_Version v = app_version_from_full(0x000A00030002'0001ull);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 3);
    EXPECT_EQ(v.rc, 10);
}

// Every pair is (greater, lesser); each is also checked the other way round.
TEST(AppVersion, Order) {
    struct Case {
        App_Version greater;
        App_Version lesser;
    };
    const Case cases[] = {
        {{0, 12, 1, 0}, {0, 12, 1, 5}},          // a release above its candidates
        {{0, 12, 1, 2}, {0, 12, 1, 1}},          // candidates by number
        {{0, 12, 1, 1}, {0, 12, 0, 0}},          // patch decides before rc
        {{0, 12, 0, 3}, {0, 11, 9, 0}},          // minor decides before patch and rc
        {{0, 12, 0, 0}, {0, 12, 0, 65535}},      // even the highest candidate ranks below
        {{0, 12, 0, 65535}, {0, 12, 0, 65534}},
        {{1, 0, 0, 0}, {0, 99, 99, 0}},          // major decides before minor
        {{1, 0, 0, 1}, {0, 65535, 65535, 0}},
        {{0, 1, 0, 0}, {0, 0, 65535, 65535}},
        {{0, 12, 1, 0}, {0, 12, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text(c.greater) + " vs " + text(c.lesser));
        EXPECT_TRUE(c.greater > c.lesser);
        EXPECT_FALSE(c.greater < c.lesser);
        EXPECT_TRUE(c.greater >= c.lesser);
        EXPECT_TRUE(c.lesser < c.greater);
        EXPECT_FALSE(c.lesser > c.greater);
        EXPECT_FALSE(c.lesser >= c.greater);
        EXPECT_TRUE(c.greater != c.lesser);
        EXPECT_FALSE(c.greater == c.lesser);
    }
}

TEST(AppVersion, EqualVersions) {
    const App_Version versions[] = {{0, 12, 1, 0}, {0, 12, 1, 3}, {0, 0, 0, 0}, {65535, 65535, 65535, 65535}};
    for (const App_Version &v : versions) {
        App_Version w = app_version_from_full(app_version_get_full(v));
        EXPECT_TRUE(v == w);
        EXPECT_FALSE(v != w);
        EXPECT_FALSE(v > w);
        EXPECT_FALSE(v < w);
        EXPECT_TRUE(v >= w);
    }
}

// No `<=` is offered, so nobody writes one expecting plain numeric order.
template <typename T>
concept Has_Less_Equal = requires(T a, T b) { a <= b; };
static_assert(!Has_Less_Equal<App_Version>);
