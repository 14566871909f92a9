// Failed assertions of C code in the test binaries (see the header).
#include "Test_C_Assert.h"

#include <cstdio>

namespace vesk_test {

C_Assert_Reporter c_assert_reporter = nullptr;

void c_assert_report(const char *file, unsigned line, const char *message) {
    if (c_assert_reporter) c_assert_reporter(file, line, message);
    else std::fprintf(stderr, "%s:%u: %s\n", file, line, message);
}

C_Assert_Recovery *&c_assert_recovery() {
    static thread_local C_Assert_Recovery *recovery = nullptr;
    return recovery;
}

}  // namespace vesk_test
