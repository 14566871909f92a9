// Time and memory of the line diff.
//
// Cases, each the best of the repeats:
//   too long   more lines than the line limit: refused before any work
//   refused    two texts without a common line, differing by one more than the difference limit:
//              refused at the limit, time to refusal
//   at limit   the same one line shorter: exactly the limit, diffed
//   similar    a file of N lines against a copy with every 100th line of its first 100,000 changed
//              (the usual panel use)
// Memory: the process's peak resident size is printed after each case, in this order, so the
// refused cases show the most a refusal takes.
//
// Usage: vesk_bench_diff [lines of the similar file (default 200000)] [repeats (default 3)]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Diff_Myers.h"
#include "base/Vesk_Temporary_Storage.h"

namespace {

double best_seconds(int repeats, const std::function<void()> &run) {
    double best = 1e30;
    for (int i = 0; i < repeats; i++) {
        auto start = std::chrono::steady_clock::now();
        run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) best = seconds;
    }
    return best;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_maxrss / 1024.0;
}

std::vector<std::string> numbered_lines(int64_t count, const char *prefix) {
    std::vector<std::string> lines;
    lines.reserve((size_t)count);
    for (int64_t i = 0; i < count; i++) lines.push_back(std::string(prefix) + std::to_string(i) + "\n");
    return lines;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t num_lines = argc > 1 ? std::atoll(argv[1]) : 200000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (num_lines < 100 || num_lines * 2 > DIFF_MYERS_MAX_LINES || repeats < 1) {
        std::fprintf(stderr, "usage: %s [lines 100 to %lld] [repeats >= 1]\n", argv[0],
                     (long long)(DIFF_MYERS_MAX_LINES / 2));
        return 2;
    }
    std::printf("%-10s %10s %12s %10s %14s\n", "case", "lines", "differences", "seconds", "peak RSS MiB");
    std::vector<Edit_Line> script;
    auto report = [&](const char *name, int64_t lines, int64_t differences, double seconds) {
        std::printf("%-10s %10lld %12lld %10.4f %14.1f\n", name, (long long)lines, (long long)differences, seconds,
                    peak_rss_mib());
    };

    std::vector<std::string> old_storage = numbered_lines(DIFF_MYERS_MAX_DIFFERENCES, "old ");
    std::vector<std::string> new_storage = numbered_lines(DIFF_MYERS_MAX_DIFFERENCES, "new ");
    std::vector<std::string_view> a(old_storage.begin(), old_storage.begin() + DIFF_MYERS_MAX_DIFFERENCES / 2);
    std::vector<std::string_view> b(new_storage.begin(), new_storage.begin() + DIFF_MYERS_MAX_DIFFERENCES / 2 + 1);
    bool refused = true;
    {
        std::vector<std::string_view> many((size_t)DIFF_MYERS_MAX_LINES, "same\n");
        double seconds = best_seconds(repeats, [&] { refused = refused && !diff_myers(many, b, script); });
        if (!refused) return 1;
        report("too long", (int64_t)(many.size() + b.size()), 0, seconds);
    }

    double seconds = best_seconds(repeats, [&] { refused = refused && !diff_myers(a, b, script); });
    if (!refused) return 1;
    report("refused", (int64_t)(a.size() + b.size()), DIFF_MYERS_MAX_DIFFERENCES + 1, seconds);

    b.pop_back();
    bool ok = true;
    seconds = best_seconds(repeats, [&] { ok = ok && diff_myers(a, b, script); });
    if (!ok) return 1;
    report("at limit", (int64_t)(a.size() + b.size()), DIFF_MYERS_MAX_DIFFERENCES, seconds);

    {
        std::vector<std::string> old_storage = numbered_lines(num_lines, "line ");
        std::vector<std::string> new_storage = old_storage;
        for (int64_t i = 50; i < num_lines && i < 100000; i += 100) new_storage[(size_t)i] = "changed\n";
        std::vector<std::string_view> a(old_storage.begin(), old_storage.end());
        std::vector<std::string_view> b(new_storage.begin(), new_storage.end());
        seconds = best_seconds(repeats, [&] {
            ok = ok && diff_myers(a, b, script);
            diff_myers_build_edit_chunks(script, 3);
        });
        if (!ok) return 1;
        report("similar", num_lines * 2, 2 * (std::min<int64_t>(num_lines, 100000) / 100), seconds);
    }

    vesk_temporary_storage_reset();
    return 0;
}
