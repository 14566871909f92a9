// Tests of the application record's procedures: the tick loop against an injected clock (rate,
// overrun, budget, slicing of long work, end on a shutdown signal), the app data folder and
// "preferences.ini" (defaults, round trip, damaged files moved aside), the login store's bytes and
// rules, the machine fingerprint, and the external tools' argument vectors, checked with a stub
// program that records exactly what it was started with.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Test_Files.h"
#include "Test_Log.h"
#include "Test_Process.h"
#include "app/Vesk_App.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_Utils.h"
#include "cli/Vesk_Run.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"
#include "server/Vesk_Server.h"
#include "base/Vesk_Temporary_Storage.h"

namespace fs = std::filesystem;

namespace {

using vesk_test::mode_of;
using vesk_test::read_file;
using vesk_test::write_file;

// Installs a fresh run record as `vesk_run` for the test and puts the previous one back; `app` is
// its application context.
struct App_Fixture : ::testing::Test {
    // The test's own run record. `app` points into it, so both live exactly as long as the
    // fixture.
    Vesk_Run record;
    Vesk_Run *previous_run = nullptr;
    Vesk_App *app = &record.app;
    vesk_test::Scratch_Folder scratch;
    // `scratch.path` ends with a slash, which is dropped here so tests can append "/name". Members
    // are initialised in the order of their declaration, so `dir` has to stay below `scratch`.
    std::string dir = scratch.path.substr(0, scratch.path.size() - 1);

    // `vesk_run`, the clock and the tick rate are shared by the whole process. The previous run is
    // remembered first, and a rate of 0 clears one that an earlier test may have set. Fixtures
    // that override SetUp call this one first, since they build on the installed record.
    void SetUp() override {
        previous_run = vesk_run;
        vesk_run = &record;
        record.app.preferences.optimize_rendering = true;
        vesk_set_tick_rate(0);
    }
    void TearDown() override {
        vesk_run = previous_run;
        // An empty clock removes the injected one. A fixture's clock is a member that dies with
        // the test, so leaving it installed would give later tests a dangling pointer.
        vesk_app_set_clock({});
        vesk_set_tick_rate(0);
    }
};

// =================================================================================================
// Tick loop
// =================================================================================================

struct Fake_Clock {
    double now = 0;
    std::vector<double> sleeps;
};

double fake_now(void *data) { return ((Fake_Clock *)data)->now; }

// Turns the requested duration into seconds and advances the clock by it, as if the sleep had
// lasted exactly that long. The duration is in whole nanoseconds, so a wait such as 1/60 s loses a
// fraction, and the tests allow a small tolerance for it.
void fake_sleep(void *data, const timespec &duration) {
    Fake_Clock *clock = (Fake_Clock *)data;
    double seconds = (double)duration.tv_sec + (double)duration.tv_nsec * 1e-9;
    clock->sleeps.push_back(seconds);
    clock->now += seconds;
}

// What each tick saw, and how long its work took on the fake clock.
struct Tick_Script {
    Fake_Clock *clock = nullptr;
    std::vector<double> work;  // seconds of update work per tick
    std::vector<double> render;
    size_t tick = 0;
    std::vector<double> current_times, delta_times, budgets;
};
// The update callback has no parameter for a test's own data, so the script and the loop being run
// reach it through these two pointers. They have to be set before the first step.
Tick_Script *script = nullptr;
const Vesk_Tick_Loop *running_loop = nullptr;

// One tick of scripted work. It first records the loop's times, before the clock moves, then lets
// the work pass on the clock. Render time is merely reported and does not advance the clock.
// Returning true ends the loop: with ten entries in `work`, that happens in the tenth call.
bool scripted_update(float, double &update_time, double &render_time) {
    Tick_Script &s = *script;
    s.current_times.push_back(running_loop->current_time);
    s.delta_times.push_back(running_loop->delta_time);
    s.budgets.push_back(running_loop->time_per_update);
    double work = s.tick < s.work.size() ? s.work[s.tick] : 0;
    s.clock->now += work;
    update_time = work;
    render_time = s.tick < s.render.size() ? s.render[s.tick] : 0;
    // Advanced before the return value is worked out, so a single entry gives a single tick.
    // `rest_after_second_tick` also relies on this: after the update, `tick` is the number of
    // finished ticks.
    s.tick++;
    return s.tick >= s.work.size();
}

struct Tick_Test : App_Fixture {
    Fake_Clock clock;
    Tick_Script tick_script;

    void SetUp() override {
        App_Fixture::SetUp();
        clock.now = 100.0;
        // Passes the fixture's clock as the data pointer that both callbacks receive.
        vesk_app_set_clock({fake_now, fake_sleep, &clock});
        tick_script.clock = &clock;
        script = &tick_script;
    }
    // Runs the loop until the script is used up. The mode and the tick rate have to be set before
    // this call, because the loop takes them over when it begins. `running_loop` points to a local
    // variable and is therefore cleared before returning.
    void run() {
        Vesk_Tick_Loop loop;
        running_loop = &loop;
        vesk_tick_loop_begin(loop, app->mode);
        while (!vesk_tick_loop_step(loop, scripted_update)) {
        }
        running_loop = nullptr;
    }
};

}  // namespace

TEST_F(Tick_Test, CommandLineKeepsSixtyTicksPerSecondBySleepingTheRest) {
    // Ten ticks of 5 ms. One tick lasts 16.667 ms, so the loop has to sleep about 11.667 ms after
    // each tick but the last.
    tick_script.work = std::vector<double>(10, 0.005);
    run();
    EXPECT_EQ(vesk_tick_get_rate(), 60);
    EXPECT_DOUBLE_EQ(vesk_tick_get_time_per_tick(), 1.0 / 60);
    ASSERT_EQ(tick_script.current_times.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        // Every tick starts one tick after the previous: the rate holds (sleeps truncate to ns).
        EXPECT_NEAR(tick_script.current_times[i], 100.0 + (double)i / 60, 1e-7) << i;
        // After a sleep the delta is exactly the nominal tick length, not the measured time with
        // its rounding, hence the comparison without a tolerance.
        EXPECT_EQ(tick_script.delta_times[i], vesk_tick_get_time_per_tick()) << i;
        EXPECT_EQ(tick_script.budgets[i], vesk_tick_get_time_per_tick()) << i;
    }
    // The tick that ends the run does not sleep out its rest.
    ASSERT_EQ(clock.sleeps.size(), 9u);
    for (double s : clock.sleeps) EXPECT_NEAR(s, 1.0 / 60 - 0.005, 1e-8);
    // Nine full ticks and the 5 ms of the last one: 100 + 0.15 + 0.005 = 100.155.
    EXPECT_NEAR(clock.now, 100.0 + 9.0 / 60 + 0.005, 1e-7);
}

