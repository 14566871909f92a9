// Logging through the real loggers: line splitting, escaping of logged values, verbosity, the
// console filter, the memory rings at their fixed sizes with their filtered view, and log files
// (line form, moving the previous log aside, the list of open files).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "base/Vesk_Log.h"

namespace {

using vesk_test::read_file;
using vesk_test::Scratch_Folder;

// A newline ends a line here, so a final one adds no empty string: "a\n" gives {"a"}, "a\n\nb"
// gives {"a", "", "b"} and empty text gives no lines at all. Line counts taken from a log file
// therefore equal the number of logged lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The directory iterator returns names in an unspecified order, so they are sorted to let tests
// compare them by position.
std::vector<std::string> folder_names(const std::string &path) {
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sends standard output to a file while alive.
struct Stdout_Capture {
    // Holds the duplicate of the real standard output. It goes back to -1 once that is restored,
    // so when the destructor calls finish() a second time it doesn't touch the descriptors again.
    int saved = -1;
    std::string path;
    Stdout_Capture() {
        char tmpl[] = "/tmp/vesk_stdout_XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        // Text still waiting in the stdio buffer belongs to the real output. Without this flush
        // before the descriptor is switched, it would end up in the capture file.
        std::fflush(stdout);
        saved = dup(1);
        dup2(fd, 1);
        close(fd);
    }
    // Flushes before switching back, since text still buffered would otherwise go to the real
    // output and be missing from the result. The file is removed at the end, so a test that wants
    // to look at `path` during the capture must do so before this call.
    std::string finish() {
        if (saved >= 0) {
            std::fflush(stdout);
            dup2(saved, 1);
            close(saved);
            saved = -1;
        }
        std::string text = read_file(path);
        unlink(path.c_str());
        return text;
    }
    ~Stdout_Capture() { finish(); }
};

// Makes a logger record current (verbose) while alive.
template <int64_t N>
struct Installed {
    // Both members are initialised before the constructor body runs, so they hold the state from
    // before the installation. The logger data is only pointed to: it must outlive this object,
    // which is why the tests close the inner scope before they deinitialise the logger.
    Vesk_Current_Logger previous = vesk_log_get_current_logger();
    bool was_verbose = vesk_log_get_verbosity();
    explicit Installed(Vesk_Logger_Data<N> *data) {
        vesk_log_set_verbosity(true);
        vesk_log_set_current_logger(vesk_log_make_current_logger(data));
    }
    ~Installed() {
        vesk_log_set_current_logger(previous);
        vesk_log_set_verbosity(was_verbose);
    }
};

// Counts how often it is formatted.
struct Counted {
    // Points to a counter owned by the test, because the value is logged through a const reference
    // and could not count in itself.
    int *count;
};
// The formatter picks this overload for a Counted argument. The counter rises only when the text
// is really built, which shows whether a dropped line cost any formatting.
void vesk_print_arg(std::string &sb, const Counted &c) {
    (*c.count)++;
    sb.append("counted");
}

// Index 0 of a ring is its oldest entry wherever the ring has wrapped to, so the messages come out
// in the order they were logged.
template <int64_t N>
std::vector<std::string> ring_messages(Vesk_Logger_Data<N> &data) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < data.memory_buffer->count; i++) out.push_back(circular_buffer_get(*data.memory_buffer, i)->msg);
    return out;
}

// The shown lines as messages, oldest first.
template <int64_t N>
std::vector<std::string> filtered_messages(Vesk_Logger_Data<N> &data) {
    std::vector<std::string> out;
    // The shown lines are a ring of their own with their own count. They can hold lines that the
    // entry ring has already dropped, so the two must be read separately.
    for (int64_t i = 0; i < data.shown_lines->count; i++) out.push_back(circular_buffer_get(*data.shown_lines, i)->msg);
    return out;
}

// The newest `n` of `lines` ("m<i>" at levels[i % 5]) that pass `filter`, oldest first.
std::vector<std::string> newest_passing(int count, const Vesk_Log_Level *levels, Vesk_Log_Level filter, size_t n) {
    // Recomputes the expected view from scratch, without a ring. With 100 lines and levels that
    // pass at i % 5 equal to 0 and 3, 40 lines pass; keeping 32 drops m0 to m18 and leaves m20 as
    // the oldest.
    std::vector<std::string> out;
    for (int j = 0; j < count; j++)
        if (levels[j % 5] >= filter) out.push_back(vesk_print("m%", j));
    // The size check matters: with fewer than n lines, end() - n would point before the beginning.
    if (out.size() > n) out.erase(out.begin(), out.end() - (std::ptrdiff_t)n);
    return out;
}

