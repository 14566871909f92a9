// The git repository reader: the git process runner, the parsers of git's output, the import
// record's life (init, reset, readiness, preparation, its summary) and the sliced readers of the
// version, the branches, the authors, the commits, the tags and the paths.
#include "client/Vesk_Git_Reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "app/Vesk_App.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Error_Text.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "wire/Vesk_Record_Print.h"
#include "workspace/Vesk_Path_Rules.h"
#include "workspace/Vesk_Workspace.h"

// Runs git as a child process, parses what it prints and fills the client's import record for a
// git import. A runner starts, polls and kills the child. The parsers turn lines and NUL-ended
// records into branches, authors, commits, tags and tree entries. The version is read from a
// polled child. The other readers share sliced_read, which waits for one git run and then parses a
// unit at a time while the tick has time left. Once these reads are OK,
// vesk_import_git_prepare_to_import works out what this run will import and what earlier runs
// already made.
extern char **environ;

// =================================================================================================
// Running git
// =================================================================================================

bool vesk_git_process_start(std::string_view program, std::span<const std::string_view> args, std::string_view folder,
                            bool capture, Vesk_Git_Process &process) {
    // Overwrites whatever the record held, so an earlier child must have ended or been killed
    // first: its pid and descriptor are forgotten here. On each failure below the record stays in
    // this fresh state, which vesk_git_process_poll reports as ended without success.
    process = Vesk_Git_Process{};
    // Everything the child needs is built before the fork.
    std::vector<std::string> owned;
    // A program given by a relative path is the one beside the current folder, not the workspace's.
    if (program.empty()) program = "git";
    // The child changes folder before the exec, so a relative path with a slash has to be made
    // absolute now. A bare name such as "git" is left as it is for the search through PATH.
    owned.emplace_back(program.find('/') != std::string_view::npos ? vesk_path_make_absolute_talloc(program) : program);
    // A "-c" setting is an option of git itself and has to stand before the subcommand in args.
    // Without colours the parsers see no escape sequences.
    owned.emplace_back("-c");
    owned.emplace_back("color.ui=never");
    for (std::string_view arg : args) owned.emplace_back(arg);
    // The exec takes C strings: an argument with a NUL inside would reach git cut short, so the
    // start is refused instead.
    for (const std::string &arg : owned)
        if (arg.find('\0') != std::string::npos) return false;
    std::string dir(folder);
    if (dir.find('\0') != std::string::npos) return false;
    // The pointers lead into the strings of `owned`, which must not grow or change from here until
    // the exec. The same holds for `envp` and `env_owned` below.
    std::vector<char *> argv;
    for (std::string &arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_owned;
    // An inherited GIT_TERMINAL_PROMPT is dropped, so the value added below is the sole one. With
    // 0 git fails instead of asking for credentials on a terminal, which would hold up the caller.
    // The 20 is the length of the name with its equals sign.
    for (char **e = environ; e && *e; e++)
        if (strncmp(*e, "GIT_TERMINAL_PROMPT=", 20) != 0) env_owned.emplace_back(*e);
    env_owned.emplace_back("GIT_TERMINAL_PROMPT=0");
    std::vector<char *> envp;
    for (std::string &e : env_owned) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of git and of other children started meanwhile. The
    // copy that dup2 makes on standard output does not carry the flag, so that one survives the
    // exec.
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
        // Standard input is the null device, so a git that reads it gets the end of input at once.
        // Standard output goes there too when nothing is captured; standard error stays the
        // parent's.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            if (!capture) dup2(null_fd, STDOUT_FILENO);
        }
        if (capture) dup2(out_pipe[1], STDOUT_FILENO);
        // An empty folder leaves the child in the current one. A folder that cannot be entered is
        // reported through the error pipe just as a failed exec is.
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            int error = errno;
            ssize_t ignored = write(err_pipe[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Reached when the exec failed. The error number is saved before another call can change
        // it, and _exit leaves without running the parent's exit handlers or flushing its copied
        // stdio buffers.
        int error = errno;
        ssize_t ignored = write(err_pipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // The parent's copy of the write end has to go before the read below: while it is open the
    // read would not see the end of the pipe after a successful exec. The same goes for the output
    // pipe, whose end git_process_drain waits for.
    close(err_pipe[1]);
    if (capture) close(out_pipe[1]);
    int exec_error = 0;
    ssize_t n;
    do {
        // Waits until the child has either run the exec, which closes the pipe and gives 0 bytes,
        // or written its error number, which gives more than 0.
        n = read(err_pipe[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    if (n > 0) {
        // The child has failed before becoming git. It is reaped here, since no pid is handed to
        // the caller who could do it later.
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
    // The descriptor must be non-blocking already, as vesk_git_process_poll makes it; otherwise
    // the read would wait for the child. A read error other than an interruption or "nothing there
    // yet" counts as the end of the output too.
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

// Returns true when the child has ended, with `succeeded` telling whether it exited with code 0,
// and false when the wait ran out and it still runs. A wait of 0 looks once, a negative one has no
// limit. Output read so far gathers in process.output over several calls. A record without a child
// counts as ended.
bool vesk_git_process_poll(Vesk_Git_Process &process, int64_t wait_milliseconds, bool &succeeded) {
    succeeded = false;
    if (process.pid <= 0) return true;
    double deadline = vesk_app_clock_now() + (double)wait_milliseconds / 1000.0;
    for (;;) {
        // The output first: a child blocked on a full pipe never ends otherwise.
        if (process.out_fd >= 0) {
            // Set on the parent's end of the pipe, so the drain returns when the pipe is empty
            // instead of holding up the tick.
            int flags = fcntl(process.out_fd, F_GETFL);
            if (!(flags & O_NONBLOCK)) fcntl(process.out_fd, F_SETFL, flags | O_NONBLOCK);
            git_process_drain(process);
        }
        int status = 0;
        // With nothing to read and no limit, the end is awaited in the kernel, not in steps.
        int wait_flags = wait_milliseconds < 0 ? 0 : WNOHANG;
        // While the output is still open the child is not waited for: r stays 0 and the loop goes
        // on to the poll below. So the end is reported only after all the output was read.
        pid_t r = process.out_fd >= 0 ? 0 : waitpid(process.pid, &status, wait_flags);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) {
            // A child ended by a signal, a non-zero exit code and a failed waitpid all count as no
            // success. Clearing the pid keeps a later kill from hitting a process that was given
            // the same number.
            succeeded = r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            process.pid = -1;
            return true;
        }
        double left = deadline - vesk_app_clock_now();
        if (wait_milliseconds >= 0 && left <= 0) return false;
        // Rounded up, so that a rest under a millisecond does not become a timeout of 0 and spin:
        // 0.0004 s left gives (int)0.4 + 1 = 1 ms. Longer waits go in steps of at most 100 ms.
        int timeout = wait_milliseconds < 0 ? 100 : (int)(left * 1000.0) + 1;
        if (timeout > 100) timeout = 100;
        if (process.out_fd >= 0) {
            pollfd p = {process.out_fd, POLLIN, 0};
            poll(&p, 1, timeout);
        } else {
            // The output is at its end but the child has not exited yet. There is no descriptor
            // left to wait on, so a bounded wait looks again in short steps.
            timespec step = {0, 1000000};  // 1 ms
            nanosleep(&step, nullptr);
        }
    }
}

// Closes the pipe, ends the child by force and reaps it, so that no zombie stays behind. The wait
// can block, but a killed process ends soon. With the descriptor and pid cleared, a second call
// does nothing, which lets reset and deinit call it without asking whether a child runs.
void vesk_git_process_kill(Vesk_Git_Process &process) {
    if (process.out_fd >= 0) close(process.out_fd);
    process.out_fd = -1;
    if (process.pid <= 0) return;
    kill(process.pid, SIGKILL);
    while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process.pid = -1;
}

// Blocks the caller until git has ended, however long that takes. The output is handed over even
// when git failed, so callers have to look at the result before using it.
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

// Accepts 4 to 64 hex digits in either case, so abbreviated hashes as well as full ones: "ab12"
// passes, "abc" does not. A word that passes cannot begin with '-', which is why hashes are tested
// before they go on a git command line.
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
    // An empty result can mean a blank line or the end of the text; the caller tells them apart by
    // the offset. For "a\nb" the offset goes from 0 to 2 with "a", then to 3 with "b". The view
    // points into the text and lives no longer than it.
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

// Gives an empty view when the text holds nothing but the given characters, so callers test for
// empty before they look at the front.
static std::string_view trim_left(std::string_view text, std::string_view chars) {
    size_t first = text.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Takes the first word after the marker of the current branch: "* main" gives "main", and "
// remotes/origin/HEAD -> origin/main" gives "remotes/origin/HEAD". A line that begins with a
// parenthesis, such as the one for a detached HEAD, names no branch and is refused.
bool vesk_git_parse_branch_line(std::string_view line, std::string_view &branch) {
    line = trim_left(line, " \t*");
    if (line.empty() || line.front() == '(') return false;
    size_t blank = line.find_first_of(" \t");
    branch = blank == std::string_view::npos ? line : line.substr(0, blank);
    return true;
}

// Splits "  12\tName <x>" into 12, "Name" and "x". The last '<' is searched for, so a name may
// hold one itself. The views point into the line; on false the outputs may be partly set and must
// not be used.
bool vesk_git_parse_shortlog_line(std::string_view line, int64_t &count, std::string_view &name, std::string_view &email) {
    line = trim_left(line, " \t");
    size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos || blank == 0) return false;
    std::string_view digits = line.substr(0, blank);
    count = 0;
    for (char c : digits) {
        // The limit is tested before the multiplication: a count of at most INT64_MAX / 10 - 9
        // still fits after it is multiplied by 10 and a digit is added.
        if (c < '0' || c > '9' || count > INT64_MAX / 10 - 9) return false;
        count = count * 10 + (c - '0');
    }
    std::string_view rest = trim_left(line.substr(blank), " \t");
    size_t open = rest.rfind('<');
    // A name, one blank, then the e-mail in angle brackets to the end of the line.
    if (open == std::string_view::npos || open < 2 || rest.back() != '>' || rest.size() < open + 2) return false;
    name = rest.substr(0, open - 1);
    // For "Name <x>" the size is 8 and `open` is 5: the name is the first 4 characters, without
    // the blank, and the e-mail is the 8 - 5 - 2 = 1 character between the brackets.
    email = rest.substr(open + 1, rest.size() - open - 2);
    return !name.empty() && !email.empty();
}

// The text up to the next NUL at `pos`; false when there is none.
static bool next_field(std::string_view text, size_t &pos, std::string_view &field) {
    // The position moves past the NUL only when one was found. An empty field is a valid result,
    // as for a commit without a body.
    size_t nul = text.find('\0', pos);
    if (nul == std::string_view::npos) return false;
    field = text.substr(pos, nul - pos);
    pos = nul + 1;
    return true;
}

// Reads the five NUL-ended fields in the order of the format that vesk_import_git_commits passes
// to git, so the two must change together. The offset and the commit are written only after the
// whole record passed, so a failed call leaves both as they were.
bool vesk_git_parse_commit_record(std::string_view text, int64_t &offset, Vesk_Import_Git_Commit &commit) {
    size_t pos = (size_t)offset;
    std::string_view email, time, hash, subject, body;
    if (!next_field(text, pos, email) || !next_field(text, pos, time) || !next_field(text, pos, hash) ||
        !next_field(text, pos, subject) || !next_field(text, pos, body))
        return false;
    // At most 18 digits keep the sum below 10^18, well inside an int64_t, so the loop needs no
    // overflow test. A time before 1970 has a minus sign and is refused there.
    if (time.empty() || time.size() > 18 || !vesk_git_hash_is_valid(hash)) return false;
    int64_t seconds = 0;
    for (char c : time) {
        if (c < '0' || c > '9') return false;
        seconds = seconds * 10 + (c - '0');
    }
    // Git ends each record with a line break after the last NUL. Left in place, it would become
    // the first character of the next record's e-mail.
    if (pos < text.size() && text[pos] == '\n') pos++;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    // E-mail and hash are kept in lower case because they serve as keys: the e-mail is looked up
    // in import->emails, the hash among the changelists already made.
    commit.email_lowercase = utf8_to_lower_unique(email, std::allocator<char>());
    commit.commit_time = vesk_time_from_unix(seconds, 0);
    commit.hash = utf8_to_lower_unique(hash, std::allocator<char>());
    commit.subject = subject;
    commit.body = body;
    offset = (int64_t)pos;
    return true;
}

// The line holds the tag's name, a NUL and a hash, as the format in vesk_import_git_tags asks for.
// A missing name or a missing or malformed hash refuses the line and leaves the tag untouched.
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

// Octal digits of a mode; false for anything else.
static bool parse_mode(std::string_view text, uint32_t &mode) {
    // Seven octal digits are 21 bits, so the value cannot overflow. The text is read in base 8,
    // which makes "100644" equal to the C constant 0100644, and "000000" gives 0.
    if (text.empty() || text.size() > 7) return false;
    mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return false;
        mode = mode * 8 + (uint32_t)(c - '0');
    }
    return true;
}

// Each record is "<mode> <type> <hash>\t<path>" ended by a NUL. Entries are appended as they are
// read, so after false the vector may hold the first part of the listing and has to be thrown
// away.
bool vesk_git_parse_ls_tree(std::string_view text, std::vector<Vesk_Git_Tree_Entry> &entries) {
    size_t pos = 0;
    while (pos < text.size()) {
        std::string_view record;
        if (!next_field(text, pos, record)) return false;
        size_t tab = record.find('\t');
        size_t blank = record.find(' ');
        // The first tab ends the columns, so blanks and further tabs in the path do no harm. The
        // first blank has to come before it, and the path must not be empty.
        if (tab == std::string_view::npos || blank == std::string_view::npos || blank > tab || tab + 1 == record.size())
            return false;
        Vesk_Git_Tree_Entry entry;
        if (!parse_mode(record.substr(0, blank), entry.mode)) return false;
        entry.path = record.substr(tab + 1);
        entries.push_back(std::move(entry));
    }
    return true;
}

// Each change is two NUL-ended fields, the columns and then one path. A rename would bring a
// second path and shift all that follows, hence the --no-renames in the commands whose output
// comes here. As with the tree listing, entries read before a failure stay in the vector.
bool vesk_git_parse_diff_raw(std::string_view text, std::vector<Vesk_Git_Tree_Entry> &entries) {
    size_t pos = 0;
    while (pos < text.size()) {
        std::string_view head, path;
        if (!next_field(text, pos, head) || !next_field(text, pos, path) || path.empty()) return false;
        // ":100644 100755 <hash> <hash> M"
        if (head.size() < 2 || head[0] != ':') return false;
        size_t blank = head.find(' ');
        if (blank == std::string_view::npos) return false;
        size_t second = head.find(' ', blank + 1);
        if (second == std::string_view::npos) return false;
        Vesk_Git_Tree_Entry entry;
        // In the example above `blank` is 7 and `second` is 14, so the modes are the 6 characters
        // from 1 and the 6 from 8. A mode of 000000 marks the side on which the file does not
        // exist: the old one of an added file, the new one of a deleted file.
        if (!parse_mode(head.substr(1, blank - 1), entry.old_mode) ||
            !parse_mode(head.substr(blank + 1, second - blank - 1), entry.mode))
            return false;
        // The two object names follow the modes.
        size_t third = head.find(' ', second + 1);
        size_t fourth = third == std::string_view::npos ? third : head.find(' ', third + 1);
        // Equal object names with a mode on both sides mean that the content stayed and only the
        // mode changed, as with an executable mark. An added or deleted file has a 0 on one side
        // and does not count as such.
        if (fourth != std::string_view::npos)
            entry.is_mode_only = entry.old_mode != 0 && entry.mode != 0 &&
                                 head.substr(second + 1, third - second - 1) == head.substr(third + 1, fourth - third - 1);
        entry.path = path;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Compares whole path components, without regard to ASCII case: "a/.Vesk/b" matches, "a/.veskrc"
// does not. The last component is tested too, so a plain file of that name also matches.
bool vesk_git_path_is_vesk_data(std::string_view path) {
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (vesk_string_equals_ascii_nocase(component, ".vesk") || vesk_string_equals_ascii_nocase(component, ".vesk_server"))
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// The hash has to stay the first word of the comment: find_earlier_changelists reads it back from
// there to recognise what an earlier import already committed.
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

// The version's child is ended first, because its pid and pipe are known only to the record that
// is freed next.
void vesk_client_import_git_deinit(Vesk_Client *client) {
    if (!client->import.git) return;
    vesk_git_process_kill(client->import.git->version_process);
    client->import.git.reset();
}

// Starts over with a fresh record once the version's child is gone. With keep_base_data the
// program's path, its version, the branches and the chosen one are carried over together with the
// states of those two reads; users, commits, tags, paths and earlier results are dropped.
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

// Users and tags may be missing when the import is told to leave them out, while the other four
// reads have to be OK. A path found inside the workspace's own data folders blocks the import even
// though the read of the paths itself succeeded.
bool vesk_import_git_is_ready(const Vesk_Import_Git *import) {
    return import->version_state == Vesk_Task_State::OK && import->branches_state == Vesk_Task_State::OK &&
           import->commits_state == Vesk_Task_State::OK && import->paths_state == Vesk_Task_State::OK &&
           import->vesk_data_path.empty() &&
           (import->users_state == Vesk_Task_State::OK || import->do_not_import_users) &&
           (import->tags_state == Vesk_Task_State::OK || import->do_not_import_tags);
}

// Registers a user of the server so that git's authors can be matched to it. The index map takes
// the size of the list before the entry is added, which is the entry's own position. Where a name
// or e-mail is registered already, the maps keep the first owner.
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

// Joins authors by name first and by e-mail second, both without regard to case. A known name gets
// the commits, a new name with a known e-mail adds no user, and only an author unknown in both
// ways becomes a new one. Existing users have to be registered before, or they would be listed
// again as new.
void vesk_import_git_add_author(Vesk_Import_Git *import, int64_t count, std::string_view name, std::string_view email) {
    std::string name_lower = utf8_to_lower_unique(name, std::allocator<char>());
    std::string email_lower = utf8_to_lower_unique(email, std::allocator<char>());
    auto known = import->usernames.find(name_lower);
    if (known != import->usernames.end()) {
        Vesk_Import_User &user = import->users[(size_t)known->second];
        user.num_commits += count;
        // An e-mail belongs to one user. If another one has it already, the count is still added
        // here, but the e-mail stays where it is.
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

// Picks for each new user the first e-mail without "noreply" in it, or the first of all when each
// has it. It runs after the last author was added, since further e-mails may come with later
// lines.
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

// An index outside the list gives an empty view instead of a read past the end. The view points
// into the user and must not outlive it.
std::string_view vesk_import_user_email(const Vesk_Import_User &user) {
    int64_t index = user.selected_email_index;
    return index >= 0 && index < (int64_t)user.emails.size() ? std::string_view(user.emails[(size_t)index]) : std::string_view();
}

Vesk_Command_Error vesk_import_user_refusal(const Vesk_Import_User &user) {
    // In the order the server checks them.
    if (!vesk_user_email_is_acceptable(vesk_import_user_email(user))) return Vesk_Command_Error::USER_INVALID_EMAIL;
    if (!vesk_user_username_is_acceptable(user.username)) return Vesk_Command_Error::USER_INVALID_USERNAME;
    return Vesk_Command_Error::NONE;
}

// NONE here means that the local checks find nothing wrong with the user, so the reason for the
// server's refusal is not known from them and the text refers to the log.
std::string vesk_import_user_refusal_text(Vesk_Command_Error refusal) {
    if (refusal == Vesk_Command_Error::NONE) return "see the log";
    return vesk_print("% [%]", vesk_command_error_text(refusal).what, vesk_command_error_to_string(refusal));
}

// Finds the user a commit is to be made as, or -1 when there is none. `author_index` is the git
// author who owns the e-mail and stays set even when -1 comes back because that author is not
// imported. If user 2 is imported as user 0, a commit of user 2 returns 0 with an author_index of
// 2.
int64_t vesk_import_git_commit_user(const Vesk_Import_Git *import, std::string_view email_lowercase, int64_t &author_index) {
    author_index = -1;
    auto email = import->emails.find(std::string(email_lowercase));
    if (email == import->emails.end()) return -1;
    auto index = import->usernames.find(email->second);
    if (index == import->usernames.end()) return -1;
    author_index = index->second;
    int64_t at = author_index;
    // Follows the chain of "import as" names. A chain without a circle visits each user at most
    // once, so users.size() + 1 steps are enough; a circle runs out of steps and ends in -1. The
    // do_not_import mark counts only at the end of the chain.
    for (size_t step = 0; step <= import->users.size(); step++) {
        const Vesk_Import_User &user = import->users[(size_t)at];
        if (user.import_as_username_lowercase.empty()) return user.do_not_import ? -1 : at;
        auto target = import->usernames.find(user.import_as_username_lowercase);
        if (target == import->usernames.end()) return -1;
        at = target->second;
    }
    return -1;
}

// The branch's committed changelists whose comment begins with a commit hash, as earlier imports
// made them: hash -> changelist (the newest one when a commit was imported twice).
static void find_earlier_changelists(Vesk_Client *client, Vesk_Import_Git *import) {
    import->earlier_cl_ids.clear();
    Vesk_Project *project = vesk_client_get_project(client);
    if (!project || !client->workspace) return;
    uint32_t branch_id = client->workspace->branch_id;
    // Changelist ids begin at 1, so the entry at index i is changelist i + 1. Going upwards and
    // overwriting in the map is what lets the newest changelist of a hash win.
    for (size_t i = 0; i < project->cl_db.cl_entries.size(); i++) {
        const Vesk_Changelist_Entry &entry = project->cl_db.cl_entries[i];
        if (entry.project_commit_id == 0 || entry.branch_id != branch_id) continue;
        Vesk_Changelist *cl = vesk_project_get_cl(project, (uint32_t)(i + 1));
        if (!cl) continue;
        std::string_view comment = cl->committed_revision.comment;
        std::string_view word = comment.substr(0, comment.find_first_of(" \n"));
        // At least 7 digits are asked for, because ordinary first words can be hex as well:
        // "added" and "deface" would both pass the hash test alone.
        if (word.size() < 7 || !vesk_git_hash_is_valid(word)) continue;
        import->earlier_cl_ids[utf8_to_lower_unique(word, std::allocator<char>())] = cl->id;
    }
}

// Whether git's changes between two commits hold nothing an import keeps: links and submodules,
// changes of the mode alone, what the workspace's rules leave out and names a workspace cannot keep.
static bool changes_keep_nothing(Vesk_Workspace *workspace, const std::vector<Vesk_Git_Tree_Entry> &entries) {
    // The mask keeps the file type bits of the mode: 0100644 and 0100755 are regular files, while
    // a link's 0120000 and the 0 of a missing side are not.
    auto is_file = [](uint32_t mode) { return (mode & 0170000) == 0100000; };
    for (const Vesk_Git_Tree_Entry &entry : entries) {
        // One regular side is enough to count, so a deleted file and a link turned into a file are
        // both changes an import keeps, unless their path is left out below.
        if ((!is_file(entry.mode) && !is_file(entry.old_mode)) || entry.is_mode_only) continue;
        Vesk_Import_Left_Out_Reason reason = Vesk_Import_Left_Out_Reason::IGNORED;
        if (vesk_import_git_path_is_left_out(workspace, entry.path, reason) || vesk_git_path_is_vesk_data(entry.path)) continue;
        return false;
    }
    return true;
}

// A commit of an earlier run that made no changelist has the state of the nearest commit before it
// that made one, when git's changes between the two hold nothing an import keeps; that changelist
// is then the commit's too. Asked of the tagged commits and of the one before the start, whose
// state a first commit without changes keeps.
static void find_earlier_states(Vesk_Client *client, Vesk_Import_Git *import) {
    // Commits from here on belong to this run. With a start of 0 there is no earlier commit and
    // nothing to look up.
    int64_t start = std::min(import->commit_from_index, (int64_t)import->commits.size());
    Vesk_Workspace *workspace = client->workspace.get();
    if (start <= 0 || !workspace) return;
    // Each commit asked about may cost a git run, so only the last one before the start and the
    // tagged ones are marked.
    std::vector<bool> wanted((size_t)start, false);
    wanted[(size_t)start - 1] = true;
    for (const Vesk_Import_Git_Tag &tag : import->tags) {
        int64_t index = vesk_import_git_find_commit(import, tag.commit_hash);
        if (index >= 0 && index < start) wanted[(size_t)index] = true;
    }
    int64_t holder = -1;
    uint32_t holder_cl_id = 0;
    for (int64_t i = 0; i < start; i++) {
        const Vesk_Import_Git_Commit &commit = import->commits[(size_t)i];
        // `holder` follows the nearest earlier commit that has a changelist. With changelists for
        // commits 0 and 2 and a mark on 4, the comparison is between 2 and 4.
        if (uint32_t cl_id = vesk_import_git_cl_of_commit(import, commit.hash)) {
            holder = i;
            holder_cl_id = cl_id;
            continue;
        }
        if (!wanted[(size_t)i] || holder < 0) continue;
        const std::string &from = import->commits[(size_t)holder].hash;
        if (!vesk_git_hash_is_valid(from) || !vesk_git_hash_is_valid(commit.hash)) continue;
        // Compares the two trees directly, so changes made and undone between them do not show.
        // The last "--" tells git that both hashes are revisions and not paths.
        std::string_view args[] = {"diff-tree", "-r", "-z", "--raw", "--no-renames", "--no-commit-id", from, commit.hash, "--"};
        std::string output;
        std::vector<Vesk_Git_Tree_Entry> entries;
        // A failed git run or unreadable output leaves the commit without a changelist, and the
        // remaining marked commits are still tried.
        if (!vesk_git_run(import->path, args, workspace->path, true, output) || !vesk_git_parse_diff_raw(output, entries))
            continue;
        // From now on vesk_import_git_cl_of_commit finds the holder's changelist for this commit
        // too, which is how a tag on it can be placed.
        if (changes_keep_nothing(workspace, entries)) import->earlier_cl_ids[commit.hash] = holder_cl_id;
    }
}

// What the commits before the start left out, for a continued import's summary counts the whole
// import: the files of their changes that are links or submodules, that the workspace's rules leave
// out or whose names a workspace cannot keep, and their executable marks. Git is asked for the
// changes of those commits alone, a batch of hashes at a time.
static void note_earlier_left_out(Vesk_Client *client, Vesk_Import_Git *import) {
    using Reason = Vesk_Import_Left_Out_Reason;
    // Bounds the length of the command line: 2048 full hashes of 64 digits, each with its ending
    // NUL, are about 130 KB of arguments.
    constexpr size_t BATCH = 2048;
    Vesk_Workspace *workspace = client->workspace.get();
    size_t start = (size_t)std::clamp<int64_t>(import->commit_from_index, 0, (int64_t)import->commits.size());
    for (size_t first = 0; workspace && first < start; first += BATCH) {
        // --no-walk limits the log to the commits named, without their ancestors, and the empty
        // format leaves nothing but the raw changes that vesk_git_parse_diff_raw reads. The
        // arguments are views into the commits' hashes, so the list of commits must not change
        // during the run.
        std::vector<std::string_view> args = {"log", "--no-walk=unsorted", "--format=", "--raw", "-z", "--no-renames",
                                              "--end-of-options"};
        for (size_t i = first; i < std::min(start, first + BATCH); i++)
            if (vesk_git_hash_is_valid(import->commits[i].hash)) args.push_back(import->commits[i].hash);
        std::string output;
        std::vector<Vesk_Git_Tree_Entry> entries;
        // What earlier batches noted stays in the counts; only the batches from here on are
        // missing from the summary.
        if (!vesk_git_run(import->path, args, workspace->path, true, output) || !vesk_git_parse_diff_raw(output, entries)) {
            vesk_log(Vesk_Log_Level::WARN, "Failed to read what the commits before the start left out: the summary counts "
                                           "what this run leaves out");
            return;
        }
        for (const Vesk_Git_Tree_Entry &entry : entries) {
            // Noted apart from the reasons below, so a file can be listed both as left out and as
            // losing its executable mark.
            if (entry.mode == VESK_GIT_MODE_EXECUTABLE) vesk_import_git_note_executable(import, entry.path);
            // The type is tested before the workspace's rules, so an ignored link is counted as a
            // link. A mode of 0 is a deletion, which leaves nothing out.
            if (entry.mode == VESK_GIT_MODE_LINK)
                vesk_import_git_note_left_out(import, entry.path, Reason::LINK);
            else if (entry.mode == VESK_GIT_MODE_SUBMODULE)
                vesk_import_git_note_left_out(import, entry.path, Reason::SUBMODULE);
            else if (entry.mode == 0 || vesk_git_path_is_vesk_data(entry.path))
                continue;
            else if (Reason reason = Reason::IGNORED; vesk_import_git_path_is_left_out(workspace, entry.path, reason))
                vesk_import_git_note_left_out(import, entry.path, reason);
        }
    }
}

// Call it when vesk_import_git_is_ready holds and a branch is chosen, before the import starts. It
// blocks, because the look at earlier commits may run git several times. The order matters: the
// index lists come first, then the earlier changelists, and the tags are counted last because they
// need both.
void vesk_import_git_prepare_to_import(Vesk_Client *client) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import && vesk_import_git_is_ready(import) && import->selected_branch_index >= 0,
                     "Git import prepared before its data is ready");
    if (!import) return;
    vesk_import_git_prepare(import);
    // The rules as they are now are the ones the import will apply.
    import->num_tip_ignored = 0;
    import->tip_ignored_examples.clear();
    if (Vesk_Workspace *workspace = client->workspace.get()) {
        for (const std::string &path : import->tip_paths) {
            // Counts the files at the branch's tip that the rules ignore. The count covers them
            // all, while the examples stop at VESK_IMPORT_GIT_EXAMPLES.
            if (vesk_workspace_get_ignore_relative_path(workspace, path) == Vesk_Ignore::NOT_IGNORED) continue;
            if ((int64_t)import->tip_ignored_examples.size() < VESK_IMPORT_GIT_EXAMPLES) import->tip_ignored_examples.push_back(path);
            import->num_tip_ignored++;
        }
    }
    // This clears and refills earlier_cl_ids, so it has to run before find_earlier_states, which
    // looks up its holders there and adds to the same map.
    find_earlier_changelists(client, import);
    find_earlier_states(client, import);
    import->left_out = {};
    note_earlier_left_out(client, import);
    const Vesk_User *own = client->connection ? vesk_user_db_get(client->user_db, client->connection->user_id) : nullptr;
    import->importing_username = own ? std::string(vesk_user_get_username_or_email(own)) : std::string("you");
    import->num_tags_placeable = 0;
    // A tag can be placed when its commit is imported in this run or has a changelist already. A
    // commit that is not on the branch gives an index of -1, so the second test alone decides for
    // it.
    for (int64_t index : import->tags_importing.indexes) {
        const Vesk_Import_Git_Tag &tag = import->tags[(size_t)index];
        if (vesk_import_git_find_commit(import, tag.commit_hash) >= import->commit_from_index ||
            vesk_import_git_cl_of_commit(import, tag.commit_hash) != 0)
            import->num_tags_placeable++;
    }
}

// Builds the work lists from the user's choices and resets the progress of all three phases. Users
// who exist, are not wanted or are imported as someone else are not created. `last` is inclusive:
// 10 commits from index 3 give first 3 and last 9, so 7 to import.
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

// Compares the whole hash without regard to case and walks the list, so each call costs up to one
// comparison per commit. An abbreviation of another length is not found.
int64_t vesk_import_git_find_commit(const Vesk_Import_Git *import, std::string_view hash) {
    for (size_t i = 0; i < import->commits.size(); i++)
        if (vesk_string_equals_ascii_nocase(import->commits[i].hash, hash)) return (int64_t)i;
    return -1;
}

// Returns 0 when the commit has no changelist. What this run made comes before what earlier runs
// made, and an exact match comes before an abbreviated one. Both exact lookups expect the hash in
// lower case, as the parsers store it.
uint32_t vesk_import_git_cl_of_commit(const Vesk_Import_Git *import, std::string_view hash) {
    auto made = import->commit_hash_to_cl_id.find(std::string(hash));
    if (made != import->commit_hash_to_cl_id.end()) return made->second;
    auto earlier = import->earlier_cl_ids.find(std::string(hash));
    if (earlier != import->earlier_cl_ids.end()) return earlier->second;
    // git may abbreviate a hash to more digits as a repository grows.
    if (hash.size() < 7) return 0;
    // Either side may be the longer one: an earlier "abc1234" matches today's "abc12345" and the
    // other way round. This walks the whole map, but only after the exact lookups failed.
    for (const auto &[word, cl_id] : import->earlier_cl_ids)
        if (word.starts_with(hash) || hash.starts_with(word)) return cl_id;
    return 0;
}

// A path counts once, with the first reason given for it, however many commits touch it. So the
// counts of the reasons add up to the number of paths, and each count equals the length of its
// list of names.
void vesk_import_git_note_left_out(Vesk_Import_Git *import, std::string_view path, Vesk_Import_Left_Out_Reason reason) {
    Vesk_Import_Git_Left_Out &left_out = import->left_out;
    if (!left_out.paths.emplace(std::string(path), reason).second) return;
    size_t r = (size_t)reason;
    left_out.counts[r]++;
    left_out.names[r].emplace_back(path);
}

// The workspace's rules are asked before the name is checked, so an ignored file with an invalid
// name counts as ignored. `reason` is written only when the result is true.
bool vesk_import_git_path_is_left_out(Vesk_Workspace *workspace, std::string_view path, Vesk_Import_Left_Out_Reason &reason) {
    if (vesk_workspace_get_ignore_relative_path(workspace, path) != Vesk_Ignore::NOT_IGNORED)
        reason = Vesk_Import_Left_Out_Reason::IGNORED;
    else if (!vesk_asset_path_is_valid(path))
        reason = Vesk_Import_Left_Out_Reason::NAME;
    else
        return false;
    return true;
}

// The set keeps a path from being listed twice, and the vector keeps the order in which the paths
// were met for the summary.
void vesk_import_git_note_executable(Vesk_Import_Git *import, std::string_view path) {
    Vesk_Import_Git_Left_Out &left_out = import->left_out;
    if (left_out.executable_paths.emplace(path).second) left_out.executable_names.emplace_back(path);
}

// Adds the current run to the time of earlier, stopped ones. All phases are measured from the
// start time in users_importing, so it has to be set even when no users are created. With 40 s
// saved, a start at 100 and a clock at 130 the result is 70; once finished, time_finished replaces
// the clock and the value stands still.
double vesk_import_git_elapsed(const Vesk_Import_Git *import, double now) {
    bool is_running = import->state == Vesk_Import_Git_State::IMPORTING_USERS ||
                      import->state == Vesk_Import_Git_State::IMPORTING_COMMITS ||
                      import->state == Vesk_Import_Git_State::IMPORTING_TAGS;
    if (import->state == Vesk_Import_Git_State::OK) now = import->time_finished;
    double run = is_running || import->state == Vesk_Import_Git_State::OK ? now - import->users_importing.time_started : 0;
    return import->time_accumulated_from_stops + run;
}

// Names a, b and c with a count of 5 and room for 2 give "a, b and 3 more". The count may be
// larger than the list, and a negative limit is taken as 0.
std::string vesk_import_git_names_text(const std::vector<std::string> &names, int64_t count, int64_t max_names) {
    std::string text;
    int64_t named = std::min((int64_t)names.size(), std::max<int64_t>(max_names, 0));
    for (int64_t i = 0; i < named; i++) {
        if (i > 0) text += ", ";
        text += names[(size_t)i];
    }
    if (count > named) text += vesk_print(" and % more", count - named);
    return text;
}

// "Users: 2 of 3 created, 1 refused by the server"
static std::string phase_summary(std::string_view what, std::string_view verb, std::string_view done,
                                 const Vesk_Import_Git_Indexes_Importing &phase) {
    // No work at all gets a line of its own, such as "Users: none to create", instead of "0 of 0".
    if (phase.indexes.empty()) return vesk_print("%: none to %", what, verb);
    std::string line = vesk_print("%: % of % %", what, phase.num_done, (int64_t)phase.indexes.size(), done);
    if (phase.num_skipped > 0) line += vesk_print(", % without a changelist of their commit", phase.num_skipped);
    if (phase.num_failed > 0) line += vesk_print(", % refused by the server", phase.num_failed);
    return line;
}

// "  tr1cks <tr1cks>, refused (the e-mail is not valid [USER_INVALID_EMAIL]): 1 changelist committed
// as alice"
static std::string refused_author_line(const Vesk_Import_User &user) {
    std::string line = vesk_print("  % <%>, refused (%): ", user.username, vesk_import_user_email(user),
                                  vesk_import_user_refusal_text(vesk_import_user_refusal(user)));
    // Commits of a refused author are made under other names; changelists_by_user says under which
    // and how many.
    if (user.changelists_by_user.empty()) return line + "no changelist committed";
    bool first = true;
    for (const auto &[username, count] : user.changelists_by_user) {
        if (!first) line += ", ";
        line += vesk_print("% committed as %", vesk_count_print(count, "changelist", "changelists"), username);
        first = false;
    }
    return line;
}

std::vector<std::string> vesk_import_git_summary(const Vesk_Import_Git *import, int64_t max_names) {
    std::vector<std::string> lines;
    const Vesk_Import_Git_Commits_Importing &c = import->commits_importing;
    // `current` is the next commit to do, so first 3, current 7 and last 9 read "4 of 7 imported".
    // The same line therefore serves a run that was stopped halfway.
    int64_t imported = c.current - c.first;
    std::string commits = vesk_print("Commits: % of % imported; % made a changelist", imported, c.last - c.first + 1,
                                     c.num_with_changelist);
    // The two kinds of commit without a changelist are added up and then told apart in brackets,
    // for example "3 made none (2 changed nothing an import keeps, 1 changed only files that are
    // left out)".
    int64_t without = c.num_without_change + c.num_only_left_out;
    if (without > 0) {
        commits += vesk_print(", % made none (", without);
        if (c.num_without_change > 0) commits += vesk_print("% changed nothing an import keeps", c.num_without_change);
        if (c.num_without_change > 0 && c.num_only_left_out > 0) commits += ", ";
        if (c.num_only_left_out > 0) commits += vesk_print("% changed only files that are left out", c.num_only_left_out);
        commits += ")";
    }
    lines.push_back(commits);

    lines.push_back(phase_summary("Users", "create", "created", import->users_importing));
    for (int64_t index : import->users_importing.indexes)
        if (import->users[(size_t)index].is_refused) lines.push_back(refused_author_line(import->users[(size_t)index]));
    lines.push_back(phase_summary("Tags", "add", "added", import->tags_importing));

    const Vesk_Import_Git_Left_Out &left_out = import->left_out;
    struct Reason_Text {
        const char *one, *many;
    };
    // Indexed by the value of Vesk_Import_Left_Out_Reason, so the order must follow the enum. The
    // assertion below notices a missing entry but not two that are swapped.
    static const Reason_Text REASONS[] = {
        {"ignored by the workspace's rules", "ignored by the workspace's rules"},
        {"name that cannot be kept in a workspace", "names that cannot be kept in a workspace"},
        {"symbolic link", "symbolic links"},
        {"submodule", "submodules"},
        {"name that differs from another's only in letter case", "names that differ from another's only in letter case"},
        {"file that could not be read", "files that could not be read"}};
    static_assert(std::size(REASONS) == (size_t)Vesk_Import_Left_Out_Reason::COUNT);
    if (left_out.paths.empty()) {
        lines.push_back("Left out: none of the files git tracks");
    } else {
        int64_t count = (int64_t)left_out.paths.size();
        lines.push_back(vesk_print("Left out: % git tracks", vesk_count_print(count, "file", "files")));
        for (size_t r = 0; r < (size_t)Vesk_Import_Left_Out_Reason::COUNT; r++) {
            if (left_out.counts[r] == 0) continue;
            lines.push_back(vesk_print("  %: %", vesk_count_print(left_out.counts[r], REASONS[r].one, REASONS[r].many),
                                       vesk_import_git_names_text(left_out.names[r], left_out.counts[r], max_names)));
        }
    }
    int64_t num_executable = (int64_t)left_out.executable_paths.size();
    if (num_executable > 0)
        lines.push_back(vesk_print("Not kept: the executable mark of % (%)", vesk_count_print(num_executable, "file", "files"),
                                   vesk_import_git_names_text(left_out.executable_names, num_executable, max_names)));
    return lines;
}

// =================================================================================================
// Readers
// =================================================================================================

static std::string_view workspace_folder(Vesk_Client *client) {
    // Without a workspace the view is empty, and vesk_git_process_start then runs git in the
    // current folder.
    return client->workspace ? std::string_view(client->workspace->path) : std::string_view();
}

// Meant to be called again and again until it returns true, which says that the read has ended,
// well or not; version_state tells which. Git is started by the first call and later ones look at
// it without waiting, so a program that hangs does not stop the client.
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
        // The child still runs. Within the limit the caller is asked to come back; after it the
        // child is killed, since the path is the user's choice and may name a program that does
        // not end.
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
    // The 12 is the length of "git version " with its last blank. An output that begins otherwise
    // is kept as it is.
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
    // A task that has ended is not run again, so `finish` is called once even if the caller keeps
    // calling. All progress lives in the task; the callables are made anew for each call and must
    // keep nothing themselves.
    if (task.state == Vesk_Task_State::OK || task.state == Vesk_Task_State::FAILED) return true;
    for (;;) {
        if (task.state == Vesk_Task_State::NONE) {
            state = Vesk_Task_State::RUNNING;
            task.time_started = vesk_app_clock_now();
            task.offset = 0;
            // The git run inside `run` is waited for in full and is not cut into slices; only the
            // parsing that follows is.
            task.state = run(task) ? Vesk_Task_State::RUNNING : Vesk_Task_State::FAILED;
        } else if (task.state == Vesk_Task_State::RUNNING) {
            if (task.offset >= (int64_t)task.git_output.size()) {
                task.state = Vesk_Task_State::OK;
            } else {
                // Each call has to move the offset forward or set the task to FAILED. Otherwise
                // the same unit would be read again without end.
                parse(task);
            }
        }
        if (task.state == Vesk_Task_State::OK || task.state == Vesk_Task_State::FAILED) {
            task.time_finished = vesk_app_clock_now();
            // Comes before the state is copied to the import, because `finish` may still turn OK
            // into FAILED, as the read of the branches does when it found none.
            finish(task);
            state = task.state;
            return true;
        }
        // Asked after a step and not before it, so each call gets at least one step done even in a
        // tick that has no time left.
        if (!vesk_has_time_left_in_tick()) return false;
    }
}

static std::string_view selected_branch(const Vesk_Import_Git *import) {
    // An index that is unset or out of range gives an empty name, which the readers treat as a
    // failure before git is run.
    if (import->selected_branch_index < 0 || import->selected_branch_index >= (int64_t)import->branches.size()) return {};
    return import->branches[(size_t)import->selected_branch_index];
}

// Runs git for a read of the selected branch; a branch name that git would take as an option is
// refused.
static bool run_git_read(Vesk_Client *client, std::span<const std::string_view> args, Vesk_Import_Git_Task &task) {
    // Waits for git and replaces the task's output with what it printed. The readers that pass a
    // branch test its name for being empty or beginning with '-' before they come here.
    return vesk_git_run(client->import.git->path, args, workspace_folder(client), true, task.git_output);
}

// The list takes in remote-tracking branches as well as local ones. Lines that name no branch are
// passed over without a message, and the names are appended to import->branches in git's order.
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
            // Git succeeds with no output in a repository without commits. No later read could
            // work without a branch, so this becomes a failure.
            if (import->branches.empty()) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to find any git branches.");
                t.state = Vesk_Task_State::FAILED;
                return;
            }
            vesk_log(Vesk_Log_Level::INFO, "Found % (%)",
                     vesk_count_print((int64_t)import->branches.size(), "git branch", "git branches"),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

// Gathers the authors of the chosen branch into import->users, next to the users the server
// already has. A line that cannot be parsed is passed over, and its commits then count for nobody.
bool vesk_import_git_users(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git users read without import data");
    if (!import) return true;
    return sliced_read(
        task, import->users_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view branch = selected_branch(import);
            // Asks for one line per author with the count, the most active first and the e-mail
            // included, so the spelling of a name comes from its line with the most commits.
            std::string_view args[] = {"shortlog", "-sne", "--end-of-options", branch};
            if (branch.empty() || branch.front() == '-' || !run_git_read(client, args, t)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to get users from git repository.");
                return false;
            }
            // Registered before the first author is parsed, so that vesk_import_git_add_author can
            // match authors to them.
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
            // The commits of the new users serve as a first guess for the size of the commit list
            // that vesk_import_git_commits fills. Those of existing users are not in it, so the
            // list may still grow.
            int64_t num_new = 0, num_commits = 0;
            for (const Vesk_Import_User &user : import->users) {
                if (user.already_exists) continue;
                num_new++;
                num_commits += user.num_commits;
            }
            import->commits.reserve((size_t)num_commits);
            vesk_log(Vesk_Log_Level::INFO, "Found % to add (%)", vesk_count_print(num_new, "new user", "new users"),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

// Fills import->commits with the oldest first. The index in this list is what commit_from_index,
// the work list and the search for earlier states count in, so the order must stay.
bool vesk_import_git_commits(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git commits read without import data");
    if (!import) return true;
    std::string_view branch = selected_branch(import);
    assert_and_break(!branch.empty(), "Git commits read without a chosen branch");
    return sliced_read(
        task, import->commits_state,
        [&](Vesk_Import_Git_Task &t) {
            // Each field ends with a NUL, as vesk_git_parse_commit_record expects, so subjects and
            // bodies may hold line breaks. The hash is git's abbreviation, and tags are asked for
            // in the same short form so that the two compare equal.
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
            // The offset moves only when the record was parsed, so a failure has to end the task
            // below instead of trying the next unit.
            if (vesk_git_parse_commit_record(t.git_output, t.offset, commit)) {
                import->commits.push_back(std::move(commit));
                return;
            }
            // Git never prints such a record: nothing of it can be trusted.
            vesk_log(Vesk_Log_Level::ERROR, "Failed to parse git commit record at byte % of the log of branch %.",
                     t.offset, branch);
            import->commits.clear();
            // The loop of sliced_read sees this in the same pass and ends the read. With the list
            // cleared as well, no half-read history can be imported.
            t.state = Vesk_Task_State::FAILED;
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            vesk_log(Vesk_Log_Level::INFO, "Retrieved % (%)",
                     vesk_count_print((int64_t)import->commits.size(), "git commit", "git commits"),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

// Reads the tags whose commits can be reached from the chosen branch; others could not be placed
// on it.
bool vesk_import_git_tags(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git tags read without import data");
    if (!import) return true;
    return sliced_read(
        task, import->tags_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view branch = selected_branch(import);
            std::string merged = vesk_print("--merged=%", branch);
            // An annotated tag is an object of its own, so the format asks for the hash of what it
            // points to, and for a lightweight tag it takes the hash itself. Either way the second
            // field can be compared with the commits' hashes.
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
            // Unlike a broken commit record, a broken line costs only its own tag: the offset is
            // already past it and the read goes on.
            if (vesk_git_parse_tag_line(line, tag)) {
                import->tags.push_back(std::move(tag));
            } else {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to parse git tag from line '%', discarding it", line);
            }
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            vesk_log(Vesk_Log_Level::INFO, "Retrieved % (%)", vesk_count_print((int64_t)import->tags.size(), "git tag", "git tags"),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}

// Makes two reads: the paths touched in the branch's whole history, to find one inside the
// workspace's own data folders, and the files at its tip, which prepare later checks against the
// ignore rules. Both git runs happen in the first step.
bool vesk_import_git_paths(Vesk_Client *client, Vesk_Import_Git_Task &task) {
    Vesk_Import_Git *import = client->import.git.get();
    assert_and_break(import != nullptr, "Git paths read without import data");
    if (!import) return true;
    return sliced_read(
        task, import->paths_state,
        [&](Vesk_Import_Git_Task &t) {
            std::string_view branch = selected_branch(import);
            std::string tree;
            // The whole history is searched and not just the tip, because each commit is imported:
            // a path that was deleted later still turns up. The NUL between the paths lets them
            // hold line breaks.
            std::string_view log_args[] = {"log", "--format=", "--name-only", "-z", "--no-renames", "--end-of-options", branch};
            std::string_view tree_args[] = {"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", branch};
            std::vector<Vesk_Git_Tree_Entry> entries;
            if (branch.empty() || branch.front() == '-' || !run_git_read(client, log_args, t) ||
                !vesk_git_run(import->path, tree_args, workspace_folder(client), true, tree) ||
                !vesk_git_parse_ls_tree(tree, entries)) {
                vesk_log(Vesk_Log_Level::ERROR, "Failed to get the paths of branch %.", branch);
                return false;
            }
            import->vesk_data_path.clear();
            import->tip_paths.clear();
            // The entries' paths are moved out, since this read has no further use for the entries
            // or their modes.
            for (Vesk_Git_Tree_Entry &entry : entries) import->tip_paths.push_back(std::move(entry.path));
            return true;
        },
        [&](Vesk_Import_Git_Task &t) {
            // One path of one commit per unit; a path may come many times.
            size_t start = (size_t)t.offset;
            // Without a last NUL the rest of the output is the path and the offset goes to the
            // end, which finishes the task.
            size_t nul = t.git_output.find('\0', start);
            size_t end = nul == std::string::npos ? t.git_output.size() : nul;
            std::string_view path = std::string_view(t.git_output).substr(start, end - start);
            t.offset = (int64_t)(nul == std::string::npos ? end : end + 1);
            // Git may put a line break between the commits' lists. Left in front, it would make
            // the first component "\n.vesk" and the test below would miss it. The first match is
            // kept and further ones are not looked for.
            if (!path.empty() && path.front() == '\n') path.remove_prefix(1);
            if (import->vesk_data_path.empty() && vesk_git_path_is_vesk_data(path)) import->vesk_data_path = path;
        },
        [&](Vesk_Import_Git_Task &t) {
            if (t.state != Vesk_Task_State::OK) return;
            // The read itself stays OK and the path tells why the import cannot go on:
            // vesk_import_git_is_ready returns false while vesk_data_path is set.
            if (!import->vesk_data_path.empty()) {
                vesk_log(Vesk_Log_Level::ERROR,
                         "The history of branch % tracks %, inside a folder of the workspace's own data: it cannot be "
                         "imported",
                         selected_branch(import), import->vesk_data_path);
                return;
            }
            vesk_log(Vesk_Log_Level::INFO, "Retrieved the paths of % (%)",
                     vesk_count_print((int64_t)import->tip_paths.size(), "git file", "git files"),
                     vesk_time_tprint(t.time_finished - t.time_started));
        });
}