TEST_F(Tick_Test, OverrunTickIsNotFollowedBySleepAndTheNextDeltaIsMeasured) {
    // The second tick needs 30 ms, more than the 16.667 ms it has. The third follows at once and
    // gets 0.030 as its delta. The fourth is back to the nominal length, so the delay is not made
    // up by shortening later ticks.
    tick_script.work = {0.001, 0.030, 0.001, 0.001};
    run();
    ASSERT_EQ(tick_script.delta_times.size(), 4u);
    EXPECT_EQ(tick_script.delta_times[0], vesk_tick_get_time_per_tick());  // the first tick
    EXPECT_EQ(tick_script.delta_times[1], vesk_tick_get_time_per_tick());
    EXPECT_NEAR(tick_script.delta_times[2], 0.030, 1e-9);  // measured, no sleep after the overrun
    EXPECT_EQ(tick_script.delta_times[3], vesk_tick_get_time_per_tick());
    EXPECT_EQ(clock.sleeps.size(), 2u);  // after the first and the third: the last ends the run
}

// The boundary case: the work ends exactly when the budget does, nothing is left, and no sleep of
// zero length is requested. The comparison needs a tick length without rounding, which is why the
// rate is 64 and the work 1/64 = 0.015625 s.
TEST_F(Tick_Test, TickTakingExactlyItsBudgetDoesNotSleep) {
    app->mode = Vesk_Mode::GUI;
    vesk_set_tick_rate(64);  // 1/64 is exact in binary
    tick_script.work = {1.0 / 64, 0.001, 0.001};
    run();
    EXPECT_EQ(vesk_tick_get_rate(), 64);
    EXPECT_EQ(clock.sleeps.size(), 1u);  // after the second tick only: the last ends the run
    EXPECT_EQ(tick_script.delta_times[1], 1.0 / 64);
    EXPECT_NEAR(tick_script.current_times[1] - tick_script.current_times[0], 1.0 / 64, 1e-12);
}

TEST_F(Tick_Test, ServerAlwaysTicksAHundredTimesAndGuiKeepsItsOwnRate) {
    app->mode = Vesk_Mode::SERVER;
    // The server ignores the rate that was set and uses 100, as checked below. In GUI mode the
    // same 144 is respected.
    vesk_set_tick_rate(144);
    tick_script.work = {0};
    run();
    EXPECT_EQ(vesk_tick_get_rate(), 100);
    EXPECT_DOUBLE_EQ(vesk_tick_get_time_per_tick(), 0.01);

    app->mode = Vesk_Mode::GUI;
    vesk_set_tick_rate(144);
    // The finished script has `tick` at 1, so it is replaced before the second run. The assignment
    // also clears its clock pointer, which has to be set again.
    tick_script = Tick_Script{};
    tick_script.clock = &clock;
    tick_script.work = {0};
    run();
    EXPECT_EQ(vesk_tick_get_rate(), 144);
}

TEST_F(Tick_Test, GuiRenderTimeShrinksTheNextTicksUpdateBudget) {
    app->mode = Vesk_Mode::GUI;
    tick_script.work = {0.001, 0.001};
    // The first tick reports 5 ms of rendering, which is taken off the second tick's budget:
    // 16.667 - 5 = 11.667 ms. The first tick has no earlier render time and gets the full length.
    tick_script.render = {0.005, 0};
    run();
    EXPECT_EQ(tick_script.budgets[0], 1.0 / 60);
    EXPECT_DOUBLE_EQ(tick_script.budgets[1], 1.0 / 60 - 0.005);
}

namespace {
// An idle window's mode asks to rest half a second after its second tick.
void rest_after_second_tick(Vesk_Tick_Loop &loop) {
    loop.rest_seconds = script->tick == 2 ? 0.5 : 0;
}
}  // namespace

// A mode can replace the usual wait with a longer one through `prepare_sleep`. The script is run
// by hand here and not through `run()`, because the hook has to be set between the begin of the
// loop and its first step.
TEST_F(Tick_Test, AModeThatRestsSleepsItsRestAndTheNextTickMeasuresIt) {
    app->mode = Vesk_Mode::GUI;
    tick_script.work = {0.001, 0.001, 0.001, 0.001};
    Vesk_Tick_Loop loop;
    running_loop = &loop;
    vesk_tick_loop_begin(loop, app->mode);
    loop.prepare_sleep = rest_after_second_tick;
    while (!vesk_tick_loop_step(loop, scripted_update)) {
    }
    running_loop = nullptr;
    ASSERT_EQ(clock.sleeps.size(), 3u);
    EXPECT_NEAR(clock.sleeps[0], 1.0 / 60 - 0.001, 1e-8);
    EXPECT_NEAR(clock.sleeps[1], 0.5, 1e-8);  // the rest, not the tick's remainder
    EXPECT_NEAR(clock.sleeps[2], 1.0 / 60 - 0.001, 1e-8);
    // The third tick starts 0.501 s after the second, 1 ms of work and 0.5 s of rest. Its delta
    // reports that measured time, so anything that moves by the delta does not fall behind.
    EXPECT_NEAR(tick_script.current_times[2] - tick_script.current_times[1], 0.501, 1e-7);
    EXPECT_NEAR(tick_script.delta_times[2], 0.501, 1e-7);  // the time it followed, not one tick
    EXPECT_EQ(tick_script.delta_times[3], vesk_tick_get_time_per_tick());
}

namespace {
// Long work: items of 1 ms each, done while the tick has time left, continued on the next tick.
struct Long_Job {
    Fake_Clock *clock = nullptr;
    int64_t remaining = 100;
    std::vector<int64_t> per_tick;
    std::vector<double> left_after;
    std::vector<int64_t> temp_used_before;
};
Long_Job *job = nullptr;

// Does items until the job is finished or the tick's time is used up. The time is checked before
// an item and not during it, so the last item of a tick may run past the budget. The job's
// progress lives in `job`, which lets the next tick go on where this one stopped.
bool sliced_update(float, double &update_time, double &render_time) {
    render_time = 0;
    job->temp_used_before.push_back(vesk_temporary_storage_get_used());
    // This block is not freed here: the loop has to reset the storage between ticks, otherwise the
    // values in `temp_used_before` would rise by at least 4096 each time.
    vesk_talloc(4096);  // per-tick scratch, gone after the tick
    int64_t done = 0;
    while (job->remaining > 0 && vesk_has_time_left_in_tick()) {
        job->clock->now += 0.001;
        job->remaining--;
        done++;
    }
    job->per_tick.push_back(done);
    job->left_after.push_back(vesk_time_left_in_tick());
    // The clock moved during the items, so the update time is measured from the start of the tick
    // instead of being known beforehand.
    update_time = vesk_get_elapsed_time();
    return job->remaining == 0;
}
}  // namespace