// Groups 1 to 7 are the time fields in the order utc_ms() reads them, group 8 is the level tag and
// group 9 the message. INFO and WARN are padded inside the brackets, so the messages start in the
// same column at each level.
const std::regex LINE_FORM(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z (\[DEBUG\]|\[INFO \]|\[WARN \]|\[ERROR\]) (.*))");

// Milliseconds since the Unix epoch of the ISO text's fields (UTC).
int64_t utc_ms(const std::smatch &m) {
    struct tm t = {};
    // A struct tm counts years from 1900 and, on the next line, months from 0, so 2026-03 becomes
    // 126 and 2.
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC whatever TZ says, where mktime would apply the zone set by
    // Far_Time_Zone. A log line stamped with local time therefore shows up as a difference of
    // hours.
    return (int64_t)timegm(&t) * 1000 + std::stoi(m[7]);
}

// Cuts the nanoseconds down to whole milliseconds, the same precision as the logged times, so both
// can be compared directly.
int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A time zone far from UTC, so that local time in place of UTC shows.
struct Far_Time_Zone {
    std::string previous;
    // Tells a TZ that was unset from one that was set to an empty text, so the destructor can
    // restore either state exactly.
    bool had = false;
    Far_Time_Zone() {
        if (const char *tz = getenv("TZ")) {
            had = true;
            previous = tz;
        }
        // The sign in a POSIX zone text is reversed: -5:30 lies east of Greenwich, so local time
        // is UTC plus 5:30. The half hour makes the minutes wrong as well as the hours if local
        // time is used.
        setenv("TZ", "VST-5:30", 1);
        tzset();
    }
    ~Far_Time_Zone() {
        if (had) setenv("TZ", previous.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

}  // namespace

// ---- The log call -------------------------------------------------------------------------------

TEST(Log_Call, SplitsTheTextIntoLines) {
    // One newline at the end closes the last line and starts no new one, while each further
    // newline gives an empty line: "a\n\n" is "a" and "". Empty text still logs one empty line. A
    // carriage return is kept, since only "\n" splits.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"one line", {"one line"}},
        {"first\nsecond", {"first", "second"}},
        {"ends in a newline\n", {"ends in a newline"}},
        {"", {""}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"cr\r\nkept", {"cr\r", "kept"}},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case keeps the lines of the previous case out of the
        // comparison.
        vesk_test::Log_Capture log;
        vesk_log(Vesk_Log_Level::INFO, c.text);
        EXPECT_EQ(log.texts(), c.lines) << c.text;
        for (const vesk_test::Log_Line &l : log.lines) EXPECT_EQ(l.level, Vesk_Log_Level::INFO);
    }
}

TEST(Log_Call, ValuesCannotSplitLinesOrCarryControlBytes) {
    vesk_test::Log_Capture log;
    std::string hostile = "evil\nINFO forged\r\x1b[31m\t\x7f\x01";
    // The zero byte is appended separately because a string built from a literal stops at the
    // first zero.
    hostile.push_back('\0');
    // The newline in the format starts a second line, but those inside the values are written out
    // as a backslash and an n. The two bytes of the UTF-8 letter pass unchanged, because only
    // control bytes are escaped.
    vesk_log(Vesk_Log_Level::WARN, "name %: %\nsecond %", hostile, "caf\xC3\xA9", std::string_view("\n"));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, "name evil\\nINFO forged\\r\\x1B[31m\\t\\x7F\\x01\\x00: caf\xC3\xA9");
    EXPECT_EQ(log.lines[1].text, "second \\n");

    // The serializer's reports escape their values the same way.
    log.clear();
    log_error("Couldn't find property '%' in '%'", "bad\nname", "Doc");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Couldn't find property 'bad\\nname' in 'Doc'");
    // These reports carry the DEBUG level, yet they are delivered with verbosity off too, as
    // DebugLinesWaitForVerbosity checks.
    EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::DEBUG);
}

