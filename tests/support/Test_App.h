// The application context that tests and benchmarks hand to the clients and workspaces they make:
// the record of the innermost Scoped_App alive, or else a default one.
#pragma once

#include "app/Vesk_App.h"

namespace vesk_test {

// The context for a test's client: the innermost Scoped_App's record, else a process-wide default
// (the running version, machine id 0, no app data folder, GUI mode, so that a lost connection
// cancels the client's work instead of ending a command-line run).
Vesk_App *test_app();

// Makes its record the one test_app() answers for its life (nested ones stack).
struct Scoped_App {
    Vesk_App record;
    Vesk_App *previous = nullptr;
    explicit Scoped_App(Vesk_Mode mode = Vesk_Mode::CLI);
    ~Scoped_App();
    Scoped_App(const Scoped_App &) = delete;
    Scoped_App &operator=(const Scoped_App &) = delete;
};

}  // namespace vesk_test