// 100 items of 1 ms are spread over six ticks: five times 17 is 85, and the last 15 finish the
// job. Each tick starts with a full budget again, so an overrun in one does not reduce the items
// of the next.
TEST_F(Tick_Test, LongWorkIsSlicedByTheTimeLeftInTheTick) {
    Long_Job long_job;
    long_job.clock = &clock;
    job = &long_job;
    Vesk_Tick_Loop loop;
    vesk_tick_loop_begin(loop, app->mode);
    while (!vesk_tick_loop_step(loop, sliced_update)) {
    }
    // 1/60 s holds 17 items started before the budget runs out (at 0, 1, ..., 16 ms).
    EXPECT_EQ(long_job.per_tick, (std::vector<int64_t>{17, 17, 17, 17, 17, 15}));
    // After 17 items the tick is over its budget: 16.667 - 17 = -0.333 ms, so the time left can be
    // negative. The last tick stops after 15 ms with about 1.667 ms left.
    EXPECT_LT(long_job.left_after[0], 0);
    EXPECT_NEAR(long_job.left_after[0], 1.0 / 60 - 0.017, 1e-9);
    EXPECT_GT(long_job.left_after[5], 0);
    // The per-tick storage is back where it was at the start of every tick.
    for (int64_t used : long_job.temp_used_before) EXPECT_EQ(used, long_job.temp_used_before[0]);
    // The peak keeps the highest use seen during the run, although the storage itself was reset
    // after each tick.
    EXPECT_GE(loop.temporary_storage_peak, 4096);
}

TEST_F(Tick_Test, CommandLineWithoutWorkEndsAfterOneTick) {
    // A command line run without a client has no work to do, so `vesk_update` reports done in its
    // first tick and returns without touching the clock's sleep.
    app->mode = Vesk_Mode::CLI;
    vesk_run->cli = nullptr;
    vesk_update();
    EXPECT_TRUE(clock.sleeps.empty());  // done at once, without waiting out the tick
}

