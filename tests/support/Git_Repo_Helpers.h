// Git repositories for the importer's tests: the scripts of tests/data/git/ run with the real
// `git`, the commits of a branch read back with git itself, and the tree of a commit as
// `git archive` gives it. Shell command lines here are made of test-controlled texts only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Cli_Server_Helpers.h"

namespace git_test {

// Output of a shell command line; `status` takes its wait status.
inline std::string shell(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int s = pclose(pipe);
    if (status) *status = s;
    return out;
}

// `text` as one word of a shell command line.
inline std::string shell_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs tests/data/git/<script> on `folder`; false (with the output in `out`) when it failed.
inline bool make_repository(const std::string &script, const std::string &folder, std::string &out) {
    int status = 0;
    out = shell("sh " + shell_quoted(std::string(VESK_TEST_DATA_DIR) + "/git/" + script) + " " + shell_quoted(folder) +
                    " 2>&1",
                &status);
    return status == 0;
}

struct Commit_Fact {
    std::string hash, author_email, subject, body;  // body without trailing line breaks
    int64_t author_time = 0;
};

// The commits of `branch`, oldest first, as git itself prints them.
inline std::vector<Commit_Fact> commits_of(const std::string &folder, const std::string &branch = "main") {
    std::string out = shell("cd " + shell_quoted(folder) + " && git log --reverse --format='%h%x1f%aE%x1f%at%x1f%s%x1f%b%x1e' " +
                            branch);
    std::vector<Commit_Fact> commits;
    size_t start = 0;
    for (size_t end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
        std::string record = out.substr(start, end - start);
        if (!record.empty() && record[0] == '\n') record.erase(0, 1);
        std::vector<std::string> f;
        size_t s = 0;
        for (size_t e; (e = record.find('\x1f', s)) != std::string::npos; s = e + 1) f.push_back(record.substr(s, e - s));
        f.push_back(record.substr(s));
        EXPECT_EQ(f.size(), 5u) << record;
        if (f.size() != 5) continue;
        while (!f[4].empty() && f[4].back() == '\n') f[4].pop_back();
        commits.push_back({f[0], f[1], f[3], f[4], std::stoll(f[2])});
    }
    return commits;
}

// The files of a commit as `git archive` gives them, extracted below `scratch`.
inline cli_test::Snapshot archive_of(const std::string &repository, const std::string &hash, const std::string &scratch) {
    std::string dir = scratch + "/archive-" + hash;
    std::filesystem::create_directories(dir);
    int status = 0;
    std::string out = shell("cd " + shell_quoted(repository) + " && git archive --format=tar " + hash + " | tar -x -C " +
                                shell_quoted(dir) + " 2>&1",
                            &status);
    EXPECT_EQ(status, 0) << out;
    return cli_test::snapshot(dir);
}

// The changelists of a `cl-list` output file: id -> line.
inline std::map<uint32_t, std::string> parse_cl_list(const std::string &file) {
    std::map<uint32_t, std::string> lines;
    std::string text = vesk_test::read_file(file);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && isdigit((unsigned char)line[0])) lines[(uint32_t)std::stoul(line)] = line;
    }
    return lines;
}

}  // namespace git_test
