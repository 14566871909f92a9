// Memory and speed of the workspace file tree, against the goal of at most 1 KiB of memory per
// tracked file, tree included.
//
// A game-like tree is built as a scan builds it (nodes made with their interned paths, each
// folder's children sorted once, then the folder linked): 4 levels of folders, file names of 20 to
// 40 bytes, paths of about 60 to 90 bytes. Every file is tracked (has an asset id). Reported:
//   build           nodes made and linked per second
//   memory          resident bytes per file (whole process, before and after) and heap bytes in
//                   use per file (malloc's own count, buckets included whole)
//   lookup          lookups per second by a path in another letter case (lower-casing included)
//   rebuild         the whole tree destroyed into its caches and every node made again taking its
//                   data back, per second
//
// Usage: vesk_bench_workspace_tree [files (default 300000)] [repeats (default 3)]
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Bench_Helpers.h"
#include "String_Cache.h"
#include "Utf8.h"
#include "base/Vesk_Temporary_Storage.h"
#include "workspace/Vesk_Workspace.h"

namespace {

using vesk_bench::next_random;
using vesk_bench::random_name;
using vesk_bench::now_seconds;
using vesk_bench::resident_bytes;

int64_t heap_bytes() {
    struct mallinfo2 info = mallinfo2();
    return (int64_t)(info.uordblks + info.hblkhd);
}


// The relative paths of the files: 16 top folders, 16 below each, then 8, then files.
std::vector<std::string> make_paths(int64_t files) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<std::string> paths;
    paths.reserve((size_t)files);
    std::vector<std::string> folders;
    for (int a = 0; a < 16; a++) {
        std::string top = "Content" + random_name(state, 4, 10) + "/";
        for (int b = 0; b < 16; b++) {
            std::string mid = top + random_name(state, 6, 12) + "/";
            for (int c = 0; c < 8; c++) folders.push_back(mid + random_name(state, 6, 12) + "/");
        }
    }
    for (int64_t i = 0; i < files; i++) {
        const std::string &folder = folders[(size_t)i % folders.size()];
        paths.push_back(folder + random_name(state, 16, 36) + ".uasset");
    }
    return paths;
}

struct Tree_Build {
    int64_t nodes = 0;
};

Vesk_Workspace_File *make_node(Vesk_Workspace &ws, std::string_view path, bool is_directory) {
    return vesk_ws_file_db_create_node(ws.ws_file_db, path, utf8_to_lower_unique(path), is_directory);
}

