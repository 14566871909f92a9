// The README's "Quick start", run exactly as it stands: its command blocks are read from README.md,
// the server block starts a real `vesk server`, and the second block runs in bash on a
// pseudo-terminal where the password is typed, with HOME and the repository folder private to the
// test (the repository's "build/vesk" is a link to the executable under test). The one change made
// to the text is the port, a free one instead of 9100, since tests run side by side. The legend of
// `changes` marks is read from the same section and held against what `changes` prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Assert_Test_Helpers.h"
#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Network.h"
#include "Test_Process.h"

namespace fs = std::filesystem;

namespace {

// The ```sh blocks of the README's section `heading`, in order.
std::vector<std::string> section_blocks(const std::string &readme, const std::string &heading) {
    std::vector<std::string> blocks;
    size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) return blocks;
    size_t end = readme.find("\n## ", start + 1);
    std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (size_t at = 0; (at = section.find("```sh\n", at)) != std::string::npos;) {
        size_t body = at + 6;
        size_t close = section.find("```", body);
        if (close == std::string::npos) break;
        blocks.push_back(section.substr(body, close - body));
        at = close + 3;
    }
    return blocks;
}

// The marks of the legend table: every `[..]` in its rows.
std::set<std::string> legend_marks(const std::string &readme) {
    std::set<std::string> marks;
    size_t start = readme.find("| column | mark | meaning |");
    if (start == std::string::npos) return marks;
    size_t end = readme.find("\n\n", start);
    std::string table = readme.substr(start, end - start);
    std::regex mark("`(\\[[^`]*\\])`");
    for (std::sregex_iterator it(table.begin(), table.end(), mark), last; it != last; ++it) marks.insert((*it)[1]);
    return marks;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// A command line of the README run by bash in `cwd` with HOME set; its output goes to `output`.
// The last command is exec'ed, so a server's pid is this one.
pid_t start_shell(const std::string &command, const std::string &cwd, const std::string &home,
                  const std::string &output) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("HOME", home.c_str(), 1);
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execl("/bin/bash", "bash", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid, double seconds) {
    int status = 0;
    bool ended = vesk_test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Readme, QuickStartWorksAsWritten) {
    std::string readme = vesk_test::read_file(std::string(VESK_SOURCE_DIR) + "/README.md");
    std::vector<std::string> blocks = section_blocks(readme, "## Quick start");
    ASSERT_EQ(blocks.size(), 2u) << "the Quick start has a server block and a client block";

    vesk_test::Scratch_Folder scratch;
    std::string home = scratch / "home", repo = scratch / "repo";
    fs::create_directories(home);
    fs::create_directories(repo + "/build");
    fs::create_symlink(VESK_BINARY, repo + "/build/vesk");
    std::string port = vesk_test::free_port();

    // The server block: every line but the last prepares, the last runs the server.
    std::vector<std::string> server_lines;
    std::istringstream lines(replace_all(blocks[0], "9100", port));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) server_lines.push_back(line);
    ASSERT_GE(server_lines.size(), 1u);
    for (size_t i = 0; i + 1 < server_lines.size(); i++)
        ASSERT_EQ(wait_status(start_shell(server_lines[i], repo, home, scratch / "prepare.txt"), 30), 0)
            << server_lines[i];
    std::string server_output = scratch / "server.txt";
    pid_t server = start_shell("exec " + server_lines.back(), repo, home, server_output);
    ASSERT_TRUE(vesk_test::wait_until(
        [&] { return vesk_test::read_file(server_output).find("Listening on port '" + port + "'") != std::string::npos; },
        120))
        << vesk_test::read_file(server_output);

    // The client block, as a person types it in a second terminal.
    vesk_test::Cli_Run_Options options;
    options.program = "bash";
    options.home = home;
    options.cwd = repo;
    const std::string password = "quick-start-1\n";
    // Alice's first login, then Bob's, each choosing a password.
    const std::string bob_password = "quick-start-2\n";
    options.answers = {{"Password (min 8 characters):", password, {}},
                       {"Confirm Password:", password, {}},
                       {"Password (min 8 characters):", bob_password, {}},
                       {"Confirm Password:", bob_password, {}}};
    vesk_test::Cli_Run_Result r =
        vesk_test::run_cli({"-e", "-c", replace_all(blocks[1], "9100", port)}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.answered_all) << r.out;
    EXPECT_NO_FAILURE_REPORT(r.out);

    // Both folders hold Alice's files with Bob's line, byte for byte.
    std::string alice = home + "/vesk-quickstart/alice/", bob = home + "/vesk-quickstart/bob/";
    EXPECT_EQ(vesk_test::read_file(alice + "readme.txt"), "hello\nhello from Bob\n");
    for (const char *file : {"readme.txt", "art/texture.bin"}) {
        SCOPED_TRACE(file);
        std::string original = vesk_test::read_file(alice + file);
        EXPECT_FALSE(original.empty());
        EXPECT_EQ(vesk_test::read_file(bob + file), original);
    }

    // The legend names every mark `changes` prints: an edit, a deletion and a new file in Alice's
    // default changelist, listed by the id `changes` shows for it.
    std::set<std::string> legend = legend_marks(readme);
    ASSERT_FALSE(legend.empty()) << "the Quick start has a legend table of the marks";
    vesk_test::write_file(alice + "readme.txt", "edited\n");
    fs::remove(alice + "art/texture.bin");
    vesk_test::write_file(alice + "art/notes.txt", "new\n");
    vesk_test::Cli_Run_Options in_alice;
    in_alice.home = home;
    in_alice.cwd = alice;
    vesk_test::Cli_Run_Result all = vesk_test::run_cli({"changes"}, in_alice);
    ASSERT_EQ(all.status, 0) << all.out;
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(all.out, listed, std::regex("\n  ([0-9]+): .*\\(3 changes\\)"))) << all.out;
    vesk_test::Cli_Run_Result one = vesk_test::run_cli({"changes", "-ws_cl", listed[1].str()}, in_alice);
    ASSERT_EQ(one.status, 0) << one.out;
    std::map<std::string, std::string> change_marks;
    std::regex line("(\\[.\\])(\\[..\\])(\\[..\\])(.+)");
    std::istringstream out(one.out);
    for (std::string text; std::getline(out, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        for (int i = 1; i <= 3; i++) EXPECT_TRUE(legend.count(m[i].str())) << m[i] << " in " << text;
        change_marks[m[4]] = m[1];
    }
    EXPECT_EQ(change_marks, (std::map<std::string, std::string>{
                                {"readme.txt", "[*]"}, {"art/texture.bin", "[-]"}, {"art/notes.txt", "[+]"}}))
        << one.out;

    kill(server, SIGTERM);
    EXPECT_EQ(wait_status(server, 60), 0) << vesk_test::read_file(server_output);
    EXPECT_NO_FAILURE_REPORT(vesk_test::read_file(server_output));
}