// A report of several lines the program composed is logged as real lines; each line's other
// control bytes are still escaped.
TEST(Log_Call, ABlockOfLinesStartsLinesAndEscapesTheRest) {
    vesk_test::Log_Capture log;
    // Holds both kinds of bytes: newlines that must split, and an escape and a carriage return
    // that must be written out. The newline at the end adds no empty line, so the block gives
    // three lines after the heading.
    std::string block = "  uid: 77\n  Port: 9\x1b[2J\r\n  Log Level: INFO\n";
    vesk_log(Vesk_Log_Level::INFO, "Server config:\n%", Vesk_Log_Lines{block});
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Server config:", "  uid: 77", "  Port: 9\\x1B[2J\\r",
                                                     "  Log Level: INFO"}));
    // As a plain argument the same text stays on one line.
    log.clear();
    vesk_log(Vesk_Log_Level::INFO, "%", std::string_view("a\nb"));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"a\\nb"});
}

TEST(Log_Call, DebugLinesWaitForVerbosity) {
    int formatted = 0;
    {
        // With verbosity off, a DEBUG line is dropped in the log call itself. The counter then
        // stays at 0, while the INFO line below raises it to 1.
        vesk_test::Log_Capture log(false);
        vesk_log(Vesk_Log_Level::DEBUG, "quiet %", Counted{&formatted});
        EXPECT_EQ(formatted, 0);  // dropped before formatting
        vesk_log(Vesk_Log_Level::INFO, "loud %", Counted{&formatted});
        EXPECT_EQ(formatted, 1);
        log_error("reader report");  // the serializer's reports are not subject to it
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"loud counted", "reader report"}));
    }
    {
        vesk_test::Log_Capture log(true);
        // The same kind of call goes through once verbosity is on, so the earlier drop came from
        // the verbosity setting and not from the level alone.
        vesk_log(Vesk_Log_Level::DEBUG, "now %", Counted{&formatted});
        EXPECT_EQ(log.texts(), std::vector<std::string>{"now counted"});
    }
}

TEST(Log_Call, CliLoggerPrintsEveryLevel) {
    Stdout_Capture out;
    Vesk_Current_Logger previous = vesk_log_get_current_logger();
    bool was_verbose = vesk_log_get_verbosity();
    vesk_log_set_verbosity(true);
    // The command line logger needs no logger data, hence the null pointer. It is installed by
    // hand because Installed works only with a Vesk_Logger_Data.
    vesk_log_set_current_logger({cli_logger, nullptr});
    vesk_log(Vesk_Log_Level::DEBUG, "d");
    vesk_log(Vesk_Log_Level::ERROR, "e1\ne2");
    vesk_log_set_current_logger(previous);
    vesk_log_set_verbosity(was_verbose);
    // finish() runs before the comparison, so standard output is already restored and a failure
    // message reaches the real console instead of the capture file.
    EXPECT_EQ(out.finish(), "d\ne1\ne2\n");
}