// Builds the tree as a scan would: the files of each folder collected, sorted once, linked.
int64_t build_tree(Vesk_Workspace &ws, const std::vector<std::string> &paths, bool take_cached) {
    Vesk_Workspace_File_Db &db = ws.ws_file_db;
    db.root = make_node(ws, "", true);
    int64_t nodes = 1;
    // Paths are grouped by folder: sort a copy of the indices by path.
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return paths[a] < paths[b]; });
    std::vector<Vesk_Workspace_File *> stack{db.root};
    for (size_t index : order) {
        const std::string &path = paths[index];
        // Close folders that this path is not in, open the ones it is in.
        while (stack.size() > 1 && !std::string_view(path).starts_with(stack.back()->relative_path)) {
            Vesk_Workspace_File *done = stack.back();
            stack.pop_back();
            vesk_ws_file_sort_children(done);
            vesk_ws_file_add_child(stack.back(), done);
        }
        size_t from = stack.back()->relative_path.size();
        for (size_t slash = path.find('/', from); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            stack.push_back(make_node(ws, std::string_view(path).substr(0, slash + 1), true));
            nodes++;
        }
        Vesk_Workspace_File *file = make_node(ws, path, false);
        nodes++;
        file->db_fs_data.asset_id = (uint32_t)index + 1;
        if (take_cached) {
            Vesk_Workspace_File_Cached_Data cached;
            if (vesk_ws_file_db_take_cached_data(db, file->db_fs_data.asset_id, file->relative_path_norm, false, cached)) {
                file->transient_data = cached.transient_data;
                file->db_fs_data.fs_data = cached.fs_data;
            }
        } else {
            file->db_fs_data.fs_data = {{(uint64_t)index * 1000, 0}, 1000 + (int64_t)index, 0x9E37ull * index};
        }
        file->parent = stack.back();
        stack.back()->children.push_back(file);
        stack.back()->db_fs_data.fs_data.size += file->db_fs_data.fs_data.size;
    }
    while (stack.size() > 1) {
        Vesk_Workspace_File *done = stack.back();
        stack.pop_back();
        vesk_ws_file_sort_children(done);
        vesk_ws_file_add_child(stack.back(), done);
    }
    vesk_ws_file_sort_children(db.root);
    return nodes;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t files = argc > 1 ? std::atoll(argv[1]) : 300000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (files <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [files] [repeats]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths = make_paths(files);
    std::vector<std::string> mixed_case = paths;
    for (std::string &p : mixed_case)
        for (char &c : p) c = (char)((c >= 'a' && c <= 'z') ? c - 32 : (c >= 'A' && c <= 'Z') ? c + 32 : c);

    double best_build = 1e300, best_lookup = 1e300, best_rebuild = 1e300;
    double resident_per_file = 0, heap_per_file = 0;
    for (int r = 0; r < repeats; r++) {
        String_Cache string_cache;
        string_cache_init(string_cache, 4096);
        Vesk_Workspace ws;
        ws.path = "/bench/";
        vesk_ws_file_db_init(ws.ws_file_db, &string_cache);

        malloc_trim(0);
        int64_t resident_before = resident_bytes(), heap_before = heap_bytes();
        double t0 = now_seconds();
        int64_t nodes = build_tree(ws, paths, false);
        double t1 = now_seconds();
        vesk_temporary_storage_reset();
        int64_t resident_after = resident_bytes(), heap_after = heap_bytes();
        best_build = std::min(best_build, t1 - t0);
        resident_per_file = (double)(resident_after - resident_before) / (double)files;
        heap_per_file = (double)(heap_after - heap_before) / (double)files;

        double t2 = now_seconds();
        int64_t found = 0;
        for (const std::string &p : mixed_case) found += vesk_ws_file_db_get_with_relative_path(ws.ws_file_db, p) != nullptr;
        double t3 = now_seconds();
        vesk_temporary_storage_reset();
        best_lookup = std::min(best_lookup, t3 - t2);
        if (found != files) {
            std::fprintf(stderr, "lookup found %lld of %lld files\n", (long long)found, (long long)files);
            return 1;
        }

        double t4 = now_seconds();
        vesk_ws_file_db_destroy(&ws, ws.ws_file_db.root, false, false, true);
        int64_t rebuilt = build_tree(ws, paths, true);
        double t5 = now_seconds();
        vesk_temporary_storage_reset();
        best_rebuild = std::min(best_rebuild, t5 - t4);
        if (rebuilt != nodes || !ws.ws_file_db.cl_assets_data.empty()) {
            std::fprintf(stderr, "rebuild made %lld nodes of %lld, %zu cache entries left\n", (long long)rebuilt,
                         (long long)nodes, ws.ws_file_db.cl_assets_data.size());
            return 1;
        }
        vesk_ws_file_db_deinit(ws.ws_file_db);
        string_cache_deinit(string_cache);
    }
    std::printf("workspace tree: %lld files\n", (long long)files);
    std::printf("  build    %10.0f nodes/s\n", (double)files / best_build);
    std::printf("  memory   %10.0f resident bytes/file, %.0f heap bytes/file (goal: at most 1024)\n", resident_per_file,
                heap_per_file);
    std::printf("  lookup   %10.0f lookups/s\n", (double)files / best_lookup);
    std::printf("  rebuild  %10.0f files/s\n", (double)files / best_rebuild);
    return 0;
}
