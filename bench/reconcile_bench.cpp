// Speed and memory of the client's reconcile on a real tree, against `git status` on the same tree.
//
// A tree of small files is generated in a temporary folder (by default 100,000 files spread evenly
// over 2,000 folders: 20 top folders holding 99 folders each), and a replica of one project whose
// branch tracks every file and folder with the exact size and checksum written, so that an
// unchanged file reconciles as unchanged. Then a client session runs, each timed from request to
// end, stepping as the update loop does:
//   cold            the first reconcile: no ws_files.db, every file read and hashed
//   warm            a full reconcile right after, nothing changed: every entry examined, nothing read
//   new session     a new session on the same folder: ws_files.db loaded, nothing read
//   touched (full)  10 files rewritten with other bytes of the same size, then a full reconcile
//   touched (paths) 10 more files rewritten, then the reconcile of just their paths, as the
//                   watcher reports them
// and reports files per second and the memory the session holds per tracked file (resident
// growth of the whole process; with and without the replica). When git is installed, the same
// tree is committed into a git repository kept outside the folder (".vesk/" excluded) and
// `git status --porcelain` is timed on it, after one warm-up run.
//
// Goals: the warm reconcile no slower than `git status`; at most 1 KiB per tracked file.
//
// Usage: vesk_bench_reconcile [files (default 100000)] [folders (default 2000)] [repeats (default 3)]
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <xxhash.h>

#include "Bench_Helpers.h"
#include "Bench_Tree.h"
#include "Utf8.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Temporary_Storage.h"
#include "client/Vesk_Client.h"
#include "store/Vesk_Asset.h"
#include "workspace/Vesk_Workspace.h"
#include "workspace/Vesk_Workspace_History.h"

