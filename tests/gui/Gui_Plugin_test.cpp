// The editor plug-in channel of the real `vesk gui`: a plug-in (the stand-in of tests/plugin/,
// built on the plug-in library alone) is answered by the GUI, sees it go when the GUI quits, is
// ended by SIGTERM or SIGINT, and is answered again by the next GUI; no shared-memory object of the
// GUI's stays behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "Cli_Server_Helpers.h"
#include "Gui_Session.h"
#include "Plugin_Probe_Helpers.h"
#include "Test_Files.h"
#include "Test_Process.h"
#include "client/Vesk_Plugin_Endpoint.h"

using gui_test::Frame;
using gui_test::Gui_Session;
using plugin_test::Probe;

namespace {

class Gui_Plugin_Test : public cli_test::Cli_Server_Fixture {
  protected:
    // The first line of the probe from index `from` on that starts with `prefix`; empty when none
    // came in time.
    std::string wait_probe_line(Probe &probe, size_t from, const std::string &prefix) {
        std::string found;
        vesk_test::wait_until(
            [&] {
                probe.read_available();
                for (size_t i = from; i < probe.lines.size(); i++)
                    if (probe.lines[i].rfind(prefix, 0) == 0) {
                        found = probe.lines[i];
                        return true;
                    }
                return false;
            },
            60, 5);
        return found;
    }

    // Sends a command; the line it printed that starts with `prefix` ("SENT", "CONNECTED").
    std::string probe_says(Probe &probe, const std::string &command, const std::string &prefix) {
        size_t mark = probe.lines.size();
        probe.send(command);
        return wait_probe_line(probe, mark, prefix);
    }

    std::string object_path(bool host_reads) {
        std::string workspace = alice.workspace + "/";
        char host[64], plugin[64];
        EXPECT_TRUE(vesk_plugin_ring_names(workspace.data(), (int64_t)workspace.size(), host, plugin));
        return std::string("/dev/shm") + (host_reads ? host : plugin);
    }
};

bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

TEST_F(Gui_Plugin_Test, ThePlugInSeesTheGuiGoOnQuitSigtermAndSigintAndComeBack) {
    start_server();
    init(alice);
    Gui_Session s;
    ASSERT_TRUE(s.open(alice.home));
    std::string host_object = object_path(true);
    std::string plugin_object = object_path(false);

    // The plug-in starts first and waits for a GUI.
    Probe probe;
    std::string probe_log = root + "/probe-log.txt";
    ASSERT_TRUE(probe.start({alice.workspace + "/"}, probe_log));
    ASSERT_EQ(wait_probe_line(probe, 0, "READY"), "READY");

    for (const char *how : {"SIGTERM", "Quit", "SIGINT"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(s.start({"-workspace", alice.workspace, "-host", host(), "-email", alice.email}));
        ASSERT_TRUE(s.wait_frame(gui_test::workspace_ready)) << s.process.output();
        std::string sent = probe_says(probe, "ping", "SENT ");
        ASSERT_FALSE(sent.empty());
        std::string pong = wait_probe_line(probe, 0, "R " + sent.substr(5) + " ");
        EXPECT_EQ(pong, "R " + sent.substr(5) + " 1 0 pid=" + std::to_string(s.process.pid)) << s.process.output();
        EXPECT_EQ(probe_says(probe, "connected", "CONNECTED"), "CONNECTED 1");
        EXPECT_TRUE(exists(host_object));

        std::string problem;
        if (std::string(how) == "Quit") {
            ASSERT_TRUE(s.request_close());
            ASSERT_TRUE(s.wait_frame([](const Frame &f) { return f.item("Quit", "Quit Vesk?") != nullptr; }));
            ASSERT_TRUE(s.click(*s.frame.item("Quit", "Quit Vesk?")));
            EXPECT_EQ(s.process.wait(60), 0) << s.process.output();
            EXPECT_FALSE(vesk_test::has_failure_report(s.process.output())) << s.process.output();
        } else {
            EXPECT_TRUE(s.process.stop(std::string(how) == "SIGTERM" ? SIGTERM : SIGINT, 60, problem)) << problem << "\n" << s.process.output();
        }
        // The GUI's ring went with it; the plug-in sees it gone and keeps its own.
        EXPECT_FALSE(exists(host_object));
        EXPECT_EQ(probe_says(probe, "connected", "CONNECTED"), "CONNECTED 0");
        EXPECT_TRUE(exists(plugin_object));
    }
    EXPECT_EQ(probe.stop(), 0);
    EXPECT_FALSE(exists(plugin_object));
    std::string log = vesk_test::read_file(probe_log);
    EXPECT_EQ(plugin_test::count_of(log, "The Vesk client closed channel"), 3) << log;
    EXPECT_EQ(plugin_test::count_of(log, "Connected to write channel"), 3) << log;
    EXPECT_EQ(plugin_test::count_of(log, "[3]"), 0) << log;
}
