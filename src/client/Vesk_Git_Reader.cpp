// The git repository reader: the git process runner, the parsers of git's output, the import
// record's life (init, reset, readiness, preparation) and the sliced readers of the version, the
// branches, the authors, the commits and the tags.
#include "client/Vesk_Git_Reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "workspace/Vesk_Workspace.h"

extern char **environ;

// =================================================================================================
// Running git
// =================================================================================================

bool vesk_git_process_start(std::string_view program, std::span<const std::string_view> args, std::string_view folder,
                            bool capture, Vesk_Git_Process &process) {
    process = Vesk_Git_Process{};
    // Everything the child needs is built before the fork.
    std::vector<std::string> owned;
    // A program given by a relative path is the one beside the current folder, not the workspace's.
    if (program.empty()) program = "git";
    owned.emplace_back(program.find('/') != std::string_view::npos ? vesk_path_make_absolute_talloc(program) : program);
    owned.emplace_back("-c");
    owned.emplace_back("color.ui=never");
    for (std::string_view arg : args) owned.emplace_back(arg);
    for (const std::string &arg : owned)
        if (arg.find('\0') != std::string::npos) return false;
    std::string dir(folder);
    if (dir.find('\0') != std::string::npos) return false;
    std::vector<char *> argv;
    for (std::string &arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_owned;
    for (char **e = environ; e && *e; e++)
        if (strncmp(*e, "GIT_TERMINAL_PROMPT=", 20) != 0) env_owned.emplace_back(*e);
    env_owned.emplace_back("GIT_TERMINAL_PROMPT=0");
    std::vector<char *> envp;
    for (std::string &e : env_owned) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    if (capture && pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    // The exec error comes back through this pipe; it closes on a successful exec.
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        if (capture) close(out_pipe[0]), close(out_pipe[1]);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        if (capture) close(out_pipe[0]), close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        return false;
    }
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            if (!capture) dup2(null_fd, STDOUT_FILENO);
        }
        if (capture) dup2(out_pipe[1], STDOUT_FILENO);
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            int error = errno;
            ssize_t ignored = write(err_pipe[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        execvpe(argv[0], argv.data(), envp.data());
        int error = errno;
        ssize_t ignored = write(err_pipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(err_pipe[1]);
    if (capture) close(out_pipe[1]);
    int exec_error = 0;
    ssize_t n;
    do {
        n = read(err_pipe[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    if (n > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (capture) close(out_pipe[0]);
        return false;
    }
    process.pid = child;
    process.out_fd = capture ? out_pipe[0] : -1;
    process.time_started = vesk_app_clock_now();
    return true;
}

// Reads what is there without waiting; true at the end of the output.
static bool git_process_drain(Vesk_Git_Process &process) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(process.out_fd, buffer, sizeof buffer);
        if (n > 0) {
            process.output.append(buffer, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        close(process.out_fd);
        process.out_fd = -1;
        return true;
    }
}

bool vesk_git_process_poll(Vesk_Git_Process &process, int64_t wait_milliseconds, bool &succeeded) {
    succeeded = false;
    if (process.pid <= 0) return true;
    double deadline = vesk_app_clock_now() + (double)wait_milliseconds / 1000.0;
    for (;;) {
        // The output first: a child blocked on a full pipe never ends otherwise.
        if (process.out_fd >= 0) {
            int flags = fcntl(process.out_fd, F_GETFL);
            if (!(flags & O_NONBLOCK)) fcntl(process.out_fd, F_SETFL, flags | O_NONBLOCK);
            git_process_drain(process);
        }
        int status = 0;
        pid_t r = process.out_fd >= 0 ? 0 : waitpid(process.pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) {
            succeeded = r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            process.pid = -1;
            return true;
        }
        double left = deadline - vesk_app_clock_now();
        if (wait_milliseconds >= 0 && left <= 0) return false;
        int timeout = wait_milliseconds < 0 ? 100 : (int)(left * 1000.0) + 1;
        if (timeout > 100) timeout = 100;
        if (process.out_fd >= 0) {
            pollfd p = {process.out_fd, POLLIN, 0};
            poll(&p, 1, timeout);
        } else {
            timespec step = {0, 1000000};  // 1 ms
            nanosleep(&step, nullptr);
        }
    }
}

void vesk_git_process_kill(Vesk_Git_Process &process) {
    if (process.out_fd >= 0) close(process.out_fd);
    process.out_fd = -1;
    if (process.pid <= 0) return;
    kill(process.pid, SIGKILL);
    while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process.pid = -1;
}

bool vesk_git_run(std::string_view program, std::span<const std::string_view> args, std::string_view folder,
                  bool capture, std::string &output) {
    output.clear();
    Vesk_Git_Process process;
    if (!vesk_git_process_start(program, args, folder, capture, process)) return false;
    bool succeeded = false;
    vesk_git_process_poll(process, -1, succeeded);
    output = std::move(process.output);
    return succeeded;
}

bool vesk_git_hash_is_valid(std::string_view hash) {
    if (hash.size() < 4 || hash.size() > 64) return false;
    for (char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// =================================================================================================
// Parsers
// =================================================================================================

std::string_view vesk_git_next_line(std::string_view text, int64_t &offset) {
    if (offset >= (int64_t)text.size()) return {};
    size_t start = (size_t)offset;
    size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
        line = text.substr(start);
        offset = (int64_t)text.size();
    } else {
        line = text.substr(start, end - start);
        offset = (int64_t)end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

static std::string_view trim_left(std::string_view text, std::string_view chars) {
    size_t first = text.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool vesk_git_parse_branch_line(std::string_view line, std::string_view &branch) {
    line = trim_left(line, " \t*");
    if (line.empty() || line.front() == '(') return false;
    size_t blank = line.find_first_of(" \t");
    branch = blank == std::string_view::npos ? line : line.substr(0, blank);
    return true;
}

bool vesk_git_parse_shortlog_line(std::string_view line, int64_t &count, std::string_view &name, std::string_view &email) {
    line = trim_left(line, " \t");
    size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos || blank == 0) return false;
    std::string_view digits = line.substr(0, blank);
    count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || count > INT64_MAX / 10 - 9) return false;
        count = count * 10 + (c - '0');
    }
    std::string_view rest = trim_left(line.substr(blank), " \t");
    size_t open = rest.rfind('<');
    // A name, one blank, then the e-mail in angle brackets to the end of the line.
    if (open == std::string_view::npos || open < 2 || rest.back() != '>' || rest.size() < open + 2) return false;
    name = rest.substr(0, open - 1);
    email = rest.substr(open + 1, rest.size() - open - 2);
    return !name.empty() && !email.empty();
}

// The text up to the next NUL at `pos`; false when there is none.
static bool next_field(std::string_view text, size_t &pos, std::string_view &field) {
    size_t nul = text.find('\0', pos);
    if (nul == std::string_view::npos) return false;
    field = text.substr(pos, nul - pos);
    pos = nul + 1;
    return true;
}

bool vesk_git_parse_commit_record(std::string_view text, int64_t &offset, Vesk_Import_Git_Commit &commit) {
    size_t pos = (size_t)offset;
    std::string_view email, time, hash, subject, body;
    if (!next_field(text, pos, email) || !next_field(text, pos, time) || !next_field(text, pos, hash) ||
        !next_field(text, pos, subject) || !next_field(text, pos, body))
        return false;
    if (time.empty() || time.size() > 18 || !vesk_git_hash_is_valid(hash)) return false;
    int64_t seconds = 0;
    for (char c : time) {
        if (c < '0' || c > '9') return false;
        seconds = seconds * 10 + (c - '0');
    }
    if (pos < text.size() && text[pos] == '\n') pos++;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    commit.email_lowercase = utf8_to_lower_unique(email, std::allocator<char>());
    commit.commit_time = vesk_time_from_unix(seconds, 0);
    commit.hash = utf8_to_lower_unique(hash, std::allocator<char>());
    commit.subject = subject;
    commit.body = body;
    offset = (int64_t)pos;
    return true;
}

bool vesk_git_parse_tag_line(std::string_view line, Vesk_Import_Git_Tag &tag) {
    size_t nul = line.find('\0');
    if (nul == std::string_view::npos || nul == 0) return false;
    std::string_view hash = line.substr(nul + 1);
    if (!vesk_git_hash_is_valid(hash)) return false;
    tag.tag = line.substr(0, nul);
    tag.commit_hash = utf8_to_lower_unique(hash, std::allocator<char>());
    tag.do_not_import = false;
    return true;
}

std::string vesk_import_git_commit_comment(const Vesk_Import_Git_Commit &commit) {
    if (commit.body.empty()) return vesk_print("% %", commit.hash, commit.subject);
    return vesk_print("% %\n%", commit.hash, commit.subject, commit.body);
}

// =================================================================================================
// The import record
// =================================================================================================

void vesk_client_import_git_init(Vesk_Client *client) {
    if (!client->import.git) client->import.git = std::make_unique<Vesk_Import_Git>();
}

void vesk_client_import_git_deinit(Vesk_Client *client) {
    if (!client->import.git) return;
    vesk_git_process_kill(client->import.git->version_process);
    client->import.git.reset();
}

void vesk_import_git_reset(Vesk_Import_Git *import, bool keep_base_data) {
    vesk_git_process_kill(import->version_process);
    Vesk_Import_Git fresh;
    if (keep_base_data) {
        fresh.path = std::move(import->path);
        fresh.version = std::move(import->version);
        fresh.branches = std::move(import->branches);
        fresh.selected_branch_index = import->selected_branch_index;
        fresh.version_state = import->version_state;
        fresh.branches_state = import->branches_state;
    }
    *import = std::move(fresh);
}

bool vesk_import_git_is_ready(const Vesk_Import_Git *import) {
    return import->version_state == Vesk_Task_State::OK && import->branches_state == Vesk_Task_State::OK &&
           import->commits_state == Vesk_Task_State::OK &&
           (import->users_state == Vesk_Task_State::OK || import->do_not_import_users) &&
           (import->tags_state == Vesk_Task_State::OK || import->do_not_import_tags);
}

void vesk_import_git_add_existing_user(Vesk_Import_Git *import, const Vesk_User_Data &user) {
    Vesk_Import_User entry;
    entry.username = user.username;
    entry.username_lowercase = utf8_to_lower_unique(user.username, std::allocator<char>());
    entry.emails.push_back(user.email);
    entry.emails_lowercase.push_back(utf8_to_lower_unique(user.email, std::allocator<char>()));
    entry.role = user.role;
    entry.already_exists = true;
    import->usernames.emplace(entry.username_lowercase, (int64_t)import->users.size());
    import->emails.emplace(entry.emails_lowercase[0], entry.username_lowercase);
    import->users.push_back(std::move(entry));
}

void vesk_import_git_add_author(Vesk_Import_Git *import, int64_t count, std::string_view name, std::string_view email) {
    std::string name_lower = utf8_to_lower_unique(name, std::allocator<char>());
    std::string email_lower = utf8_to_lower_unique(email, std::allocator<char>());
    auto known = import->usernames.find(name_lower);
    if (known != import->usernames.end()) {
        Vesk_Import_User &user = import->users[(size_t)known->second];
        user.num_commits += count;
        if (!import->emails.contains(email_lower)) {
            user.emails.emplace_back(email);
            user.emails_lowercase.push_back(email_lower);
            import->emails.emplace(email_lower, name_lower);
        }
        return;
    }
    // Those commits stay with the user who owns the e-mail.
    if (import->emails.contains(email_lower)) return;
    Vesk_Import_User user;
    user.username = name;
    user.username_lowercase = name_lower;
    user.emails.emplace_back(email);
    user.emails_lowercase.push_back(email_lower);
    user.num_commits = count;
    user.role = import->default_user_role;
    import->usernames.emplace(name_lower, (int64_t)import->users.size());
    import->emails.emplace(email_lower, name_lower);
    import->users.push_back(std::move(user));
}

void vesk_import_git_select_emails(Vesk_Import_Git *import) {
    for (Vesk_Import_User &user : import->users) {
        if (user.already_exists) continue;
        user.selected_email_index = 0;
        for (size_t i = 0; i < user.emails_lowercase.size(); i++) {
            if (user.emails_lowercase[i].find("noreply") == std::string::npos) {
                user.selected_email_index = (int64_t)i;
                break;
            }
        }
    }
}

void vesk_import_git_prepare_to_import(Vesk_Client *client) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import && vesk_import_git_is_ready(import) && import->selected_branch_index >= 0,
                     "Git import prepared before its data is ready");
    if (import) vesk_import_git_prepare(import);
}

void vesk_import_git_prepare(Vesk_Import_Git *import) {
    import->users_importing = {};
    import->commits_importing = {};
    import->tags_importing = {};
    if (!import->do_not_import_users) {
        for (size_t i = 0; i < import->users.size(); i++) {
            const Vesk_Import_User &user = import->users[i];
            if (!user.already_exists && !user.do_not_import && user.import_as_username_lowercase.empty())
                import->users_importing.indexes.push_back((int64_t)i);
        }
    }
    import->commits_importing.first = import->commit_from_index;
    import->commits_importing.last = (int64_t)import->commits.size() - 1;
    import->commits_importing.current = import->commit_from_index;
    if (!import->do_not_import_tags) {
        for (size_t i = 0; i < import->tags.size(); i++)
            if (!import->tags[i].do_not_import) import->tags_importing.indexes.push_back((int64_t)i);
    }
}

int64_t vesk_import_git_find_commit(const Vesk_Import_Git *import, std::string_view hash) {
    for (size_t i = 0; i < import->commits.size(); i++)
        if (vesk_string_equals_ascii_nocase(import->commits[i].hash, hash)) return (int64_t)i;
    return -1;
}

// =================================================================================================
// Readers
// =================================================================================================

static std::string_view workspace_folder(Vesk_Client *client) {
    return client->workspace ? std::string_view(client->workspace->path) : std::string_view();
}

bool vesk_import_git_version(Vesk_Client *client) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git version read without import data");
    if (!import) return true;
    if (import->version_state == Vesk_Task_State::OK || import->version_state == Vesk_Task_State::FAILED) return true;
    Vesk_Git_Process &process = import->version_process;
    if (import->version_state == Vesk_Task_State::NONE) {
        import->version_state = Vesk_Task_State::RUNNING;
        std::string_view args[] = {"--version"};
        if (!vesk_git_process_start(import->path, args, workspace_folder(client), true, process)) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to get git version");
            import->version_state = Vesk_Task_State::FAILED;
            return true;
        }
    }
    bool succeeded = false;
    if (!vesk_git_process_poll(process, 0, succeeded)) {
        if (vesk_app_clock_now() - process.time_started < VESK_GIT_VERSION_TIME_OUT) return false;
        vesk_git_process_kill(process);
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get git version: % did not answer within %",
                 import->path.empty() ? std::string_view("git") : std::string_view(import->path),
                 vesk_time_tprint(VESK_GIT_VERSION_TIME_OUT));
        import->version_state = Vesk_Task_State::FAILED;
        return true;
    }
    if (!succeeded) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to get git version");
        import->version_state = Vesk_Task_State::FAILED;
        return true;
    }
    std::string_view text = process.output;
    if (text.starts_with("git version ")) text.remove_prefix(12);
    import->version = text;
    import->version_state = Vesk_Task_State::OK;
    return true;
}

// The shared frame of the sliced readers: `run` starts the read (git and its output), `parse` takes
// the next unit at the task's offset, `finish` runs once when the task ends. `state` is the
// import's field of this read.
template <typename Run, typename Parse, typename Finish>
static bool sliced_read(Vesk_Import_Git_Task &task, Vesk_Task_State &state, Run run, Parse parse, Finish finish) {
    if (task.state == Vesk_Task_State::OK || task.state == Vesk_Task_State::FAILED) return true;
    for (;;) {
        if (task.state == Vesk_Task_State::NONE) {
            state = Vesk_Task_State::RUNNING;
            task.time_started = vesk_app_clock_now();
            task.offset = 0;
            task.state = run(task) ? Vesk_Task_State::RUNNING : Vesk_Task_State::FAILED;
        } else if (task.state == Vesk_Task_State::RUNNING) {
            if (task.offset >= (int64_t)task.git_output.size()) {
                task.state = Vesk_Task_State::OK;
            } else {
                parse(task);
            }
        }
        if (task.state == Vesk_Task_State::OK || task.state == Vesk_Task_State::FAILED) {
            task.time_finished = vesk_app_clock_now();
            finish(task);
            state = task.state;
            return true;
        }
        if (!vesk_has_time_left_in_tick()) return false;
    }
}

static std::string_view selected_branch(const Vesk_Import_Git *import) {
    if (import->selected_branch_index < 0 || import->selected_branch_index >= (int64_t)import->branches.size()) return {};
    return import->branches[(size_t)import->selected_branch_index];
}

// Runs git for a read of the selected branch; a branch name that git would take as an option is
// refused.
static bool run_git_read(Vesk_Client *client, std::span<const std::string_view> args, Vesk_Import_Git_Task &task) {
    return vesk_git_run(client->import.git->path, args, workspace_folder(client), true, task.git_output);
}

bool vesk_import_git_branches(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git branches read without import data");
    if (!import) return true;
    return sliced_read(
        task, import->branches_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view args[] = {"branch", "-a"};
            if (run_git_read(client, args, t)) return true;
            vesk_log(Vesk_Log_Level::ERROR, "Failed to get list of git branches.");
            return false;
        },
        [&](Vesk_Import_Git_Task &t) {
            std::string_view branch;
            if (vesk_git_parse_branch_line(vesk_git_next_line(t.git_output, t.offset), branch))
                import->branches.emplace_back(branch);
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            if (import->branches.empty()) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to find any git branches.");
                t.state = Vesk_Task_State::FAILED;
                return;
            }
            vesk_log(Vesk_Log_Level::INFO, "Found % git branches (%)", (int64_t)import->branches.size(),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

bool vesk_import_git_users(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git users read without import data");
    if (!import) return true;
    return sliced_read(
        task, import->users_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view branch = selected_branch(import);
            std::string_view args[] = {"shortlog", "-sne", "--end-of-options", branch};
            if (branch.empty() || branch.front() == '-' || !run_git_read(client, args, t)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to get users from git repository.");
                return false;
            }
            for (const Vesk_User &user : client->user_db.users) vesk_import_git_add_existing_user(import, user.data);
            return true;
        },
        [&](Vesk_Import_Git_Task &t) {
            int64_t count = 0;
            std::string_view name, email;
            if (vesk_git_parse_shortlog_line(vesk_git_next_line(t.git_output, t.offset), count, name, email))
                vesk_import_git_add_author(import, count, name, email);
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            vesk_import_git_select_emails(import);
            int64_t num_new = 0, num_commits = 0;
            for (const Vesk_Import_User &user : import->users) {
                if (user.already_exists) continue;
                num_new++;
                num_commits += user.num_commits;
            }
            import->commits.reserve((size_t)num_commits);
            vesk_log(Vesk_Log_Level::INFO, "Found % new users to add (%)", num_new,
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

bool vesk_import_git_commits(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git commits read without import data");
    if (!import) return true;
    std::string_view branch = selected_branch(import);
    assert_and_break(!branch.empty(), "Git commits read without a chosen branch");
    return sliced_read(
        task, import->commits_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view args[] = {"log", "--reverse", "--pretty=tformat:%aE%x00%at%x00%h%x00%s%x00%b%x00",
                                       "--end-of-options", branch};
            if (branch.empty() || branch.front() == '-' || !run_git_read(client, args, t)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to get commits for branch %.", branch);
                return false;
            }
            return true;
        },
        [&](Vesk_Import_Git_Task &t) {
            Vesk_Import_Git_Commit commit;
            if (vesk_git_parse_commit_record(t.git_output, t.offset, commit)) {
                import->commits.push_back(std::move(commit));
                return;
            }
            // Git never prints such a record: nothing of it can be trusted.
            vesk_log(Vesk_Log_Level::ERROR, "Failed to parse git commit record at byte % of the log of branch %.",
                     t.offset, branch);
            import->commits.clear();
            t.state = Vesk_Task_State::FAILED;
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            vesk_log(Vesk_Log_Level::INFO, "Retrieved % git commits (%)", (int64_t)import->commits.size(),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

bool vesk_import_git_tags(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git tags read without import data");
    if (!import) return true;
    return sliced_read(
        task, import->tags_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view branch = selected_branch(import);
            std::string merged = vesk_print("--merged=%", branch);
            std::string_view args[] = {
                "tag", merged,
                "--format=%(refname:short)%00%(if:equals=tag)%(objecttype)%(then)%(*objectname:short)%(else)%("
                "objectname:short)%(end)"};
            if (branch.empty() || branch.front() == '-' || !run_git_read(client, args, t)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to get tag list.");
                return false;
            }
            return true;
        },
        [&](Vesk_Import_Git_Task &t) {
            std::string_view line = vesk_git_next_line(t.git_output, t.offset);
            Vesk_Import_Git_Tag tag;
            if (vesk_git_parse_tag_line(line, tag)) {
                import->tags.push_back(std::move(tag));
            } else {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to parse git tag from line '%', discarding it", line);
            }
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            vesk_log(Vesk_Log_Level::INFO, "Retrieved % git tags (%)", (int64_t)import->tags.size(),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}