TEST_F(Tick_Test, InterruptEndsTheLoopOfAModeThatNeverFinishes) {
    // The signal handling lives in a child process: the test process keeps its own.
    EXPECT_EXIT(
        {
            vesk_crash_install_handlers();
            app->mode = Vesk_Mode::GUI;  // its update never reports done here
            static int sleeps = 0;
            vesk_app_set_clock({fake_now,
                                [](void *data, const timespec &duration) {
                                    fake_sleep(data, duration);
                                    if (++sleeps == 3) raise(SIGINT);
                                },
                                &clock});
            vesk_update();
            std::_Exit(sleeps == 3 && vesk_shutdown_get_signal() == SIGINT ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(App_Fixture, DataPathAndVersionTexts) {
    app->app_data_path = "/home/u/Vesk-Vcs/";
    // The name is appended to the folder as it stands, with no slash added between them. The
    // folder therefore has to end with one, as the paths set by `vesk_app_init_preferences` do.
    EXPECT_EQ(vesk_app_data_path_talloc(app, "vesk_login.db"), "/home/u/Vesk-Vcs/vesk_login.db");
    vesk_app_init(app, VESK_APP_VERSION);
    // This text follows VESK_APP_VERSION and has to be changed together with it.
    EXPECT_EQ(vesk_version_talloc(app), "0.12.1");
    EXPECT_NE(app->start_time, Vesk_Time{});
    EXPECT_NE(vesk_random_u64(), vesk_random_u64());
}

// =================================================================================================
// App data folder and preferences
// =================================================================================================

namespace {
// Points HOME to the scratch folder, so that starting the application does not read or change the
// preferences of the user who runs the tests.
struct Preferences_Test : App_Fixture {
    std::string old_home;
    bool had_home = false;
    void SetUp() override {
        App_Fixture::SetUp();
        const char *home = std::getenv("HOME");
        // Remembered separately because an unset HOME and an empty one are different: the first
        // has to be removed again in TearDown, not set to "". The value is copied before `setenv`,
        // which may invalidate the pointer from `getenv`.
        had_home = home != nullptr;
        if (home) old_home = home;
        setenv("HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        if (had_home)
            setenv("HOME", old_home.c_str(), 1);
        else
            unsetenv("HOME");
        App_Fixture::TearDown();
    }
    std::string prefs_path(const char *folder = "Vesk-Vcs") { return dir + "/" + folder + "/preferences.ini"; }
};
}  // namespace

// An empty folder name selects the default "Vesk-Vcs". The folder and its "crashdumps" subfolder
// get mode 0700, so other users cannot look inside.
TEST_F(Preferences_Test, FirstStartSettlesAPrivateFolderAndWritesTheDefaults) {
    vesk_app_init_preferences(app, "");
    EXPECT_EQ(app->app_data_path, dir + "/Vesk-Vcs/");
    EXPECT_EQ(mode_of(dir + "/Vesk-Vcs"), 0700u);
    EXPECT_EQ(mode_of(dir + "/Vesk-Vcs/crashdumps"), 0700u);
    EXPECT_NE(app->machine_id, 0u);
    EXPECT_TRUE(app->preferences.optimize_rendering);
    std::string text = read_file(prefs_path());
    // The file starts with its data version and a line naming the record. The members follow, each
    // indented by one blank, with booleans written as 0 or 1.
    EXPECT_TRUE(text.starts_with("dv = 7\npreferences\n")) << text;
    EXPECT_NE(text.find(" optimize_rendering = 1\n"), std::string::npos) << text;
}

TEST_F(Preferences_Test, AppFolderIsAlwaysInsideTheHomeFolder) {
    vesk_app_init_preferences(app, "test");
    EXPECT_EQ(app->app_data_path, dir + "/test/");
    Vesk_App other;
    vesk_app_init_preferences(&other, "/tmp/x");
    // The name is joined to the home folder even when it starts with a slash. The doubled slash
    // stays in the text, but the file system treats it as one, so the file is found below under
    // the path with a single slash.
    EXPECT_EQ(other.app_data_path, dir + "//tmp/x/");
    EXPECT_TRUE(fs::exists(dir + "/tmp/x/preferences.ini"));
    // The machine id depends on the data folder, so two folders on one machine count as two.
    EXPECT_NE(other.machine_id, app->machine_id);
}

// Sets members of different types to values other than the defaults and loads them into a new
// application record. A member that is saved but not read back, or the reverse, shows up as a
// difference.
TEST_F(Preferences_Test, SavedPreferencesComeBackOnTheNextStart) {
    vesk_app_init_preferences(app, "");
    Vesk_App_Preferences &p = app->preferences;
    p.merge_app_path = "/usr/bin/meld";
    p.merge_app_args = "$local $remote $output";
    p.diff_app_args = "$remote $local";
    p.file_explorer_path = "/usr/bin/dolphin";
    p.file_explorer_args = "--select $path";
    // The entries contain commas, blanks and empty strings, which the text form has to keep apart
    // from its own separators.
    p.open_with_entries = {{"Gimp", "/usr/bin/gimp", "--new $file", "png,jpg"}, {"", "/usr/bin/vi", "", "txt"}};
    p.show_built_in_server_console = true;
    p.font_scale = 1.5f;
    p.optimize_rendering = false;
    p.conflict_window_show_paths = true;
    p.target_framerate = 144;
    ASSERT_TRUE(vesk_app_save_preferences(app));

    Vesk_App next;
    vesk_app_init_preferences(&next, "");
    const Vesk_App_Preferences &q = next.preferences;
    EXPECT_EQ(q.merge_app_path, p.merge_app_path);
    EXPECT_EQ(q.merge_app_args, p.merge_app_args);
    EXPECT_EQ(q.diff_app_args, p.diff_app_args);
    EXPECT_EQ(q.file_explorer_path, p.file_explorer_path);
    EXPECT_EQ(q.file_explorer_args, p.file_explorer_args);
    EXPECT_EQ(q.open_with_entries, p.open_with_entries);
    EXPECT_TRUE(q.show_built_in_server_console);
    // 1.5 has an exact binary form, so equality can be checked directly after the trip through
    // text.
    EXPECT_EQ(q.font_scale, 1.5f);
    EXPECT_FALSE(q.optimize_rendering);
    EXPECT_TRUE(q.conflict_window_show_paths);
    EXPECT_EQ(q.target_framerate, 144);
}

// A file that cannot be read is renamed to ".bad" with its bytes unchanged, and the start
// continues with defaults. The user's settings can still be recovered from it, which would be
// impossible if the defaults were written over them.
TEST_F(Preferences_Test, DamagedFileIsMovedAsideAndTheDefaultsAreUsed) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"no header", "merge_app_path = 3:abc\n"},
        {"not the preferences", "dv = 7\nsomething_else\n merge_app_path = 3:abc\n"},
        {"broken member", "dv = 7\npreferences\n merge_app_path = 99:abc\n"},
        {"binary header", std::string("dvb\x07\x00\x00\x00", 7) + "xyz"},
        {"newer data version", "dv = 8\npreferences\n merge_app_path = 3:abc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir + "/Vesk-Vcs");
        // Removes what the previous case left, so the check below cannot succeed with an older
        // file.
        fs::remove(prefs_path() + ".bad");
        write_file(prefs_path(), c.bytes);
        Vesk_App fresh;
        // Shows that loading resets the record first: without that, this value would survive the
        // fallback to the defaults.
        fresh.preferences.merge_app_path = "left over";
        vesk_app_init_preferences(&fresh, "");
        EXPECT_EQ(fresh.preferences.merge_app_path, "");
        EXPECT_TRUE(fresh.preferences.optimize_rendering);
        EXPECT_EQ(read_file(prefs_path() + ".bad"), c.bytes);
        // A sound file of the defaults stands in its place.
        Vesk_App again;
        vesk_app_init_preferences(&again, "");
        EXPECT_FALSE(fs::exists(prefs_path() + ".bad.bad"));
        EXPECT_TRUE(again.preferences.optimize_rendering);
    }
}

// An unknown name is not treated as damage. Settings written by a program with more members stay
// usable, and the members after the unknown one are still read.
TEST_F(Preferences_Test, UnknownMemberIsSkippedAndTheRestIsRead) {
    fs::create_directories(dir + "/Vesk-Vcs");
    write_file(prefs_path(), "dv = 7\npreferences\n future_member = 5\n merge_app_path = 4:meld\n target_framerate = 30\n");
    vesk_app_init_preferences(app, "");
    EXPECT_EQ(app->preferences.merge_app_path, "meld");
    EXPECT_EQ(app->preferences.target_framerate, 30);
    EXPECT_FALSE(fs::exists(prefs_path() + ".bad"));
}

TEST_F(App_Fixture, LogLevelChangeReachesTheServerAndIsKeptInItsConfiguration) {
    vesk_test::Log_Capture log(false);

    // Without a client the command line has nothing to change.
    app->mode = Vesk_Mode::CLI;
    vesk_run->cli = nullptr;
    vesk_app_set_log_level(vesk_run, Vesk_Log_Level::ERROR);

    // Saving has to fail for the error path below, and the server is static so that it outlives
    // the run record pointing to it.
    static Vesk_Server server;  // its configuration file was never opened: saves fail
    server.config.log_level = Vesk_Log_Level::INFO;
    app->mode = Vesk_Mode::SERVER;
    vesk_run->server = &server;
    // Setting the level that the configuration already has still applies it to the logger, but
    // causes no save. The captured log stays empty, whereas a save would have failed and left an
    // error.
    vesk_app_set_log_level(vesk_run, Vesk_Log_Level::INFO);
    EXPECT_EQ(server.logger_data.filter_level, Vesk_Log_Level::INFO);
    EXPECT_TRUE(log.lines.empty());  // the same level: nothing to save
    // A new level takes effect in the logger and in the configuration in memory even though the
    // save fails. The failure is reported in the log and does not undo the change.
    vesk_app_set_log_level(vesk_run, Vesk_Log_Level::WARN);
    EXPECT_EQ(server.logger_data.filter_level, Vesk_Log_Level::WARN);
    EXPECT_EQ(server.config.log_level, Vesk_Log_Level::WARN);
    std::vector<std::string> lines = log.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Failed to save server config after changing the log level. This should not happen, are you "
                        "sure there is disk space available?"),
              lines.end());

    vesk_run->server = nullptr;
}

// =================================================================================================
// Login store and fingerprint
// =================================================================================================

namespace {
// Sets the data folder directly to the scratch folder, so these tests use the login store without
// creating preferences first.
struct Login_Test : App_Fixture {
    void SetUp() override {
        App_Fixture::SetUp();
        app->app_data_path = dir + "/";
    }
    std::string db_path() { return dir + "/vesk_login.db"; }
    // Derives the four words of the token hash from one number, for example 1 gives {1, 2, 3, 4}.
    // Two logins then differ in their token exactly when their last argument differs.
    static Vesk_Login login(const char *host, const char *port, const char *email, uint64_t a) {
        Vesk_Login l;
        l.host = host;
        l.port = port;
        l.email = email;
        l.token_hash = {a, a + 1, a + 2, a + 3};
        return l;
    }
};
}  // namespace

// The smallest store is the 7-byte header and an 8-byte count of zero. Mode 0600 keeps the tokens
// readable for their owner alone.
TEST_F(Login_Test, EmptyStoreIsFifteenBytesAndPrivate) {
    ASSERT_TRUE(vesk_app_save_login_db(app));
    EXPECT_EQ(read_file(db_path()), std::string("dvb\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15));
    EXPECT_EQ(mode_of(db_path()), 0600u);
}

TEST_F(Login_Test, OneLoginHasTheDocumentedLayoutAndComesBack) {
    vesk_app_add_login(app, login("localhost", "9000", "a@b.c", 0x1111));
    ASSERT_TRUE(vesk_app_save_login_db(app));
    std::string bytes = read_file(db_path());
    // One entry has 56 fixed bytes, three 8-byte string lengths and a 32-byte token hash, plus the
    // text itself: 9 for the host, 4 for the port and 5 for the address. The whole file has 15 +
    // 56 + 18 = 89 bytes.
    ASSERT_EQ(bytes.size(), 15u + 56 + 9 + 4 + 5);
    EXPECT_EQ(bytes.substr(7, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(bytes.substr(15, 8), std::string("\x09\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(bytes.substr(23, 9), "localhost");
    // The token hash is the last part of an entry, so with a single login it fills the final 32
    // bytes. Its first word, 0x1111, is stored with the low byte first.
    EXPECT_EQ(bytes.substr(bytes.size() - 32, 8), std::string("\x11\x11\0\0\0\0\0\0", 8));

    Vesk_App other;
    other.app_data_path = app->app_data_path;
    vesk_app_load_login_db(&other);
    ASSERT_EQ(other.login_db.logins.size(), 1u);
    EXPECT_EQ(other.login_db.logins[0], login("localhost", "9000", "a@b.c", 0x1111));
}

TEST_F(Login_Test, AddUpdatesOnlyAChangedTokenAndLetterCaseMatters) {
    // The result says whether the store changed and so needs saving: true for a new login or a new
    // token, false when the same token is added again.
    EXPECT_TRUE(vesk_app_add_login(app, login("h", "9000", "e", 1)));
    EXPECT_FALSE(vesk_app_add_login(app, login("h", "9000", "e", 1)));
    EXPECT_TRUE(vesk_app_add_login(app, login("h", "9000", "e", 2)));
    EXPECT_EQ(app->login_db.logins.size(), 1u);
    EXPECT_EQ(app->login_db.logins[0].token_hash.a, 2u);
    // Host, port and address together identify a login and are compared as plain text. "H" and "h"
    // are different hosts, and "09000" is not the same port as "9000".
    EXPECT_TRUE(vesk_app_add_login(app, login("H", "9000", "e", 2)));
    EXPECT_TRUE(vesk_app_add_login(app, login("h", "09000", "e", 2)));
    EXPECT_EQ(app->login_db.logins.size(), 3u);
    EXPECT_EQ(vesk_app_get_login(app, "H", "9000", "e"), &app->login_db.logins[1]);
    EXPECT_EQ(vesk_app_get_login(app, "h", "9000", "E"), nullptr);
}

// Removal fills the gap with the last entry instead of shifting the others, so the order is not
// kept: a, b, c without a becomes c, b. Pointers from `vesk_app_get_login` and remembered
// positions must not be used after a removal. Forgetting an unknown login changes nothing.
TEST_F(Login_Test, ForgettingTheFirstMovesTheLastIntoItsPlace) {
    vesk_app_add_login(app, login("a", "1", "e", 1));
    vesk_app_add_login(app, login("b", "1", "e", 1));
    vesk_app_add_login(app, login("c", "1", "e", 1));
    vesk_app_forget_login(app, "x", "1", "e");
    EXPECT_EQ(app->login_db.logins.size(), 3u);
    vesk_app_forget_login(app, "a", "1", "e");
    ASSERT_EQ(app->login_db.logins.size(), 2u);
    EXPECT_EQ(app->login_db.logins[0].host, "c");
    EXPECT_EQ(app->login_db.logins[1].host, "b");
    vesk_app_forget_logins(app);
    EXPECT_TRUE(app->login_db.logins.empty());
}

TEST_F(Login_Test, ForgetLoginsRewritesTheFileWithoutAnyLogin) {
    vesk_app_add_login(app, login("a", "1", "e", 1));
    vesk_app_add_login(app, login("b", "1", "e", 2));
    ASSERT_TRUE(vesk_app_save_login_db(app));
    ASSERT_GT(read_file(db_path()).size(), 15u);
    // Clears the list in memory and on disk in one call. `vesk_app_forget_logins` alone would
    // leave the tokens in the file until the next save.
    ASSERT_TRUE(vesk_app_forget_logins_and_save(app));
    EXPECT_TRUE(app->login_db.logins.empty());
    EXPECT_EQ(read_file(db_path()), std::string("dvb\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15));
    EXPECT_EQ(mode_of(db_path()), 0600u);
    Vesk_App other;
    other.app_data_path = app->app_data_path;
    vesk_app_load_login_db(&other);
    EXPECT_TRUE(other.login_db.logins.empty());
}

TEST_F(Login_Test, OlderFileIsReplacedByAnEmptyCurrentOne) {
    // Data version 6 with a count of 1. The bytes behind it are not interpreted: an older store is
    // dropped as a whole and an empty one of version 7 is written in its place, so the user has to
    // log in again.
    write_file(db_path(), std::string("dvb\x06\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00garbage", 22));
    vesk_app_load_login_db(app);
    EXPECT_TRUE(app->login_db.logins.empty());
    EXPECT_EQ(read_file(db_path()).size(), 15u);
    EXPECT_EQ(mode_of(db_path()), 0600u);
}

// Unlike an older store, a file that is damaged or newer is not replaced. It is renamed to ".bad",
// and no store exists under the real name until the next save.
TEST_F(Login_Test, TruncatedOrHeaderlessFileIsMovedAsideNeverSavedOver) {
    vesk_app_add_login(app, login("h", "9000", "e", 1));
    std::string one = vesk_login_db_to_bytes(app->login_db);
    std::string two_announced = one;
    // Byte 7 is the low byte of the count. The file now announces two logins but ends after the
    // first, which must not be accepted as a shorter list.
    two_announced[7] = 2;
    const std::string cases[] = {two_announced, "", "dv = 7\nnot binary\n", std::string("dvb\x09\0\0\0", 7)};
    for (const std::string &bytes : cases) {
        write_file(db_path(), bytes);
        // A ".bad" file from the previous case would hide a missing rename in this one.
        fs::remove(db_path() + ".bad");
        Vesk_App other;
        other.app_data_path = app->app_data_path;
        vesk_app_load_login_db(&other);
        EXPECT_TRUE(other.login_db.logins.empty());
        EXPECT_FALSE(fs::exists(db_path()));
        EXPECT_EQ(read_file(db_path() + ".bad"), bytes);
    }
}

// Loading also corrects the mode of an existing file, so a store that others could read is closed
// to them again without waiting for a save.
TEST_F(Login_Test, WideFileIsNarrowedOnLoad) {
    ASSERT_TRUE(vesk_app_save_login_db(app));
    chmod(db_path().c_str(), 0644);
    vesk_app_load_login_db(app);
    EXPECT_EQ(mode_of(db_path()), 0600u);
}

// The hash has to be repeatable, since it identifies this machine and folder across starts, and it
// has to depend on the folder's path.
TEST(Fingerprint, StableForAPathAndDifferentForAnother) {
    uint64_t a = vesk_generate_fingerprint_hash("/home/u/Vesk-Vcs/");
    EXPECT_EQ(a, vesk_generate_fingerprint_hash("/home/u/Vesk-Vcs/"));
    EXPECT_NE(a, vesk_generate_fingerprint_hash("/home/u/other/"));
}

// =================================================================================================
// External tools
// =================================================================================================

namespace {

// Copies the views into strings that own their text, so the result can be compared with the
// expected lists and shown in a failure message.
std::vector<std::string> views_to_strings(const std::vector<std::string_view> &v) {
    return std::vector<std::string>(v.begin(), v.end());
}

using Args = std::vector<std::string>;

}  // namespace

// A template is split at each single blank, and an argument that contains a placeholder becomes
// the path alone. "-o$output" therefore gives "/w/a.out" and loses its "-o", while two blanks in a
// row give an empty argument. Unknown names, capital letters and two placeholders in one argument
// make the expansion fail.
TEST(External_Tools, MergeTemplatesExpandToExactlyTheseArguments) {
    struct Case {
        const char *templ;
        const char *base;
        bool ok;
        Args args;
    };
    const Case cases[] = {
        {"$base $remote $local -o $output", "/t/b", true, {"P", "/t/b", "/t/r", "/w/a", "-o", "/w/a.out"}},
        // An empty path keeps its place: the launcher refuses it rather than shift the arguments.
        {"$base $remote $local -o $output", "", true, {"P", "", "/t/r", "/w/a", "-o", "/w/a.out"}},
        {"$base $remote $local", "/t/b", true, {"P", "/t/b", "/t/r", "/w/a"}},
        {"$local $remote $output -x $other", "", false, {}},
        {"-o$output $local $remote", "", true, {"P", "/w/a.out", "/w/a", "/t/r"}},
        {"a  b $local $remote $output", "", true, {"P", "a", "", "b", "/w/a", "/t/r", "/w/a.out"}},
        {"$LOCAL $remote $output", "", false, {}},
        {"$local$remote $output", "", false, {}},
        {"$ $local", "", false, {}},
        {"$local $remote $output $", "", true, {"P", "/w/a", "/t/r", "/w/a.out"}},
        {"", "", true, {"P"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.templ);
        Vesk_Merge_App_Args result;
        bool ok = vesk_build_merge_app_args_talloc("P", c.templ, "/w/a", "/t/r", c.base, "/w/a.out", result);
        EXPECT_EQ(ok, c.ok);
        // The arguments are compared on success alone. After a failure nothing is expected of
        // their contents.
        if (ok) {
            EXPECT_EQ(views_to_strings(result.args), c.args);
        }
    }
    Vesk_Merge_App_Args flags;
    // The flags tell which placeholders the template names, not which files were given. `has_base`
    // is set although the base path is empty, and `has_output` is not set although an output path
    // is passed. The launcher needs this to refuse a merge template without "$output".
    ASSERT_TRUE(vesk_build_merge_app_args_talloc("P", "$base $remote $local", "l", "r", "", "o", flags));
    EXPECT_TRUE(flags.has_base && flags.has_remote && flags.has_local);
    EXPECT_FALSE(flags.has_output);
}

// The two builders follow different rules. Open-with accepts "$file" as an argument of its own and
// fails on "--file=$file". The explorer ignores the letter case of "$path" and replaces it even
// inside an argument.
TEST(External_Tools, OpenWithAndExplorerArguments) {
    std::vector<std::string_view> args;
    EXPECT_TRUE(vesk_build_open_with_args_talloc({"n", "/bin/ed", "--new $file", ""}, "F", args));
    EXPECT_EQ(views_to_strings(args), (Args{"/bin/ed", "--new", "F"}));
    EXPECT_FALSE(vesk_build_open_with_args_talloc({"n", "/bin/ed", "--file=$file", ""}, "F", args));
    // With an empty template the file is simply added after the program.
    EXPECT_TRUE(vesk_build_open_with_args_talloc({"n", "/bin/ed", "", ""}, "F", args));
    EXPECT_EQ(views_to_strings(args), (Args{"/bin/ed", "F"}));
    EXPECT_TRUE(vesk_build_open_with_args_talloc({"n", "/bin/ed", " $file  x", ""}, "F", args));
    EXPECT_EQ(views_to_strings(args), (Args{"/bin/ed", "", "F", "", "x"}));

    EXPECT_EQ(views_to_strings(vesk_build_os_navigator_app_args_talloc("E", "--select $PATH", "/w/x")),
              (Args{"E", "--select", "/w/x"}));
    // When the template is empty or does not mention the path, its arguments are dropped and the
    // explorer gets the path alone. "--new-window" does not reach the program.
    EXPECT_EQ(views_to_strings(vesk_build_os_navigator_app_args_talloc("E", "", "/w/x")), (Args{"E", "/w/x"}));
    EXPECT_EQ(views_to_strings(vesk_build_os_navigator_app_args_talloc("E", "--new-window", "/w/x")),
              (Args{"E", "/w/x"}));
    // A path with blanks stays one argument, and only the first "$path" is replaced.
    EXPECT_EQ(views_to_strings(vesk_build_os_navigator_app_args_talloc("/opt/my explorer", "-a --root=$Path $path",
                                                                       "/w/my dir/")),
              (Args{"/opt/my explorer", "-a", "--root=/w/my dir/", "$path"}));
}

// The entries between the commas are compared with the end of the path, ignoring letter case. They
// are not limited to what follows a dot and are not trimmed: " txt" matches "a txt" but not
// "a.txt", and ".vesk_ignore" matches a whole file name. An empty list matches nothing.
TEST(External_Tools, DefaultOpenWithMatchesEndingsWithoutCase) {
    Vesk_App_Open_With images{"Images", "/usr/bin/gimp", "", "png,JPG"};
    EXPECT_TRUE(vesk_is_default_open_with(images, "photo.PNG"));
    EXPECT_TRUE(vesk_is_default_open_with(images, "x.jpg"));
    EXPECT_FALSE(vesk_is_default_open_with(images, "x.jpeg"));
    EXPECT_TRUE(vesk_is_default_open_with({"", "", "", ",,txt,"}, "notes.TXT"));
    EXPECT_FALSE(vesk_is_default_open_with({"", "", "", ""}, "notes.txt"));
    EXPECT_TRUE(vesk_is_default_open_with({"", "", "", " txt"}, "a txt"));
    EXPECT_FALSE(vesk_is_default_open_with({"", "", "", " txt"}, "a.txt"));
    EXPECT_TRUE(vesk_is_default_open_with({"", "", "", ".vesk_ignore"}, "/w/.vesk_ignore"));

    EXPECT_EQ(vesk_app_open_with_tprint(images), "Images");
    // An entry without a name is shown as its program's file name without folder and ending.
    EXPECT_EQ(vesk_app_open_with_tprint({"", "/opt/tools/viewer.bin", "", ""}), "viewer");
}

TEST_F(App_Fixture, ExplorerNameForMenus) {
    app->preferences.file_explorer_path = "/usr/bin/dolphin.bin";
    EXPECT_EQ(vesk_os_navigator(app->preferences), "dolphin");
    app->preferences.file_explorer_path = "";
    EXPECT_EQ(vesk_os_navigator(app->preferences), "(Unknown)");
}

namespace {

// A stub tool: a shell script that writes each argument it received, NUL-terminated, to a file.
struct Tools_Test : App_Fixture {
    // `record` is the path of the stub's output file. It hides the run record of the same name in
    // App_Fixture, which stays reachable through `vesk_run` and `app`.
    std::string stub, record, pwned;

    void SetUp() override {
        App_Fixture::SetUp();
        stub = dir + "/stub tool";
        record = dir + "/args.out";
        pwned = dir + "/pwned";
        // The script writes to a ".tmp" file and renames it when it is finished. A rename within
        // one folder is atomic, so a test waiting for the file cannot read half of the arguments.
        // The NUL after each one keeps blanks, line breaks and empty arguments apart, since NUL
        // cannot occur in an argument.
        write_file(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record +
                             ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
        chmod(stub.c_str(), 0755);
    }
    // The arguments the stub recorded; waits for a child that is not followed.
    Args recorded(int pid) {
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        vesk_test::wait_until([&] { return fs::exists(record); }, 5, 10);
        Args args;
        std::string bytes = read_file(record);
        size_t start = 0;
        // Each NUL ends one argument, and two in a row give an empty string. Bytes after the last
        // NUL would be ignored.
        for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(bytes.substr(start, nul - start));
        fs::remove(record);
        return args;
    }
    std::string cwd() { return fs::current_path().string(); }
};

}  // namespace

TEST_F(Tools_Test, MergeToolGetsEachPathAsOneUntouchedArgument) {
    // The name is full of characters that a shell would interpret. If one were involved in the
    // launch, `touch` would create the `pwned` file, whose absence is checked below.
    std::string nasty = dir + "/my file $(touch " + pwned + "); echo 'q' \"dq\" `id`";
    app->preferences.merge_app_path = stub;
    Vesk_Process process;
    ASSERT_TRUE(vesk_launch_merge_app(app->preferences, process, nasty, dir + "/base;rm -rf x", "relative remote", dir + "/out put"));
    ASSERT_GT(process.pid, 0);
    // Without a template of the user's and with a tool that is not known, the arguments follow the
    // order base, remote, local, "-o", output. The call itself takes local, base, remote, output.
    // The relative path is completed with the current folder.
    EXPECT_EQ(recorded(process.pid),
              (Args{dir + "/base;rm -rf x", cwd() + "/relative remote", nasty, "-o", dir + "/out put"}));
    EXPECT_FALSE(fs::exists(pwned));

    app->preferences.merge_app_args = "--out=$output -- $local $remote";
    // A file named "-rf" reaches the tool as an absolute path, so it cannot be mistaken for an
    // option. The empty base is accepted here because the template does not ask for it.
    ASSERT_TRUE(vesk_launch_merge_app(app->preferences, process, "-rf", "", "/r", "/o"));
    EXPECT_EQ(recorded(process.pid), (Args{"/o", "--", cwd() + "/-rf", "/r"}));

    // A placeholder of the template given no file starts nothing.
    app->preferences.merge_app_args = "";
    vesk_test::Log_Capture log;
    EXPECT_FALSE(vesk_launch_merge_app(app->preferences, process, "/l", "", "/r", "/o"));
    EXPECT_TRUE(log.has(Vesk_Log_Level::ERROR, "Failed to launch merge client " + stub + ", no file was given for $base"));
    EXPECT_EQ(process.pid, -1);
    EXPECT_FALSE(fs::exists(record));
}

// Tools read nothing of the user's terminal: their standard input is /dev/null.
TEST_F(Tools_Test, ToolsReadTheirInputFromDevNull) {
    std::string input = dir + "/stdin.out";
    std::string reader = dir + "/reader";
    // The script asks the system what its descriptor 0 refers to, so the result shows the real
    // input of the started program.
    write_file(reader, "#!/bin/sh\nreadlink /proc/self/fd/0 > '" + input + ".tmp'\nmv '" + input + ".tmp' '" + input + "'\n");
    chmod(reader.c_str(), 0755);
    app->preferences.merge_app_path = reader;
    Vesk_Process process;
    ASSERT_TRUE(vesk_launch_diff_app(app->preferences, process, "/l", "/r"));
    // Waits for the tool to end. The exit status and the output file can be relied on after that,
    // not right after the launch.
    EXPECT_FALSE(vesk_process_is_running(process, 60000));
    EXPECT_EQ(process.exit_status, 0);
    EXPECT_EQ(read_file(input), "/dev/null\n");
}

// Known tools are recognised by their program's file name in any letter case, and their own
// templates are used when the preferences give none.
TEST_F(Tools_Test, KnownToolsByFileNameWithTheirOwnTemplates) {
    struct Case {
        const char *path;
        Vesk_Merge_Apps app;
    } cases[] = {
        {"/usr/bin/p4merge", Vesk_Merge_Apps::P4MERGE},     {"/opt/WinMerge/WinMergeU", Vesk_Merge_Apps::WINMERGE},
        {"BCompare", Vesk_Merge_Apps::BEYONDCOMPARE},       {"/usr/bin/bcompare.exe", Vesk_Merge_Apps::UNKNOWN},
        {"/opt/winmerge", Vesk_Merge_Apps::UNKNOWN},         {"/opt/bcompare/", Vesk_Merge_Apps::UNKNOWN},
        {"", Vesk_Merge_Apps::UNKNOWN},                      {"/usr/bin/meld", Vesk_Merge_Apps::UNKNOWN},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_get_merge_app_from_path(c.path), c.app) << c.path;
    EXPECT_EQ(vesk_get_merge_args_for_app(Vesk_Merge_Apps::UNKNOWN), "");
    EXPECT_EQ(vesk_get_diff_args_for_app(Vesk_Merge_Apps::UNKNOWN), "");

    // A stub under a known tool's name gets that tool's template; the user's own wins over it.
    std::string p4merge = dir + "/P4Merge";
    // The copy keeps the stub's execute permission. Its name selects the tool's own template,
    // which gives base, remote, local, output without the "-o" of the general default.
    fs::copy_file(stub, p4merge);
    app->preferences.merge_app_path = p4merge;
    Vesk_Process process;
    ASSERT_TRUE(vesk_launch_merge_app(app->preferences, process, "/l", "/b", "/r", "/o"));
    EXPECT_EQ(recorded(process.pid), (Args{"/b", "/r", "/l", "/o"}));
    // A template in the preferences comes before the one of the recognised tool. It leaves out
    // "$base", so the base file is not passed at all.
    app->preferences.merge_app_args = "$local $remote $output";
    ASSERT_TRUE(vesk_launch_merge_app(app->preferences, process, "/l", "/b", "/r", "/o"));
    EXPECT_EQ(recorded(process.pid), (Args{"/l", "/r", "/o"}));
}

TEST_F(Tools_Test, DiffToolGetsLeftThenRight) {
    // Comparing files uses the program set for merging. There is no separate path for a diff tool,
    // just separate arguments.
    app->preferences.merge_app_path = stub;
    Vesk_Process process;
    ASSERT_TRUE(vesk_launch_diff_app(app->preferences, process, dir + "/left $HOME", dir + "/right`x`"));
    EXPECT_EQ(recorded(process.pid), (Args{dir + "/left $HOME", dir + "/right`x`"}));
}

TEST_F(Tools_Test, OpenWithAndExplorerStartTheProgramWithoutAShell) {
    std::string file = dir + "/a b;$(touch " + pwned + ").txt";
    ASSERT_TRUE(vesk_launch_open_with({"stub", stub, "--new $file", "txt"}, file));
    // This launch returns no process to wait for, so -1 makes `recorded` poll for the stub's file.
    EXPECT_EQ(recorded(-1), (Args{"--new", file}));

    // Both entries match the ending, and the first one is taken. The second names a program that
    // does not exist, so choosing it would make the launch below fail.
    app->preferences.open_with_entries = {{"first", stub, "", "TXT"}, {"second", "/nonexistent", "", "txt"}};
    EXPECT_TRUE(vesk_has_default_open(app->preferences, file));
    EXPECT_FALSE(vesk_has_default_open(app->preferences, dir + "/x.png"));
    ASSERT_TRUE(vesk_launch_open_default(app->preferences, file));
    EXPECT_EQ(recorded(-1), (Args{file}));
    // Without a matching entry nothing is started, and the caller learns it from the result.
    EXPECT_FALSE(vesk_launch_open_default(app->preferences, dir + "/x.png"));

    app->preferences.file_explorer_path = stub;
    app->preferences.file_explorer_args = "--select $path";
    vesk_open_os_navigator(app->preferences, dir + "/some folder/");
    EXPECT_EQ(recorded(-1), (Args{"--select", dir + "/some folder/"}));
    vesk_open_os_navigator_on_folder(app->preferences, dir + "/file.txt");
    vesk_open_os_navigator_on_folder(app->preferences, dir + "/other folder/");
    // Of the two calls above, the one for the folder is expected to be recorded.
    EXPECT_EQ(recorded(-1), (Args{"--select", dir + "/other folder/"}));
    EXPECT_FALSE(fs::exists(pwned));
}

// Goes through the reasons for a refusal: no program set, a program that does not exist, and a
// template that lacks a needed placeholder or uses one wrongly. The result is already false when
// the call returns, so the caller does not have to watch a child to learn that nothing started.
TEST_F(Tools_Test, LaunchFailuresAreReportedAsFalse) {
    Vesk_Process process;
    EXPECT_FALSE(vesk_launch_merge_app(app->preferences, process, "/l", "/b", "/r", "/o"));  // no tool set
    app->preferences.merge_app_path = dir + "/missing tool";
    EXPECT_FALSE(vesk_launch_merge_app(app->preferences, process, "/l", "/b", "/r", "/o"));
    EXPECT_EQ(process.pid, -1);
    EXPECT_FALSE(vesk_launch_diff_app(app->preferences, process, "/l", "/r"));
    app->preferences.merge_app_path = stub;
    // `vesk_build_merge_app_args_talloc` accepts this template, but the launcher does not: without
    // "$output" the tool would not know where to put the merged file.
    app->preferences.merge_app_args = "$base $remote $local";
    EXPECT_FALSE(vesk_launch_merge_app(app->preferences, process, "/l", "/b", "/r", "/o"));
    // A comparison needs both sides, so a template that names just one of them is refused.
    app->preferences.diff_app_args = "$remote";
    EXPECT_FALSE(vesk_launch_diff_app(app->preferences, process, "/l", "/r"));
    EXPECT_FALSE(vesk_launch_open_with({"n", "", "", ""}, "/f"));
    EXPECT_FALSE(vesk_launch_open_with({"n", dir + "/missing tool", "", ""}, "/f"));
    EXPECT_FALSE(vesk_launch_open_with({"n", stub, "--file=$file", ""}, "/f"));
    // The stub exists and could have run in the last cases, so a missing record shows that those
    // refusals came before the start.
    EXPECT_FALSE(fs::exists(record));
}
