// Helpers of the reconcile tests: a client session on a scratch workspace folder with the
// application clock in the test's hands, a replica of one project whose branch tracks files the
// test writes (their revisions made from the bytes written), the real watcher on the folder
// feeding the session's intake, a count of the files the hashing opens, and the reconcile driven
// step by step to its end.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xxhash.h>

#include "Test_App.h"
#include "File_Watcher_Hotfix.h"
#include "Repo_Test_Helpers.h"
#include "Test_Time.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "client/Vesk_Client.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_Scan.h"

namespace reconcile_test {

using repo_test::Log_Capture;
using repo_test::read_file;
using repo_test::Scratch_Folder;
using repo_test::write_file;
using Status = Vesk_Workspace_File_Status;

inline uint64_t checksum_of(const std::string &bytes) { return XXH64(bytes.data(), bytes.size(), 0xAAAAAAAA); }

// Sets a file's modification time `seconds_ago` seconds before now (as `touch -d` would).
inline void set_mtime_ago(const std::string &path, double seconds_ago) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec - (int64_t)(seconds_ago * 1e9);
    timespec times[2] = {{0, UTIME_OMIT}, {(time_t)(ns / 1000000000), (long)(ns % 1000000000)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Gives `path` the modification time of `reference` (`touch -r reference path`).
inline void copy_mtime(const std::string &reference, const std::string &path) {
    struct stat st;
    ASSERT_EQ(::stat(reference.c_str(), &st), 0);
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline timespec mtime_of(const std::string &path) {
    struct stat st = {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

inline void set_mtime(const std::string &path, timespec mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The paths the hashing opened, relative to the workspace folder; failures injected by path.
struct Open_Recorder {
    static inline Open_Recorder *current = nullptr;
    std::string workspace_path;
    std::vector<std::string> opened;
    std::map<std::string, int> open_errors;  // relative path -> errno
    std::map<std::string, int> read_errors;  // relative path -> errno, after the first read
    std::map<int, std::string> fd_paths;
    std::map<int, int> reads;

    explicit Open_Recorder(std::string path) : workspace_path(std::move(path)) {
        current = this;
        vesk_reconcile_set_file_system({[](const char *p, int flags) -> int {
                                            Open_Recorder *r = current;
                                            std::string rel = std::string(p).substr(r->workspace_path.size());
                                            r->opened.push_back(rel);
                                            auto it = r->open_errors.find(rel);
                                            if (it != r->open_errors.end()) {
                                                errno = it->second;
                                                return -1;
                                            }
                                            int fd = ::open(p, flags);
                                            if (fd >= 0) r->fd_paths[fd] = rel;
                                            return fd;
                                        },
                                        [](int fd, void *buffer, unsigned long size) -> long {
                                            Open_Recorder *r = current;
                                            auto it = r->read_errors.find(r->fd_paths[fd]);
                                            if (it != r->read_errors.end() && r->reads[fd]++ > 0) {
                                                errno = it->second;
                                                return -1;
                                            }
                                            return (long)::read(fd, buffer, size);
                                        }});
    }
    ~Open_Recorder() {
        vesk_reconcile_set_file_system({});
        current = nullptr;
    }
    int64_t count(const std::string &relative_path) const {
        return std::count(opened.begin(), opened.end(), relative_path);
    }
    Open_Recorder(const Open_Recorder &) = delete;
    Open_Recorder &operator=(const Open_Recorder &) = delete;
};

// The application clock, moved by the test. Each reading may advance it by `step`, which lets a
// test run out a tick's budget.
struct Test_Clock {
    double now = 1000;
    double step = 0;
    Test_Clock() {
        vesk_app_set_clock({[](void *data) {
                                Test_Clock *clock = (Test_Clock *)data;
                                double t = clock->now;
                                clock->now += clock->step;
                                return t;
                            },
                            nullptr, this});
    }
    ~Test_Clock() { vesk_app_set_clock({}); }
    Test_Clock(const Test_Clock &) = delete;
    Test_Clock &operator=(const Test_Clock &) = delete;
};

// A session on a scratch workspace bound to project 1, branch 1, standing on changelist 1 (or on
// no branch at all).
struct Reconcile_Session {
    Test_Clock clock;
    double time_per_update = 1e9;  // each tick's budget
    Scratch_Folder folder;
    Vesk_Client *client = nullptr;
    Vesk_Project *project = nullptr;
    Vesk_Branch *branch = nullptr;
    std::string root;  // the folder without its trailing '/', as the watcher names it

    explicit Reconcile_Session(bool with_branch = true) { open(with_branch); }
    ~Reconcile_Session() {
        vesk_client_destroy(client);
        vesk_tick_set_budget(0, 0);
    }

    // A new tick begins now.
    void begin_tick() { vesk_tick_set_budget(vesk_app_clock_now(), time_per_update); }
    Reconcile_Session(const Reconcile_Session &) = delete;
    Reconcile_Session &operator=(const Reconcile_Session &) = delete;

    // A new session on the same folder (a restart of the program): the old one is closed first.
    void reopen(bool with_branch = true) {
        Vesk_Project_Db replica = std::move(client->project_db);
        vesk_client_destroy(client);
        client = nullptr;
        open(with_branch, &replica);
    }

    std::string operator/(const std::string &relative_path) const { return folder.path + relative_path; }
    Vesk_Workspace *ws() const { return client->workspace.get(); }
    Vesk_Workspace_File_Db &db() const { return client->workspace->ws_file_db; }
    Vesk_Workspace_File *node(const std::string &relative_path) const {
        return vesk_ws_file_db_get_with_relative_path(db(), relative_path);
    }
    Status status(const std::string &relative_path) const {
        Vesk_Workspace_File *n = node(relative_path);
        return n ? n->transient_data.status : (Status)255;
    }

    // Writes a file and makes the branch track it at changelist 1 with exactly these bytes; its
    // folders are tracked too. Dated a minute ago, as a file written long before the session.
    void commit(const std::string &relative_path, const std::string &bytes) {
        write_file(*this / relative_path, bytes);
        set_mtime_ago(*this / relative_path, 60);
        track(relative_path, (int64_t)bytes.size(), checksum_of(bytes));
    }

    // The branch tracks the path (a folder's ends in '/') with one revision of changelist 1.
    uint32_t track(const std::string &relative_path, int64_t size, uint64_t checksum, bool is_deleted = false) {
        std::string norm = utf8_to_lower_unique(relative_path, std::allocator<char>());
        std::string_view folder_part, name;
        vesk_path_split_noalloc(relative_path, folder_part, name);
        if (!folder_part.empty()) track_folder(std::string(folder_part));
        uint32_t asset_id = vesk_project_assign_asset_path(project, norm).first;
        EXPECT_NE(asset_id, 0u) << relative_path;
        Vesk_Asset &asset = branch->assets[asset_id];
        asset.id = asset_id;
        if (asset.names.empty()) asset.names.push_back({1, std::string(name)});
        Vesk_Asset_Revision revision;
        revision.cl_id = 1;
        revision.cl_revision = 1;
        revision.size = size;
        revision.checksum = checksum;
        revision.is_deleted = is_deleted;
        asset.revisions = {revision};
        return asset_id;
    }

    void track_folder(const std::string &relative_path) {
        std::string norm = utf8_to_lower_unique(relative_path, std::allocator<char>());
        if (vesk_project_get_asset_id(project, norm, true) != 0) return;
        track(relative_path, 0, 0);
    }

    // The real watcher on the folder, feeding the session's intake. `expect_every_folder` false:
    // some folders cannot be watched (they cannot be read), which the watcher reports.
    void watch(bool expect_every_folder = true) {
        auto *watcher = new File_Watcher<Vesk_Client>();
        client->root_file_watcher = watcher;
        ASSERT_TRUE(init(*watcher, vesk_process_file_change, client, File_Change_Event::ALL_EVENTS, 0.0f, true, false, 16384));
        std::string paths[] = {root};
        bool watched = add_directories(*watcher, paths);
        if (expect_every_folder) ASSERT_TRUE(watched);
    }

    // Polls the watcher until `done` holds, waiting on its descriptor in between; false at the
    // deadline.
    bool poll_until(const std::function<bool()> &done, double seconds = 20) {
        auto deadline = vesk_test::deadline_after(seconds);
        for (;;) {
            process_changes(*client->root_file_watcher);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p = {client->root_file_watcher->inotify_instance, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }

    // True once the pending request holds `full_path` with all of `kinds`.
    bool queued(const std::string &full_path, File_Change_Event kinds) const {
        File_Change_Event seen{};
        for (const Vesk_Reconcile_Path &p : client->reconcile_request.paths)
            if (p.full_path == full_path) seen |= p.events;
        return (seen & kinds) == kinds;
    }

    // Asks for a reconcile of `type` (without a watcher the request is set directly).
    void request(Vesk_Reconcile_Type type) {
        if (client->root_file_watcher) {
            vesk_client_request_reconcile(client, type, false, nullptr);
        } else if (client->reconcile_request.type < type) {
            client->reconcile_request.type = type;
        }
    }

    // Starts the pending reconcile and steps it to its end; the number of steps taken. A new tick
    // begins before every step.
    int64_t run(int64_t max_steps = 100000) {
        begin_tick();
        vesk_client_reconcile(client);
        int64_t steps = 0;
        while (client->state == Vesk_Client_State::RECONCILING && steps < max_steps) {
            begin_tick();
            vesk_client_handle_reconcile(client);
            steps++;
        }
        EXPECT_EQ(client->state, Vesk_Client_State::IDLE) << "the reconcile did not finish";
        return steps;
    }

    // A full reconcile from request to end.
    int64_t full(Vesk_Reconcile_Type type = Vesk_Reconcile_Type::FULL) {
        request(type);
        return run();
    }

    // The relative paths of the tree's nodes with their status tags, in tree order.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        std::function<void(const Vesk_Workspace_File *)> walk = [&](const Vesk_Workspace_File *n) {
            for (const Vesk_Workspace_File *c : n->children) {
                out.push_back(std::string(vesk_ws_file_status_str_no_alloc(c)) + " " + std::string(c->relative_path));
                walk(c);
            }
        };
        if (db().root) walk(db().root);
        return out;
    }

    // The relative paths of the files of every workspace changelist.
    std::vector<std::string> changelist_files() const {
        std::vector<std::string> out;
        for (const Vesk_Workspace_Changelist &ws_cl : ws()->ws_changelists)
            for (const Vesk_Workspace_File *f : ws_cl.files) out.emplace_back(f->relative_path);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    void open(bool with_branch, Vesk_Project_Db *replica = nullptr) {
        vesk_tick_set_budget(clock.now, time_per_update);
        client = vesk_client_create(vesk_test::test_app(), "localhost", "9000", "ada@example.com", Vesk_Logger_Output::NONE);
        root = folder.path.substr(0, folder.path.size() - 1);
        auto workspace = std::make_unique<Vesk_Workspace>();
        workspace->path = folder.path;
        workspace->host = client->host;
        workspace->port = client->port;
        workspace->email = client->email;
        vesk_ws_file_db_init(workspace->ws_file_db, &client->string_cache);
        if (replica) client->project_db = std::move(*replica);
        if (with_branch) {
            workspace->project_id = 1;
            workspace->branch_id = 1;
            workspace->current_cl_id = 1;
            if (client->project_db.projects.empty()) {
                Vesk_Project p;
                p.data.id = 1;
                p.data.name = "game";
                client->project_db.projects.push_back(std::move(p));
                Vesk_Branch b;
                b.data.id = 1;
                b.data.name = "main";
                b.project_id = 1;
                b.load_state = Vesk_Branch_Load_State::LOADED;
                client->project_db.projects[0].branch_db.branches.push_back(std::move(b));
            }
            project = &client->project_db.projects[0];
            branch = &project->branch_db.branches[0];
        }
        vesk_workspace_set_folders(workspace.get());
        client->workspace = std::move(workspace);
        if (with_branch) vesk_create_directory_recursive(client->workspace->branch_path);
    }
};

}  // namespace reconcile_test
