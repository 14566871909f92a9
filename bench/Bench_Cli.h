// Runs of the real `vesk` command line for the benchmarks, through the tests' runner: a private
// HOME and working folder, answers typed at its prompts, timed from start to exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Bench_Helpers.h"
#include "Test_Cli.h"

namespace vesk_bench {

struct Vesk_Run {
    double seconds = 0;
    std::string out;
};

// `vesk` with `args` as the user whose app data is in `home`, in `cwd`; a run that fails or leaves
// a prompt unanswered is handed to `fail`, which does not return.
inline Vesk_Run vesk_run(const std::string &home, const std::string &cwd, const std::vector<std::string> &args,
                         const std::vector<vesk_test::Cli_Answer> &answers,
                         const std::function<void(const std::string &)> &fail) {
    vesk_test::Cli_Run_Options options;
    options.home = home;
    options.cwd = cwd;
    options.answers = answers;
    options.seconds = 3600;
    Vesk_Run run;
    double t0 = now_seconds();
    vesk_test::Cli_Run_Result r = vesk_test::run_cli(args, options);
    run.seconds = now_seconds() - t0;
    run.out = r.out;
    if (r.status != 0 || !r.answered_all) fail("vesk " + args[0] + " ended with status " + std::to_string(r.status) + ":\n" + r.out);
    return run;
}

}  // namespace vesk_bench
