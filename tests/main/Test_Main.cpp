// The entry point of the test binaries (unit and black-box; not of the benchmarks, which link the
// support library without GoogleTest): GoogleTest's own, with a failed assertion of the code under
// test made a failure of the test that ran it, with its message and the place of the check.
#include <gtest/gtest.h>

#include "Assert_Test_Helpers.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    assert_set_handler(vesk_test::gtest_assert_handler);
    return RUN_ALL_TESTS();
}
