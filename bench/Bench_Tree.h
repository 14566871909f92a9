// The tree of many small files that the reconcile and command-line status benchmarks share, and
// `git status` timed on it: the yardstick both are held to.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench_Helpers.h"

namespace vesk_bench {

inline bool write_whole(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

struct Generated_File {
    std::string relative_path;
    int64_t size = 0;
    uint64_t checksum = 0;  // as the system hashes content
};

// `files` files of 100 - 1,000 bytes spread evenly over `folders` folders (20 top folders of 99
// each for the defaults), always the same. The folders (relative, ending in '/') come parents first.
inline bool generate_tree(const std::string &root, int64_t files, int64_t folders,
                          std::vector<std::string> &folder_paths, std::vector<Generated_File> &file_list) {
    const char *const letters = "abcdefghijklmnopqrstuvwxyz_0123456789";
    uint64_t state = 0x9E3779B97F4A7C15ull;
    int64_t tops = std::max<int64_t>(1, folders / 100);
    int64_t below = folders > tops ? (folders - tops + tops - 1) / tops : 0;
    for (int64_t t = 0; t < tops && (int64_t)folder_paths.size() < folders; t++) {
        std::string top = "Content_" + std::to_string(t) + "_" + random_name(state, 4, 10, letters) + "/";
        folder_paths.push_back(top);
        for (int64_t b = 0; b < below && (int64_t)folder_paths.size() < folders; b++)
            folder_paths.push_back(top + random_name(state, 6, 14, letters) + "_" + std::to_string(b) + "/");
    }
    for (const std::string &folder : folder_paths)
        if (::mkdir((root + folder).c_str(), 0755) != 0) return false;
    std::string bytes;
    for (int64_t i = 0; i < files; i++) {
        Generated_File file;
        file.relative_path = folder_paths[(size_t)(i % (int64_t)folder_paths.size())] +
                             random_name(state, 12, 30, letters) + "_" + std::to_string(i) + ".asset";
        int64_t size = 100 + (int64_t)(next_random(state) % 900);
        bytes.resize((size_t)size);
        for (char &c : bytes) c = (char)('a' + next_random(state) % 26);
        if (!write_whole(root + file.relative_path, bytes)) return false;
        file.size = size;
        file.checksum = XXH64(bytes.data(), bytes.size(), 0xAAAAAAAA);
        file_list.push_back(std::move(file));
    }
    return true;
}

// Files written during the benchmark are dated a minute back, as files written long before a
// session are (a hash taken right after a write is not trusted later).
inline void date_back(const std::string &path) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - 60, now.tv_nsec}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs a program to its end: its exit status, or -1.
inline int run_command(const std::vector<std::string> &args, bool quiet) {
    std::fflush(stdout);  // the child would write out what is still buffered
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (quiet) {
            FILE *null_out = std::freopen("/dev/null", "w", stdout);
            (void)null_out;
        }
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Commits the tree at `root` into a git repository kept at `git_dir` (".vesk/" excluded), runs
// `git status --porcelain` once to refresh its index, then times `repeats` runs: the fastest, in
// `seconds`. False, with `problem` said, when git is missing or the repository cannot be made.
inline bool git_status_seconds(const std::string &root, const std::string &git_dir, int repeats, double &seconds,
                               std::string &problem) {
    if (run_command({"git", "--version"}, true) != 0) {
        problem = "git is not installed";
        return false;
    }
    std::vector<std::string> git = {"git", "--git-dir=" + git_dir, "--work-tree=" + root, "-c", "user.name=bench",
                                    "-c", "user.email=bench@example.com"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = git;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    bool ok = run_command({"git", "init", "-q", "--bare", git_dir}, true) == 0 &&
              run_command(with({"config", "core.bare", "false"}), true) == 0;
    if (ok) {
        std::filesystem::create_directories(git_dir + "/info");
        FILE *exclude = std::fopen((git_dir + "/info/exclude").c_str(), "w");
        if (exclude) {
            std::fputs(".vesk/\n", exclude);
            std::fclose(exclude);
        }
        ok = run_command(with({"add", "-A"}), true) == 0 && run_command(with({"commit", "-q", "-m", "tree"}), true) == 0;
    }
    if (!ok) {
        problem = "could not set up the repository";
        return false;
    }
    run_command(with({"status", "--porcelain"}), true);
    seconds = 1e300;
    for (int r = 0; r < repeats; r++) {
        double s = now_seconds();
        run_command(with({"status", "--porcelain"}), true);
        seconds = std::min(seconds, now_seconds() - s);
    }
    return true;
}

}  // namespace vesk_bench
