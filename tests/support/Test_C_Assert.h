// Failed assertions of C code in the test binaries. glibc's `assert`, which Dear ImGui's IM_ASSERT
// is compiled as (in its library and in the inline code of its headers), ends in `__assert_fail`.
// The test binaries' entry point (tests/main/Test_Main.cpp) defines that procedure: the failure is
// reported as a failure of the running test, and when this thread has a recovery point armed,
// control goes back there instead of the process aborting, so the binary goes on with its tests.
// The null-back-end frame (Gui_Null_Frame.cpp) arms one around each frame it draws.
//
// A recovery point is armed with `sigsetjmp` in the frame that stays: a procedure cannot arm one
// for its caller. The jump skips the destructors of the frames in between, so it is only a way
// out of code that was about to abort the process.
#pragma once

#include <csetjmp>

namespace vesk_test {

// Reports a failure of the running test at that place; set by the test binaries' entry point.
using C_Assert_Reporter = void (*)(const char *file, unsigned line, const char *message);
extern C_Assert_Reporter c_assert_reporter;

// The failure through the reporter, or on stderr where none is set.
void c_assert_report(const char *file, unsigned line, const char *message);

struct C_Assert_Recovery {
    sigjmp_buf where;
    bool quiet = false;                 // failures are not reported (a recovery's own clean-up)
    C_Assert_Recovery *outer = nullptr;  // the point armed before, back in force once this one ends
};

// The innermost recovery point armed on this thread, or null.
C_Assert_Recovery *&c_assert_recovery();

}  // namespace vesk_test
