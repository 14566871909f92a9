// What the benchmarks share: a monotonic clock, the process's resident memory and a small
// deterministic random generator for generated names and contents.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk_bench {

inline double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

inline int64_t resident_bytes() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages_total = 0, pages_resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
    return (int64_t)pages_resident * sysconf(_SC_PAGESIZE);
}

// The positive whole number given as argument `index`, else `fallback`.
inline int64_t bench_arg(int argc, char **argv, int index, int64_t fallback) {
    int64_t value = argc > index ? std::atoll(argv[index]) : 0;
    return value > 0 ? value : fallback;
}

// xorshift64; `state` must not be 0.
inline uint64_t next_random(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// A name of `min_length` to `max_length` characters drawn from `letters`.
inline std::string random_name(uint64_t &state, int min_length, int max_length,
                               const char *letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") {
    std::string alphabet = letters;
    int length = min_length + (int)(next_random(state) % (uint64_t)(max_length - min_length + 1));
    std::string name;
    for (int i = 0; i < length; i++) name.push_back(alphabet[next_random(state) % alphabet.size()]);
    return name;
}

}  // namespace vesk_bench