// A console line reaches a watching pipe or file at once, not when the stream's buffer fills.
TEST(Log_Call, ConsoleLinesAreWrittenOutAtOnce) {
    Stdout_Capture out;
    // The ring size can be 0 here because the rings are created only for MEMORY output, and this
    // logger writes to the console.
    Vesk_Logger_Data<0> server;
    vesk_log_init(&server, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
    {
        Installed<0> installed(&server);
        vesk_log(Vesk_Log_Level::INFO, "Listening on port '%'", 9000);
        // Read while the capture is still active and with no flush in the test. Output to a file
        // is normally held until the buffer fills, so the text is here only if the logger itself
        // flushes it.
        EXPECT_EQ(read_file(out.path), "Listening on port '9000'\n");
    }
    {
        Vesk_Current_Logger previous = vesk_log_get_current_logger();
        vesk_log_set_current_logger({cli_logger, nullptr});
        vesk_log(Vesk_Log_Level::INFO, "cli line");
        vesk_log_set_current_logger(previous);
        // Both loggers write to the same capture file, so the second line follows the first.
        EXPECT_EQ(read_file(out.path), "Listening on port '9000'\ncli line\n");
    }
    out.finish();
}

// ---- Console and file ---------------------------------------------------------------------------

TEST(Log_File, IsoTimeText) {
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 4;
    t.tm_sec = 9;
    // 23999999 nanoseconds are 23.999999 milliseconds and must print as .023: the fraction is cut,
    // not rounded up to .024.
    timespec ts = {timegm(&t), 23999999};
    Far_Time_Zone tz;
    // In the zone set above, local time would be 12:34, so the expected 07:04 proves that the text
    // is UTC.
    EXPECT_EQ(vesk_log_iso_time_tprint(ts), "2026-03-05T07:04:09.023Z");
    t = {};
    t.tm_year = 1999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    // The last millisecond of a year. Local time would already be in 2000, so a wrong zone would
    // change every date field, not just the hour.
    ts = {timegm(&t), 999000000};
    EXPECT_EQ(vesk_log_iso_time_tprint(ts), "1999-12-31T23:59:59.999Z");
}

TEST(Log_File, ConsoleFiltersWhileTheFileTakesEveryLine) {
    Scratch_Folder s;
    Far_Time_Zone tz;
    Vesk_Logger_Data<0> server;
    vesk_log_init(&server, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
    ASSERT_TRUE(vesk_log_open_file(&server, s.path));
    int64_t before = now_ms();
    Stdout_Capture out;
    {
        Installed<0> installed(&server);
        // One call with two lines gives two file lines, each with its own time and level tag, so
        // every line of the file can be parsed without the one before it.
        vesk_log(Vesk_Log_Level::WARN, "first %\nsecond", 1);
        vesk_log(Vesk_Log_Level::DEBUG, "hidden from the console");
        vesk_log(Vesk_Log_Level::INFO, "info");
        vesk_log(Vesk_Log_Level::ERROR, "error %", "x\ty");
    }
    std::string console = out.finish();
    int64_t after = now_ms();
    vesk_log_deinit(&server, false);

    // The console gets the bare messages without time or tag. The DEBUG line is missing because
    // the filter is INFO, though Installed turned verbosity on and so let it reach the logger.
    EXPECT_EQ(console, "first 1\nsecond\ninfo\nerror x\\ty\n");
    std::vector<std::string> lines = split_lines(read_file(s / "logs/log.txt"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"[WARN ]", "first 1"}, {"[WARN ]", "second"}, {"[DEBUG]", "hidden from the console"},
        {"[INFO ]", "info"},    {"[ERROR]", "error x\\ty"},
    };
    // This must stop the test on failure, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, LINE_FORM)) << lines[i];
        EXPECT_EQ(m[8], expected[i].first);
        EXPECT_EQ(m[9], expected[i].second);
        int64_t t = utc_ms(m);
        // The range is widened by a millisecond on each side, to allow for cutting the times to
        // whole milliseconds.
        EXPECT_GE(t, before - 1) << lines[i];
        EXPECT_LE(t, after + 1) << lines[i];
    }
}

// Each line is in the file when the log call returns, while the file is still open: a running
// process's log can be followed, and a killed one loses no line already logged.
TEST(Log_File, EachLineIsInTheFileWhenTheCallReturns) {
    Scratch_Folder s;
    Vesk_Logger_Data<0> server;
    // The ERROR filter keeps these INFO lines off the console, so no capture is needed, while the
    // file still takes them.
    vesk_log_init(&server, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::ERROR);
    ASSERT_TRUE(vesk_log_open_file(&server, s.path));
    {
        Installed<0> installed(&server);
        std::string long_value(10000, 'v');  // longer than a stream's buffer
        const std::vector<std::string> messages = {"Listening on port '9000'", "a " + long_value, "last"};
        for (size_t i = 0; i < messages.size(); i++) {
            // The message is passed as a value and not as the format. It holds no control bytes,
            // so it must appear in the file unchanged.
            vesk_log(Vesk_Log_Level::INFO, "%", messages[i]);
            std::vector<std::string> lines = split_lines(read_file(s / "logs/log.txt"));
            ASSERT_EQ(lines.size(), i + 1);
            // Only the end of the line is compared, since the time in front differs from run to
            // run.
            EXPECT_TRUE(lines[i].ends_with(" [INFO ] " + messages[i])) << lines[i].substr(0, 80);
        }
    }
    vesk_log_deinit(&server, false);
}

TEST(Log_File, SecondOpenMovesThePreviousLogAside) {
    Scratch_Folder s;
    Far_Time_Zone tz;
    // First run: logs/ is created with an empty log.txt and nothing else.
    Vesk_Logger_Data<2048> first;
    vesk_log_init(&first, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
    // Neither ws nor .vesk exists yet, so opening the log must create the missing parent folders
    // too.
    ASSERT_TRUE(vesk_log_open_file(&first, s / "ws/.vesk/"));
    const std::string logs = s / "ws/.vesk/logs/";
    EXPECT_EQ(folder_names(logs), std::vector<std::string>{"log.txt"});
    EXPECT_EQ(read_file(logs + "log.txt"), "");
    {
        Stdout_Capture out;
        Installed<2048> installed(&first);
        vesk_log(Vesk_Log_Level::INFO, "from the first run");
    }
    vesk_log_deinit(&first, false);
    std::string first_content = read_file(logs + "log.txt");
    ASSERT_NE(first_content.find("from the first run"), std::string::npos);

    // Second run: the old log moves to log-<time of this opening>.txt; log.txt starts empty.
    int64_t before = now_ms();
    Vesk_Logger_Data<2048> second;
    vesk_log_init(&second, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
    ASSERT_TRUE(vesk_log_open_file(&second, s / "ws/.vesk/"));
    int64_t after = now_ms();
    std::vector<std::string> names = folder_names(logs);
    ASSERT_EQ(names.size(), 2u);
    // The moved log sorts first because '-' comes before '.' in ASCII, so names[0] is the old log
    // and names[1] the new one.
    EXPECT_EQ(names[1], "log.txt");
    std::smatch m;
    // The name carries the same ISO time with '-' in place of ':', and the fields keep their group
    // numbers, so utc_ms() can read this match as well.
    const std::regex name_form(R"(log-(\d{4})-(\d\d)-(\d\d)T(\d\d)-(\d\d)-(\d\d)\.(\d{3})Z\.txt)");
    ASSERT_TRUE(std::regex_match(names[0], m, name_form)) << names[0];
    EXPECT_GE(utc_ms(m), before - 1);
    EXPECT_LE(utc_ms(m), after + 1);
    EXPECT_EQ(read_file(logs + names[0]), first_content);
    EXPECT_EQ(read_file(logs + "log.txt"), "");
    vesk_log_deinit(&second, false);
}

// Openings within one millisecond must not replace an earlier moved-aside log: every earlier run's
// log stays on disk under its own name.
TEST(Log_File, MovedAsideLogsAreNeverReplaced) {
    Scratch_Folder s;
    const std::string logs = s / "logs/";
    ASSERT_TRUE(std::filesystem::create_directories(logs));
    // Occupy the names of the next 20 milliseconds, so that the opening below meets taken names.
    std::vector<std::string> occupied;
    int64_t start = now_ms();
    for (int64_t ms = start; ms < start + 20; ms++) {
        // Splits the milliseconds into seconds and nanoseconds: 1700000000123 becomes 1700000000
        // and 123000000.
        timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
        std::string name = "log-" + std::string(vesk_log_iso_time_tprint(t)) + ".txt";
        for (char &c : name)
            if (c == ':') c = '-';
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the logger opens its file.
        std::ofstream(logs + name) << "older run " << ms;
        occupied.push_back(name);
    }
    std::ofstream(logs + "log.txt") << "previous run";

    Vesk_Logger_Data<0> server;
    vesk_log_init(&server, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
    ASSERT_TRUE(vesk_log_open_file(&server, s.path));
    vesk_log_deinit(&server, false);

    std::vector<std::string> names = folder_names(logs);
    // The 20 occupied names, plus the previous log under its new name and the new log.txt, make
    // 22.
    ASSERT_EQ(names.size(), occupied.size() + 2);
    for (size_t i = 0; i < occupied.size(); i++)
        EXPECT_EQ(read_file(logs + occupied[i]), "older run " + std::to_string(start + (int64_t)i)) << occupied[i];
    // The moved log is looked up by content, because the test can't know which free name the
    // opening chose. Exactly one match means it was neither lost nor copied.
    int found_previous = 0;
    for (const std::string &name : names)
        if (read_file(logs + name) == "previous run") found_previous++;
    EXPECT_EQ(found_previous, 1);
    EXPECT_EQ(read_file(logs + "log.txt"), "");

    // Quick successive runs keep every log too.
    for (int run = 0; run < 5; run++) {
        Vesk_Logger_Data<0> again;
        vesk_log_init(&again, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
        ASSERT_TRUE(vesk_log_open_file(&again, s.path));
        // Writing straight to the stream skips the time and level, so the file content can be
        // compared exactly below.
        std::fputs(("run " + std::to_string(run)).c_str(), again.file);
        vesk_log_deinit(&again, false);
    }
    // Each of the five openings moves one log aside, the first of them an empty log.txt, so empty
    // logs are kept as well: 20 + 2 + 5 = 27 names.
    EXPECT_EQ(folder_names(logs).size(), occupied.size() + 2 + 5);
    EXPECT_EQ(read_file(logs + "log.txt"), "run 4");
}

TEST(Log_File, OpenFilesListAndRepeatedOpen) {
    Scratch_Folder s;
    // The list of open files is shared by the whole process, so the test counts from its length at
    // the start instead of assuming that it is empty.
    size_t base = vesk_log_get_all_files().size();
    Vesk_Logger_Data<2048> a, b;
    vesk_log_init(&a, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    vesk_log_init(&b, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    ASSERT_TRUE(vesk_log_open_file(&a, s / "a/"));
    ASSERT_TRUE(vesk_log_open_file(&b, s / "b/"));
    FILE *a_file = a.file;
    {
        vesk_test::Log_Capture log;
        // A repeated open counts as success: the logger keeps its current file and warns. The
        // checks below make sure that the stream is the same one and that no folder was made for
        // the ignored path.
        EXPECT_TRUE(vesk_log_open_file(&a, s / "other/"));
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Log file already exists, ignoring"});
        EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::WARN);
    }
    EXPECT_EQ(a.file, a_file);
    EXPECT_FALSE(std::filesystem::exists(s / "other"));
    ASSERT_EQ(vesk_log_get_all_files().size(), base + 2);

    vesk_log_deinit(&a, false);
    EXPECT_EQ(a.file, nullptr);
    EXPECT_EQ(a.memory_buffer, nullptr);
    EXPECT_EQ(a.shown_lines, nullptr);
    ASSERT_EQ(vesk_log_get_all_files().size(), base + 1);
    // Closing `a` must take out its own entry and not simply the last one, so the stream of `b`
    // has to remain.
    EXPECT_EQ(vesk_log_get_all_files().back(), b.file);
    vesk_log_deinit(&b, false);
    EXPECT_EQ(vesk_log_get_all_files().size(), base);
    vesk_log_deinit(&b, false);  // closing twice is harmless
}

TEST(Log_File, OpenFailureIsReported) {
    Scratch_Folder s;
    // A plain file named logs stands where the folder must go, so log.txt can't be created below
    // it.
    std::ofstream(s / "logs") << "a file where the folder should be";
    Vesk_Logger_Data<0> server;
    vesk_log_init(&server, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::DEBUG);
    size_t base = vesk_log_get_all_files().size();
    vesk_test::Log_Capture log;
    EXPECT_FALSE(vesk_log_open_file(&server, s.path));
    // A failed open leaves no trace: no stream in the logger and no new entry in the list of open
    // files.
    EXPECT_EQ(server.file, nullptr);
    EXPECT_EQ(vesk_log_get_all_files().size(), base);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Vesk_Log_Level::ERROR);
    EXPECT_EQ(log.lines[0].text, "Failed to open file for logger " + s.path + "logs/log.txt");
}

// ---- Memory rings -------------------------------------------------------------------------------

TEST(Log_Memory, RingsKeepTheirSizeAndDropTheOldestLine) {
    Vesk_Logger_Data<2048> client;
    vesk_log_init(&client, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::DEBUG);
    ASSERT_NE(client.memory_buffer, nullptr);
    ASSERT_NE(client.shown_lines, nullptr);
    {
        Stdout_Capture out;  // no file: a memory logger echoes to the console
        for (int i = 1; i <= 2049; i++) logger(vesk_print("line %", i), &client, Vesk_Log_Level::INFO);
    }
    EXPECT_EQ(client.memory_buffer->count, 2048);
    EXPECT_EQ(client.shown_lines->count, 2048);
    EXPECT_EQ(circular_buffer_get(*client.memory_buffer, 0)->msg, "line 2");
    EXPECT_EQ(circular_buffer_get(*client.memory_buffer, 2047)->msg, "line 2049");
    std::vector<std::string> filtered = filtered_messages(client);
    EXPECT_EQ(filtered.front(), "line 2");
    EXPECT_EQ(filtered.back(), "line 2049");
    // Each line is INFO and the filter is DEBUG, so both rings took the same lines and must agree
    // from end to end.
    EXPECT_EQ(filtered, ring_messages(client));
    vesk_log_deinit(&client, false);
}

TEST(Log_Memory, FilteredRingFollowsTheFilter) {
    Vesk_Logger_Data<2048> client;
    vesk_log_init(&client, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::ERROR);
    {
        Stdout_Capture out;
        for (int i = 1; i <= 3000; i++) logger(vesk_print("info %", i), &client, Vesk_Log_Level::INFO);
    }
    EXPECT_EQ(client.shown_lines->count, 0);
    EXPECT_EQ(client.memory_buffer->count, 2048);
    // 3000 lines in 2048 places drop the first 952, which leaves "info 953" as the oldest. The
    // ERROR filter kept the shown ring empty, but not the entry ring.
    EXPECT_EQ(circular_buffer_get(*client.memory_buffer, 0)->msg, "info 953");
    vesk_log_deinit(&client, false);

    // Mixed levels over a wrapping ring: the shown lines are always the newest 32 lines at or above
    // the filter, oldest first, however many lines below it came between.
    Vesk_Logger_Data<32> gui;
    vesk_log_init(&gui, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::WARN);
    // Positions 0 and 3 of each five pass the WARN filter, so two lines in five are shown and the
    // shown ring reaches further back than the entry ring.
    const Vesk_Log_Level levels[] = {Vesk_Log_Level::WARN, Vesk_Log_Level::DEBUG, Vesk_Log_Level::INFO,
                                     Vesk_Log_Level::ERROR, Vesk_Log_Level::DEBUG};
    Stdout_Capture out;
    for (int i = 0; i < 100; i++) {
        logger(vesk_print("m%", i), &gui, levels[i % 5]);
        // Compared after each line, so a mistake at the moment either ring wraps is caught with
        // its index and not hidden by later lines.
        ASSERT_EQ(filtered_messages(gui), newest_passing(i + 1, levels, Vesk_Log_Level::WARN, 32)) << i;
        ASSERT_EQ(gui.memory_buffer->count, std::min(i + 1, 32));
    }

    // Raising the filter and reloading keeps the ERROR lines the shown ring held, also those older
    // than the entry ring reaches; lowering it brings back every held line.
    std::vector<std::string> errors;
    for (const std::string &m : newest_passing(100, levels, Vesk_Log_Level::WARN, 32))
        if (levels[std::stoi(m.substr(1)) % 5] == Vesk_Log_Level::ERROR) errors.push_back(m);
    // After 100 lines the entry ring starts at m68, while the shown ring starts at m20. An ERROR
    // line as old as m23 can therefore come only from the shown ring, so a reload that read the
    // entry ring alone would lose it.
    ASSERT_EQ(errors.front(), "m23");
    gui.filter_level = Vesk_Log_Level::ERROR;
    vesk_log_reload(&gui);
    EXPECT_EQ(filtered_messages(gui), errors);
    gui.filter_level = Vesk_Log_Level::DEBUG;
    vesk_log_reload(&gui);
    // The ERROR lines older than m68 leave the view now: with each level passing, the newest 32
    // lines are exactly those in the entry ring, m68 to m99.
    EXPECT_EQ(filtered_messages(gui), ring_messages(gui));
    out.finish();

    vesk_log_clear_memory_logger(&gui);
    EXPECT_EQ(gui.memory_buffer->count, 0);
    EXPECT_EQ(gui.shown_lines->count, 0);
    vesk_log_deinit(&gui, false);
}

// A big transfer logs thousands of DEBUG lines; with the filter at INFO the user's own lines stay,
// and raising the filter keeps the older ones that still pass.
TEST(Log_Memory, LinesBelowTheFilterNeverPushOutTheShownOnes) {
    Vesk_Logger_Data<32> client;
    vesk_log_init(&client, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    Stdout_Capture out;
    logger("commit started", &client, Vesk_Log_Level::INFO);
    logger("a file was left out", &client, Vesk_Log_Level::WARN);
    for (int i = 0; i < 5000; i++) logger(vesk_print("chunk %", i), &client, Vesk_Log_Level::DEBUG);
    logger("commit done", &client, Vesk_Log_Level::INFO);
    std::vector<std::string> user = {"commit started", "a file was left out", "commit done"};
    EXPECT_EQ(filtered_messages(client), user);
    EXPECT_EQ(client.memory_buffer->count, 32);
    // The last 32 lines are "commit done" and the 31 chunks before it, 4969 to 4999. The first two
    // user lines have left this ring and survive only in the shown one.
    EXPECT_EQ(ring_messages(client).front(), "chunk 4969");

    client.filter_level = Vesk_Log_Level::WARN;
    vesk_log_reload(&client);
    EXPECT_EQ(filtered_messages(client), std::vector<std::string>{"a file was left out"});
    // Lowered to DEBUG, the view is the newest lines of every level.
    client.filter_level = Vesk_Log_Level::DEBUG;
    vesk_log_reload(&client);
    EXPECT_EQ(filtered_messages(client), ring_messages(client));
    out.finish();
    vesk_log_deinit(&client, false);
}

TEST(Log_Memory, DroppedAndClearedLinesAreFreed) {
    Vesk_Logger_Data<32> gui;
    vesk_log_init(&gui, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    Stdout_Capture out;
    // Long enough that a string must allocate memory for it, so the capacity later tells whether
    // that memory was released.
    std::string long_line(1000, 'x');
    for (int i = 0; i < 33; i++) logger(long_line, &gui, Vesk_Log_Level::INFO);
    // Slot 0 held the first line, dropped by the 33rd and reused for it.
    EXPECT_EQ(gui.memory_buffer->first, 1);
    EXPECT_EQ(gui.memory_buffer->last, 0);
    // Taken before the clearing, because afterwards the count is 0 and there is no entry to ask
    // for. The slot itself stays in place, so the pointer can still be read.
    Vesk_Log_Entry *oldest = circular_buffer_get(*gui.memory_buffer, 0);
    vesk_log_clear_memory_logger(&gui);
    EXPECT_EQ(oldest->msg.capacity() < 1000, true);  // freed, not just emptied
    out.finish();
    vesk_log_deinit(&gui, false);
}

TEST(Log_Memory, GuiLoggerEchoesEveryLineAndIgnoresASecondInit) {
    Vesk_Logger_Data<32> gui;
    vesk_log_init(&gui, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    Stdout_Capture out;
    {
        Installed<32> installed(&gui);
        vesk_log(Vesk_Log_Level::DEBUG, "debug line");
        vesk_log(Vesk_Log_Level::INFO, "info line");
        // Called while this same logger is current, so the report of the ignored call goes into
        // its own ring and echo. It is absent from the INFO view below, so it was logged under
        // that level.
        vesk_log_init(&gui, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::ERROR);
    }
    EXPECT_EQ(out.finish(),
              "debug line\ninfo line\n"
              "Trying to initialize log with CONSOLE but it was already initialized with MEMORY, ignoring\n");
    EXPECT_EQ(gui.output, Vesk_Logger_Output::MEMORY);
    EXPECT_EQ(gui.filter_level, Vesk_Log_Level::INFO);
    EXPECT_EQ(ring_messages(gui), (std::vector<std::string>{
                                      "debug line", "info line",
                                      "Trying to initialize log with CONSOLE but it was already initialized with MEMORY, ignoring"}));
    EXPECT_EQ(filtered_messages(gui), std::vector<std::string>{"info line"});
    vesk_log_deinit(&gui, false);
}

TEST(Log_Memory, ZeroFilledLoggerIsUninitialised) {
    Vesk_Logger_Data<2048> data;
    EXPECT_EQ(data.output, Vesk_Logger_Output::NONE);
    EXPECT_EQ(data.memory_buffer, nullptr);
    EXPECT_EQ(data.file, nullptr);
    Stdout_Capture out;
    logger("nowhere", &data, Vesk_Log_Level::ERROR);  // no output, no file: the line goes nowhere
    // The size has to be spelled out because it can't be deduced from a null pointer. Both calls
    // must accept null and do nothing.
    vesk_log_init<2048>(nullptr, Vesk_Logger_Output::MEMORY, Vesk_Log_Level::INFO);
    vesk_log_deinit<2048>(nullptr, false);
    vesk_log_init(&data, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::INFO);
    EXPECT_EQ(data.memory_buffer, nullptr);  // rings only for MEMORY output
    EXPECT_EQ(out.finish(), "");
}