namespace {

using vesk_bench::next_random;
using vesk_bench::random_name;
using vesk_bench::now_seconds;
using vesk_bench::resident_bytes;
using vesk_bench::Generated_File;
using vesk_bench::generate_tree;
using vesk_bench::date_back;
using vesk_bench::write_whole;


// The replica: project 1 with branch 1, every folder and file tracked by one revision of
// changelist 1 that matches the bytes on disk.
void fill_replica(Vesk_Project_Db &project_db, const std::vector<std::string> &folder_paths,
                  const std::vector<Generated_File> &file_list) {
    Vesk_Project project;
    project.data.id = 1;
    project.data.name = "game";
    project_db.projects.push_back(std::move(project));
    Vesk_Branch branch;
    branch.data.id = 1;
    branch.data.name = "main";
    branch.project_id = 1;
    branch.load_state = Vesk_Branch_Load_State::LOADED;
    project_db.projects[0].branch_db.branches.push_back(std::move(branch));
    Vesk_Project *p = &project_db.projects[0];
    Vesk_Branch *b = &p->branch_db.branches[0];
    auto track = [&](const std::string &relative_path, int64_t size, uint64_t checksum) {
        std::string norm = utf8_to_lower_unique(relative_path, std::allocator<char>());
        uint32_t asset_id = vesk_project_assign_asset_path(p, norm).first;
        std::string_view folder, name;
        vesk_path_split_noalloc(relative_path, folder, name);
        Vesk_Asset &asset = b->assets[asset_id];
        asset.id = asset_id;
        asset.names.push_back({1, std::string(name)});
        Vesk_Asset_Revision revision;
        revision.cl_id = 1;
        revision.cl_revision = 1;
        revision.size = size;
        revision.checksum = checksum;
        asset.revisions.push_back(revision);
    };
    for (const std::string &folder : folder_paths) track(folder, 0, 0);
    for (const Generated_File &file : file_list) track(file.relative_path, file.size, file.checksum);
}

Vesk_Client *open_session(const std::string &workspace_path, Vesk_Project_Db &replica) {
    static Vesk_App app;
    app.version = VESK_APP_VERSION;
    Vesk_Client *client = vesk_client_create(&app, "localhost", "9000", "ada@example.com", Vesk_Logger_Output::NONE);
    auto workspace = std::make_unique<Vesk_Workspace>();
    workspace->path = workspace_path;
    workspace->host = client->host;
    workspace->port = client->port;
    workspace->email = client->email;
    vesk_ws_file_db_init(workspace->ws_file_db, &client->string_cache);
    workspace->project_id = 1;
    workspace->branch_id = 1;
    workspace->current_cl_id = 1;
    vesk_workspace_set_folders(workspace.get());
    client->project_db = std::move(replica);
    client->workspace = std::move(workspace);
    vesk_create_directory_recursive(client->workspace->branch_path);
    return client;
}

Vesk_Project_Db close_session(Vesk_Client *client) {
    Vesk_Project_Db replica = std::move(client->project_db);
    vesk_client_destroy(client);
    return replica;
}

// A tick with a budget as the command line gives one: every step runs to its end.
void begin_tick() { vesk_tick_set_budget(vesk_app_clock_now(), 1e9); }

// Starts the pending reconcile and steps it to its end, one tick per step; the seconds it took.
double run_reconcile(Vesk_Client *client) {
    double started = now_seconds();
    begin_tick();
    vesk_client_reconcile(client);
    while (client->state == Vesk_Client_State::RECONCILING) {
        begin_tick();
        vesk_client_handle_reconcile(client);
        vesk_temporary_storage_reset();
    }
    vesk_temporary_storage_reset();
    return now_seconds() - started;
}

double full_reconcile(Vesk_Client *client) {
    client->reconcile_request.type = Vesk_Reconcile_Type::FULL;
    return run_reconcile(client);
}

// Counts the files of the tree that the reconcile found changed.
int64_t changed_files(Vesk_Client *client) {
    int64_t n = 0;
    for (const Vesk_Workspace_Changelist &ws_cl : client->workspace->ws_changelists) n += (int64_t)ws_cl.files.size();
    return n;
}

// Rewrites `count` files from `first` on with other bytes of the same size.
std::vector<std::string> touch_files(const std::string &root, const std::vector<Generated_File> &file_list, size_t first,
                                     size_t count) {
    std::vector<std::string> touched;
    for (size_t i = first; i < first + count && i < file_list.size(); i++) {
        std::string path = root + file_list[i].relative_path;
        write_whole(path, std::string((size_t)file_list[i].size, 'Z'));
        touched.push_back(path);
    }
    return touched;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t files = argc > 1 ? std::atoll(argv[1]) : 100000;
    int64_t folders = argc > 2 ? std::atoll(argv[2]) : 2000;
    int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    if (files <= 0 || folders <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [files] [folders] [repeats]\n", argv[0]);
        return 2;
    }


    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk_reconcile_bench_XXXXXX";
    if (!mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = scratch + "/ws/";
    std::string git_dir = scratch + "/git";
    ::mkdir(root.c_str(), 0755);

    std::vector<std::string> folder_paths;
    std::vector<Generated_File> file_list;
    double t0 = now_seconds();
    if (!generate_tree(root, files, folders, folder_paths, file_list)) {
        std::fprintf(stderr, "could not generate the tree in %s\n", root.c_str());
        return 1;
    }
    for (const Generated_File &f : file_list) date_back(root + f.relative_path);
    std::printf("reconcile: %lld files in %lld folders, generated in %.1f s (%s)\n", (long long)files,
                (long long)folder_paths.size(), now_seconds() - t0, root.c_str());

    malloc_trim(0);
    int64_t resident_start = resident_bytes();
    Vesk_Project_Db replica;
    fill_replica(replica, folder_paths, file_list);
    malloc_trim(0);
    int64_t resident_replica = resident_bytes();

    Vesk_Client *client = open_session(root, replica);
    double cold = full_reconcile(client);
    malloc_trim(0);
    int64_t resident_session = resident_bytes();
    int64_t unexpected = changed_files(client);
    if (unexpected != 0) {
        std::fprintf(stderr, "the cold reconcile found %lld changed files in an unchanged tree\n", (long long)unexpected);
        return 1;
    }

    double warm = 1e300;
    for (int r = 0; r < repeats; r++) warm = std::min(warm, full_reconcile(client));

    replica = close_session(client);
    double new_session = 1e300;
    for (int r = 0; r < repeats; r++) {
        client = open_session(root, replica);
        new_session = std::min(new_session, full_reconcile(client));
        if (r + 1 < repeats) replica = close_session(client);
    }

    size_t next = 0;
    double touched_full = 1e300;
    for (int r = 0; r < repeats; r++, next += 10) {
        touch_files(root, file_list, next, 10);
        touched_full = std::min(touched_full, full_reconcile(client));
        if (changed_files(client) != (int64_t)next + 10) {
            std::fprintf(stderr, "after touching files the reconcile found %lld changed files, not %lld\n",
                         (long long)changed_files(client), (long long)next + 10);
            return 1;
        }
    }
    double touched_paths = 1e300;
    for (int r = 0; r < repeats; r++, next += 10) {
        for (const std::string &path : touch_files(root, file_list, next, 10))
            client->reconcile_request.paths.push_back({path, File_Change_Event::MODIFIED});
        client->reconcile_request.type = Vesk_Reconcile_Type::PATHS;
        touched_paths = std::min(touched_paths, run_reconcile(client));
        if (changed_files(client) != (int64_t)next + 10) {
            std::fprintf(stderr, "after touching files the paths reconcile found %lld changed files, not %lld\n",
                         (long long)changed_files(client), (long long)next + 10);
            return 1;
        }
    }
    vesk_client_destroy(client);

    auto report = [&](const char *name, double seconds) {
        std::printf("  %-16s %8.3f s  %10.0f files/s\n", name, seconds, (double)files / seconds);
    };
    report("cold", cold);
    report("warm", warm);
    report("new session", new_session);
    report("touched (full)", touched_full);
    std::printf("  %-16s %8.3f s\n", "touched (paths)", touched_paths);
    std::printf("  memory  %.0f resident bytes per tracked file with the replica, %.0f without (goal: at most 1024)\n",
                (double)(resident_session - resident_start) / (double)files,
                (double)(resident_session - resident_replica) / (double)files);

    // git status on the same tree, the repository kept outside it.
    double git_best = 0;
    std::string git_problem;
    if (vesk_bench::git_status_seconds(root, git_dir, repeats, git_best, git_problem)) {
        report("git status", git_best);
        std::printf("  warm reconcile / git status: %.2f (goal: at most 1)\n", warm / git_best);
    } else {
        std::printf("  git status: %s\n", git_problem.c_str());
    }

    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
