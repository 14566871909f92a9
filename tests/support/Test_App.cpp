// The tests' application context (see the header).
#include "Test_App.h"

namespace vesk_test {

namespace {
// Holds the context in force as a single pointer: each Scoped_App saves the earlier value and
// restores it on destruction, so scopes must end in reverse order of creation.
Vesk_App *scoped_app = nullptr;

// Built once, on the first call that finds no scope.
Vesk_App &default_app() {
    static Vesk_App app = [] {
        Vesk_App a;
        a.version = VESK_APP_VERSION;
        a.mode = Vesk_Mode::GUI;
        a.preferences.optimize_rendering = true;
        return a;
    }();
    return app;
}
}  // namespace

Vesk_App *test_app() { return scoped_app ? scoped_app : &default_app(); }

Scoped_App::Scoped_App(Vesk_Mode mode) {
    record.version = VESK_APP_VERSION;
    record.mode = mode;
    record.preferences.optimize_rendering = true;
    previous = scoped_app;
    scoped_app = &record;
}

Scoped_App::~Scoped_App() { scoped_app = previous; }

}  // namespace vesk_test
