// The file tree: the node store, node creation and lookups, child order and folder sizes, the
// removal of subtrees into the caches, and the display tags (see the header).
#include "workspace/Vesk_Workspace_File.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "base/Vesk_File_System.h"
#include "base/Vesk_Log.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Changelist.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

// A node is part of every hot path and there may be hundreds of thousands: keep it small.
static_assert(sizeof(Vesk_Workspace_File) <= 160);

// =================================================================================================
// The node store
// =================================================================================================
// Every slot below `num_slots_handed_out` always holds a constructed node: a live one (`in_use`),
// or a blank one once released. Slots past that are raw memory, never touched, so a fresh bucket
// costs address space rather than memory.

namespace {

// Turns a locator into an address. Buckets never move their nodes, since growing `buckets` moves
// only the owning pointers, so a node's address holds until its slot is released or the store is
// cleared.
Vesk_Workspace_File *store_slot(Vesk_Workspace_File_Store &store, Bucket_Locator at) {
    return store.buckets[at.bucket_index].get() + at.slot_index;
}

// Reuses the most recently freed slot if there is one, else opens the next untouched one. The
// caller gets a default-constructed node with only its locator and `in_use` set, and has to fill
// in the rest.
Vesk_Workspace_File *store_take(Vesk_Workspace_File_Store &store) {
    Vesk_Workspace_File *node;
    Bucket_Locator at;
    if (!store.free_slots.empty()) {
        at = store.free_slots.back();
        store.free_slots.pop_back();
        // No construction here: `store_release` already left a blank node in the slot.
        node = store_slot(store, at);
    } else {
        // The running count doubles as the next slot's address. Were the bucket size 4, a count of
        // 9 would give bucket 2, slot 1.
        at = {(uint32_t)(store.num_slots_handed_out / VESK_WS_FILE_BUCKET_SIZE),
              (int32_t)(store.num_slots_handed_out % VESK_WS_FILE_BUCKET_SIZE)};
        // True only when the last bucket is full, that is, when the slot index has just wrapped to
        // 0. The allocation is raw memory; no node is constructed until its slot is handed out.
        if (at.bucket_index == store.buckets.size()) {
            auto *nodes = std::allocator<Vesk_Workspace_File>().allocate((size_t)VESK_WS_FILE_BUCKET_SIZE);
            store.buckets.emplace_back(nodes);
        }
        node = new (store_slot(store, at)) Vesk_Workspace_File();
        // Counted only once the node is constructed, because `store_clear` and the loop in
        // `vesk_ws_file_db_deinit` treat every slot below this number as a real object.
        store.num_slots_handed_out++;
    }
    node->bucket_locator = at;
    node->in_use = true;
    store.count++;
    return node;
}

// Does not release the node's interned paths; `destroy_node` does that first, while the views can
// still be read.
void store_release(Vesk_Workspace_File_Store &store, Vesk_Workspace_File *node) {
    // Copied out first, as the rebuild two lines on wipes the node's own locator.
    Bucket_Locator at = node->bucket_locator;
    std::destroy_at(node);
    // A blank node is put back at once, so the slot can be destroyed again by `store_clear` and is
    // passed over by loops that test `in_use`.
    new (node) Vesk_Workspace_File();
    store.free_slots.push_back(at);
    store.count--;
}

// Runs the destructors of live and blank nodes alike, then frees the memory. The order matters:
// the buckets' deleter only deallocates, so a node not destroyed here would never be destroyed.
// The store is empty and usable again afterwards.
void store_clear(Vesk_Workspace_File_Store &store) {
    for (int64_t i = 0; i < store.num_slots_handed_out; i++)
        std::destroy_at(store_slot(store, {(uint32_t)(i / VESK_WS_FILE_BUCKET_SIZE), (int32_t)(i % VESK_WS_FILE_BUCKET_SIZE)}));
    store.buckets.clear();
    std::vector<Bucket_Locator>().swap(store.free_slots);
    store.num_slots_handed_out = 0;
    store.count = 0;
}

}  // namespace

void Vesk_Workspace_File_Store::Bucket_Free::operator()(Vesk_Workspace_File *nodes) const {
    // Needs the same element count as the allocation in `store_take`, as `std::allocator`
    // requires.
    std::allocator<Vesk_Workspace_File>().deallocate(nodes, (size_t)VESK_WS_FILE_BUCKET_SIZE);
}

// The members start at their defaults, so the assignment clears an empty store and then takes over
// the other's contents.
Vesk_Workspace_File_Store::Vesk_Workspace_File_Store(Vesk_Workspace_File_Store &&other) noexcept {
    *this = std::move(other);
}

Vesk_Workspace_File_Store &Vesk_Workspace_File_Store::operator=(Vesk_Workspace_File_Store &&other) noexcept {
    if (this == &other) return *this;
    // Clearing before the swaps leaves `other` as a valid empty store. The nodes themselves do not
    // move, so pointers to them stay good under the new owner.
    store_clear(*this);
    buckets.swap(other.buckets);
    free_slots.swap(other.free_slots);
    std::swap(num_slots_handed_out, other.num_slots_handed_out);
    std::swap(count, other.count);
    return *this;
}

Vesk_Workspace_File_Store::~Vesk_Workspace_File_Store() { store_clear(*this); }

// =================================================================================================
// The database
// =================================================================================================

void vesk_ws_file_db_init(Vesk_Workspace_File_Db &ws_file_db, String_Cache *string_cache) {
    // Only the pointer is kept. The cache must outlive the database's contents, because node paths
    // and the keys of `untracked_assets_data` are released through it.
    ws_file_db.string_cache = string_cache;
}

// Gives back each interned text before dropping what refers to it: two references per live node
// and one per untracked cache key. `string_cache` itself stays set, so nodes can be created again
// without another init.
void vesk_ws_file_db_deinit(Vesk_Workspace_File_Db &db) {
    Vesk_Workspace_File_Store &store = db.ws_files;
    if (db.string_cache) {
        for (int64_t i = 0; i < store.num_slots_handed_out; i++) {
            Vesk_Workspace_File *node =
                store_slot(store, {(uint32_t)(i / VESK_WS_FILE_BUCKET_SIZE), (int32_t)(i % VESK_WS_FILE_BUCKET_SIZE)});
            // A released slot's paths were already given back in `destroy_node`, and its blank
            // node holds none.
            if (!node->in_use) continue;
            string_cache_release(*db.string_cache, node->relative_path);
            string_cache_release(*db.string_cache, node->relative_path_norm);
        }
        for (auto &[key, data] : db.untracked_assets_data) string_cache_release(*db.string_cache, key);
    }
    store_clear(store);
    db.root = nullptr;
    std::vector<Vesk_Path_Match_Entry>().swap(db.ignore_entries);
    std::vector<Vesk_Path_Match_Entry>().swap(db.lock_entries);
    db.has_new_checksums = false;
    decltype(db.cl_assets_data)().swap(db.cl_assets_data);
    decltype(db.untracked_assets_data)().swap(db.untracked_assets_data);
    db.relative_path_norm_to_ws_file = {};
    std::vector<Vesk_Workspace_File *>().swap(db.case_clash_ws_files);
}

// ---- Nodes ----

Vesk_Workspace_File *vesk_ws_file_db_create_node(Vesk_Workspace_File_Db &db, std::string_view relative_path,
                                                std::string_view relative_path_norm, bool is_directory, bool is_deleted) {
    // Without a cache there is nowhere to keep the paths, so no node is made.
    assert_and_break(db.string_cache != nullptr);
    if (!db.string_cache) return nullptr;
    // Only the root has both paths empty. It passes the name check, which other nodes must
    // satisfy, and is not put into the index; the lookup by relative path answers an empty path
    // from `db.root` instead.
    bool is_root = relative_path.empty() && relative_path_norm.empty();
    if (!is_root && (!vesk_asset_path_is_valid(relative_path) || relative_path_norm.empty())) {
        vesk_log(Vesk_Log_Level::WARN, "Skipping %: this name cannot be kept in a workspace", relative_path);
        return nullptr;
    }
    Vesk_Workspace_File *node = store_take(db.ws_files);
    // Most names are lower case already: both views then share one text, interned once.
    if (relative_path == relative_path_norm) {
        // Two references are taken for the one text, because `destroy_node` and the deinit release
        // `relative_path` and `relative_path_norm` separately, whether or not they are the same
        // view.
        node->relative_path_norm = string_cache_get(*db.string_cache, relative_path_norm, 2);
        node->relative_path = node->relative_path_norm;
    } else {
        node->relative_path = string_cache_get(*db.string_cache, relative_path);
        node->relative_path_norm = string_cache_get(*db.string_cache, relative_path_norm);
    }
    std::string_view folder;
    // Splits the interned text and not the parameter: `name` is a view, and the caller's string
    // may be gone long before the node is.
    vesk_path_split_noalloc(node->relative_path, folder, node->name);
    node->is_directory = is_directory;
    if (is_root) return node;

    // The index holds one node per normalized path. With "Foo.txt" indexed, a later "foo.txt"
    // finds "foo.txt" taken, goes to `case_clash_ws_files` and leaves the index entry as it is.
    auto [held, inserted] = text_index_insert(db.relative_path_norm_to_ws_file, node->relative_path_norm, node);
    Vesk_Workspace_File *first = nullptr;
    if (!inserted) {
        first = *held;
        db.case_clash_ws_files.push_back(node);
    } else if (!is_deleted) {
        // A file and a folder on disk whose names fold to one ("data" beside "Data/") cannot both
        // stand on a file system that ignores letter case either. A deleted node is not on disk.
        std::string other_form(node->relative_path_norm);
        // A folder's normalized path ends in '/', a file's does not, so the two forms have
        // different index keys and need this second lookup. For "data/" it searches "data", for
        // "data" it searches "data/".
        if (node->is_directory) other_form.pop_back();
        else other_form.push_back('/');
        Vesk_Workspace_File **other = text_index_find(db.relative_path_norm_to_ws_file, other_form);
        // Here `first` may be a node with a different index key. Neither moves to the extras; both
        // keep their entries and only get the flag.
        if (other && (*other)->transient_data.status != Vesk_Workspace_File_Status::DEL) first = *other;
    }
    if (first) {
        vesk_log(Vesk_Log_Level::WARN,
                 "% and % are names that differ only in letter case. Both are left out of shelve and get until one "
                 "of them is renamed.",
                 first->relative_path, node->relative_path);
        first->is_case_clash = true;
        node->is_case_clash = true;
    }
    return node;
}

// Looks in the map that `vesk_ws_file_db_store_cached_data` wrote to: by id for a nonzero
// `asset_id`, else by normalized path. `keep_entry` has effect only for ids; a path entry is
// consumed. On a miss `cached_data` stays as it was.
bool vesk_ws_file_db_take_cached_data(Vesk_Workspace_File_Db &db, uint32_t asset_id, std::string_view relative_path_norm,
                                      bool keep_entry, Vesk_Workspace_File_Cached_Data &cached_data) {
    if (asset_id != 0) {
        auto it = db.cl_assets_data.find(asset_id);
        if (it == db.cl_assets_data.end()) return false;
        cached_data = it->second;
        if (!keep_entry) db.cl_assets_data.erase(it);
        return true;
    }
    auto it = db.untracked_assets_data.find(relative_path_norm);
    if (it == db.untracked_assets_data.end()) return false;
    cached_data = it->second;
    // The view is copied out because the erase destroys the entry, and the text is released only
    // after the erase, so the map never holds a key whose text has been given back.
    std::string_view key = it->first;
    db.untracked_assets_data.erase(it);
    if (db.string_cache) string_cache_release(*db.string_cache, key);
    return true;
}

void vesk_ws_file_db_store_cached_data(Vesk_Workspace_File_Db &db, uint32_t asset_id, std::string_view relative_path_norm,
                                       const Vesk_Workspace_File_Cached_Data &cached_data) {
    if (asset_id != 0) {
        db.cl_assets_data[asset_id] = cached_data;
        return;
    }
    auto it = db.untracked_assets_data.find(relative_path_norm);
    // An entry already there keeps its key and the one reference that goes with it. Interning
    // again here would add a reference that taking the entry does not release.
    if (it != db.untracked_assets_data.end()) {
        it->second = cached_data;
        return;
    }
    assert_and_break(db.string_cache != nullptr);
    if (!db.string_cache) return;
    // The key is interned anew because the caller's view may be a node's path, which
    // `destroy_node` releases right after storing.
    db.untracked_assets_data.emplace(string_cache_get(*db.string_cache, relative_path_norm), cached_data);
}

// ---- Lookups ----

Vesk_Workspace_File *vesk_ws_file_db_get_with_relative_path_norm(const Vesk_Workspace_File_Db &db,
                                                                 std::string_view relative_path_norm) {
    Vesk_Workspace_File *const *found = text_index_find(db.relative_path_norm_to_ws_file, relative_path_norm);
    return found ? *found : nullptr;
}

Vesk_Workspace_File *vesk_ws_file_db_get_with_relative_path(const Vesk_Workspace_File_Db &db,
                                                            std::string_view relative_path) {
    // The root is not in the index, so an empty path has to be answered here.
    if (relative_path.empty()) return db.root;
    return vesk_ws_file_db_get_with_relative_path_norm(db, utf8_to_lower_unique(relative_path));
}

// Matches letter case too. The index gives one node per normalized path; if that one is spelled
// otherwise, only a clash can mean that another spelling exists, so the extras are searched just
// then.
Vesk_Workspace_File *vesk_ws_file_db_get_with_relative_path_exact(const Vesk_Workspace_File_Db &db,
                                                                  std::string_view relative_path) {
    Vesk_Workspace_File *found = vesk_ws_file_db_get_with_relative_path(db, relative_path);
    if (!found || found->relative_path == relative_path) return found;
    if (!found->is_case_clash) return nullptr;
    for (Vesk_Workspace_File *other : db.case_clash_ws_files)
        if (other->relative_path == relative_path) return other;
    return nullptr;
}

// Prefers the exact spelling and falls back to the node the index holds. With only "Foo" in the
// tree, "foo" gives null from the exact lookup but "Foo" from this one.
Vesk_Workspace_File *vesk_ws_file_db_get_as_named(const Vesk_Workspace_File_Db &db, std::string_view relative_path) {
    if (Vesk_Workspace_File *exact = vesk_ws_file_db_get_with_relative_path_exact(db, relative_path)) return exact;
    return vesk_ws_file_db_get_with_relative_path(db, relative_path);
}

// Finds one partner of a clash, not all of them: first a different node holding the index entry,
// then another extra with the same normalized path, then the file or folder of the other form.
const Vesk_Workspace_File *vesk_ws_file_db_case_twin_of(const Vesk_Workspace_File_Db &db, const Vesk_Workspace_File *ws_file) {
    if (!ws_file || !ws_file->is_case_clash) return nullptr;
    std::string_view norm = ws_file->relative_path_norm;
    const Vesk_Workspace_File *held = vesk_ws_file_db_get_with_relative_path_norm(db, norm);
    if (held && held != ws_file) return held;
    for (const Vesk_Workspace_File *other : db.case_clash_ws_files)
        if (other != ws_file && other->relative_path_norm == norm) return other;
    // A file and a folder whose names fold to one.
    std::string other_form(norm);
    if (ws_file->is_directory) other_form.pop_back();
    else other_form.push_back('/');
    const Vesk_Workspace_File *other = vesk_ws_file_db_get_with_relative_path_norm(db, other_form);
    return other && other != ws_file ? other : nullptr;
}

// Makes `ws_file` the node that plain lookups find for its normalized path, by trading places with
// the present holder. The extras keep their size, and every node stays either in the index or in
// the extras.
void vesk_ws_file_db_index_prefer(Vesk_Workspace_File_Db &db, Vesk_Workspace_File *ws_file) {
    Vesk_Workspace_File **held = text_index_find(db.relative_path_norm_to_ws_file, ws_file->relative_path_norm);
    if (!held || *held == ws_file) return;
    auto &extras = db.case_clash_ws_files;
    auto at = std::find(extras.begin(), extras.end(), ws_file);
    // A node that is not among the extras has no place to give the present holder, so nothing is
    // changed.
    if (at == extras.end()) return;
    *at = *held;
    *held = ws_file;
}

Vesk_Workspace_File *vesk_ws_file_db_get_with_full_path(const Vesk_Workspace_File_Db &db, std::string_view full_path,
                                                        std::string_view workspace_path) {
    std::string_view relative_path = full_path;
    // A path that does not begin with the workspace path is looked up as though it were already
    // relative. The `std::min` keeps `substr` from throwing: a match that ignores case can pair
    // texts of different byte length, so `workspace_path` may be the longer one.
    if (utf8_begins_with_nocase_unique(full_path, workspace_path))
        relative_path = full_path.substr(std::min(workspace_path.size(), full_path.size()));
    return vesk_ws_file_db_get_with_relative_path(db, relative_path);
}

Vesk_Workspace_File *vesk_workspace_get_with_asset_id(const Vesk_Workspace *workspace, const Vesk_Project *project,
                                                      uint32_t asset_id) {
    // The range check comes before the path lookup, so an id past the project's last known asset
    // gives null without being looked up.
    if (!project || asset_id == 0 || asset_id > project->asset_path_db.last_asset_id) return nullptr;
    std::string_view path_norm = vesk_project_get_relative_path(project, asset_id);
    if (path_norm.empty()) return nullptr;
    return vesk_ws_file_db_get_with_relative_path_norm(workspace->ws_file_db, path_norm);
}

// =================================================================================================
// Tree edits
// =================================================================================================

static bool is_deleted(const Vesk_Workspace_File *ws_file) {
    return ws_file->transient_data.status == Vesk_Workspace_File_Status::DEL;
}

// Folders first, then files, each by name as unsigned bytes (std::string_view compares so), a
// prefix first.
static bool sorts_before(const Vesk_Workspace_File *a, const Vesk_Workspace_File *b) {
    // Kind decides before name: folder "z" comes before file "a".
    if (a->is_directory != b->is_directory) return a->is_directory;
    return a->name < b->name;
}

int vesk_ws_file_child_compare(const Vesk_Workspace_File *a, const Vesk_Workspace_File *b) {
    if (sorts_before(a, b)) return -1;
    return is_deleted(b) ? -1 : 1;
}

void vesk_ws_file_sort_children(Vesk_Workspace_File *ws_file) {
    // A strict order, so the sort is well defined even should a deleted child be among them.
    std::stable_sort(ws_file->children.begin(), ws_file->children.end(),
                     [](const Vesk_Workspace_File *a, const Vesk_Workspace_File *b) {
                         // Deleted children go last and compare equal among themselves, so the
                         // stable sort keeps their present order. Live file "b", deleted "a" and
                         // live folder "c" become "c", "b", "a".
                         if (is_deleted(a) != is_deleted(b)) return is_deleted(b);
                         return !is_deleted(a) && sorts_before(a, b);
                     });
}

// Starts at the given node itself and goes up to the root, so a folder's size is the sum of the
// live content below it. Removal passes a negative size.
static void add_size_to_ancestors(Vesk_Workspace_File *ws_file, int64_t size) {
    for (Vesk_Workspace_File *p = ws_file; p; p = p->parent) p->db_fs_data.fs_data.size += size;
}

// Keeps the order that `vesk_ws_file_sort_children` makes, provided the list has it already: live
// children sorted, deleted ones at the end. Status, name and size must be set before the call,
// since they decide the place and the sums.
void vesk_ws_file_add_child(Vesk_Workspace_File *parent, Vesk_Workspace_File *child) {
    std::vector<Vesk_Workspace_File *> &children = parent->children;
    child->parent = parent;
    if (is_deleted(child)) {
        children.push_back(child);
        return;
    }
    // Stops at the first deleted child, or at the first live one that sorts after the new child.
    // With neither, it is the end of the list.
    auto at = std::find_if(children.begin(), children.end(),
                           [&](const Vesk_Workspace_File *it) { return is_deleted(it) || sorts_before(child, it); });
    children.insert(at, child);
    // A folder brings the total it has gathered so far, and children added to it later reach the
    // ancestors through `parent`. A subtree can therefore be linked before or after it is filled.
    add_size_to_ancestors(parent, child->db_fs_data.fs_data.size);
}

// Only unlinks: the node stays in the store and the index, and its `parent` still points to the
// old folder.
void vesk_ws_file_remove_child(Vesk_Workspace_File *parent, Vesk_Workspace_File *child) {
    std::vector<Vesk_Workspace_File *> &children = parent->children;
    auto at = std::find(children.begin(), children.end(), child);
    bool found = at != children.end();
    assert_and_break(found);
    if (!found) return;
    children.erase(at);
    // Mirrors `vesk_ws_file_add_child`, which counts no size for a deleted child. The status must
    // still count the same way as when the child was added, or the ancestors' sums drift.
    if (!is_deleted(child)) add_size_to_ancestors(parent, -child->db_fs_data.fs_data.size);
}

// ---- Removal ----

namespace {

// The nodes left under a normalized path: the index's and the others that fold to it.
void nodes_of(Vesk_Workspace_File_Db &db, std::string_view relative_path_norm, std::vector<Vesk_Workspace_File *> &out) {
    out.clear();
    if (Vesk_Workspace_File **held = text_index_find(db.relative_path_norm_to_ws_file, relative_path_norm))
        out.push_back(*held);
    for (Vesk_Workspace_File *other : db.case_clash_ws_files)
        if (other->relative_path_norm == relative_path_norm) out.push_back(other);
}

// Takes the node out of the index. A node that shared its normalized path with others hands its
// place on to one of them; the names left that fold to its path, as a file or as a folder, are a
// clash only while another one is left.
void index_remove(Vesk_Workspace_File_Db &db, Vesk_Workspace_File *node) {
    auto &index = db.relative_path_norm_to_ws_file;
    auto &extras = db.case_clash_ws_files;
    Vesk_Workspace_File **found = text_index_find(index, node->relative_path_norm);
    if (found && *found == node) {
        text_index_erase(index, node->relative_path_norm);
        // An unflagged node shares its path with no other, so there is neither a successor to find
        // nor a flag to work out again.
        if (!node->is_case_clash) return;
        auto next = std::find_if(extras.begin(), extras.end(), [&](const Vesk_Workspace_File *other) {
            return other->relative_path_norm == node->relative_path_norm;
        });
        if (next != extras.end()) {
            Vesk_Workspace_File *promoted = *next;
            // `promoted` is read before the erase, which invalidates `next`. The node leaves the
            // extras because it must not be listed in both places.
            extras.erase(next);
            text_index_insert(index, promoted->relative_path_norm, promoted);
        }
    } else {
        if (!node->is_case_clash) return;
        extras.erase(std::remove(extras.begin(), extras.end(), node), extras.end());
    }
    std::string same(node->relative_path_norm), other_form(node->relative_path_norm);
    if (node->is_directory) other_form.pop_back();
    else other_form.push_back('/');
    // Collected after the node has left the index and the extras, so it does not count as a
    // partner of those that remain.
    std::vector<Vesk_Workspace_File *> same_nodes, other_nodes;
    nodes_of(db, same, same_nodes);
    nodes_of(db, other_form, other_nodes);
    // A file and a folder clash only while both are on disk.
    auto on_disk = [](const Vesk_Workspace_File *n) { return n->transient_data.status != Vesk_Workspace_File_Status::DEL; };
    bool same_on_disk = std::any_of(same_nodes.begin(), same_nodes.end(), on_disk);
    bool other_on_disk = std::any_of(other_nodes.begin(), other_nodes.end(), on_disk);
    // Two nodes with one normalized path clash whatever their status, while a file and a folder
    // clash only if both are on disk. If "data" goes and only "data/" is left, the first test sees
    // one node and the second no file on disk, so the folder's flag is cleared.
    for (Vesk_Workspace_File *left : same_nodes)
        left->is_case_clash = same_nodes.size() > 1 || (on_disk(left) && other_on_disk);
    for (Vesk_Workspace_File *left : other_nodes)
        left->is_case_clash = other_nodes.size() > 1 || (on_disk(left) && same_on_disk);
}

// Destroys the children first, then detaches the node from its changelist, caches its data, clears
// the references held by the GUI, and gives up its texts and slot. The steps that read the node's
// paths have to come before the release of those texts.
void destroy_node(Vesk_Workspace *workspace, Vesk_Workspace_File *node, bool was_removed, bool discard_cached_data,
                  bool is_destroying_all) {
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    for (size_t i = node->children.size(); i > 0; i--)
        destroy_node(workspace, node->children[i - 1], was_removed, discard_cached_data, is_destroying_all);

    int64_t ws_cl_id = node->transient_data.ws_cl_id;
    if (ws_cl_id != 0) {
        // The id may name a changelist that no longer exists; then there is no list to clean.
        if (Vesk_Workspace_Changelist *ws_cl = vesk_workspace_get_changelist(workspace, ws_cl_id)) {
            std::vector<Vesk_Workspace_File *> &files = ws_cl->files;
            for (size_t i = files.size(); i > 0; i--) {
                if (files[i - 1] != node) continue;
                // Fills the gap with the last entry instead of shifting, so the order of `files`
                // is lost. Going backwards is what makes this right: the entry moved in has
                // already been checked.
                files[i - 1] = files.back();
                files.pop_back();
            }
        }
    }

    bool is_selected = node->transient_data.ui_flags & Vesk_Workspace_File_Ui_Flags::SELECTED;
    // The root is made anew by every build and takes nothing back.
    bool is_root = node->relative_path_norm.empty();
    // A tracked node is cached even when it was removed. An untracked one is cached only when it
    // is expected back, since its path would otherwise keep an entry for a file that is gone.
    if (!is_root && (node->db_fs_data.asset_id != 0 || !was_removed)) {
        Vesk_Workspace_File_Cached_Data cached{node->transient_data, node->db_fs_data.fs_data, node->db_fs_data.fs_stamp};
        // Forgetting the facts makes the rebuilt file be hashed again; status, changelist and
        // flags stay.
        if (discard_cached_data) {
            cached.fs_data = {};
            cached.fs_stamp = 0;
        }
        // Must run while `transient_data` is untouched and the normalized path still holds its
        // text, from which the cache takes its key.
        vesk_ws_file_db_store_cached_data(db, node->db_fs_data.asset_id, node->relative_path_norm, cached);
    }
    // No holder keeps a node that is gone; the cached copy keeps SELECTED for the rebuilt node.
    if (is_selected) vesk_workspace_select(workspace, node, Vesk_Selection_Mode::DESELECT);
    if (Vesk_Workspace_Ui *ui = workspace->ui.get()) {
        if (ui->hovered_ws_file == node) ui->hovered_ws_file = nullptr;
        if (ui->scroll_to_ws_file == node) ui->scroll_to_ws_file = nullptr;
    }

    // When the whole tree goes, `vesk_ws_file_db_destroy` clears index and extras in one step,
    // which spares the clash work for each node.
    if (!is_root && !is_destroying_all) index_remove(db, node);
    string_cache_release(*db.string_cache, node->relative_path);
    string_cache_release(*db.string_cache, node->relative_path_norm);
    if (db.root == node) db.root = nullptr;
    store_release(db.ws_files, node);
}

}  // namespace

// Destroys the node and all below it, but does not touch the parent's `children` or sizes. For a
// subtree whose parent lives on, `vesk_ws_file_remove_child` has to be called first, while the
// child's status and size can still be read.
void vesk_ws_file_db_destroy(Vesk_Workspace *workspace, Vesk_Workspace_File *ws_file, bool was_removed,
                             bool discard_cached_data, bool is_destroying_all) {
    if (!ws_file) return;
    Vesk_Workspace_File_Db &db = workspace->ws_file_db;
    // Only a whole tree may leave its index entries to one clear at the end.
    bool is_whole_tree = is_destroying_all && ws_file == db.root;
    destroy_node(workspace, ws_file, was_removed, discard_cached_data, is_whole_tree);
    if (is_whole_tree) {
        text_index_clear(db.relative_path_norm_to_ws_file);  // keeps its slots for the rebuild
        db.case_clash_ws_files.clear();
    }
}

// =================================================================================================
// Lock flags
// =================================================================================================

void vesk_ws_file_set_lock(Vesk_Workspace_File *ws_file, const Vesk_Lock &lock, uint32_t user_id) {
    // For a lock owned by user 7 and requested by user 9: user 7 gets all three flags, user 9 gets
    // REMOTE and LOCAL, and user 3 gets REMOTE alone. The old flags are replaced, not added to.
    uint8_t flags = 0;
    if (lock.owner == user_id) {
        flags = LOCK_LOCAL | LOCK_OWNER;
        if (!lock.requests.empty()) flags |= LOCK_REMOTE;
    } else {
        flags = LOCK_REMOTE;
        for (const Vesk_Lock_Request &request : lock.requests)
            if (request.user_id == user_id) flags |= LOCK_LOCAL;
    }
    ws_file->transient_data.lock_flags = flags;
}

// =================================================================================================
// Queries and display tags
// =================================================================================================

const Vesk_Workspace_File *vesk_ws_file_case_clash_of(const Vesk_Workspace_File *ws_file) {
    // Begins with the node itself and climbs to the root, because a clash of a folder's name
    // affects everything inside it. The nearest clashing node is the one returned.
    for (const Vesk_Workspace_File *at = ws_file; at; at = at->parent)
        if (at->is_case_clash) return at;
    return nullptr;
}

bool vesk_ws_file_should_be_in_ws_cl(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file) {
    if (ws_file->transient_data.status != Vesk_Workspace_File_Status::NONE) return true;
    if (!vesk_merge_db_get(workspace->merge_db, ws_file).empty()) return true;
    // `vesk_ws_file_set_lock` sets LOCK_LOCAL for a mere request as well, so an unchanged file
    // whose lock the user is still waiting for also belongs in a changelist.
    if (ws_file->transient_data.lock_flags & LOCK_LOCAL) return true;
    Vesk_Conflict_State conflict = vesk_conflict_db_get(workspace->conflict_db, ws_file).state;
    if (conflict == Vesk_Conflict_State::NONE) return false;
    // A resolved conflict whose file holds the workspace's revision again (theirs taken) leaves
    // nothing to commit: its record stays, so the resolution can still be changed, but it does not
    // keep the file in a changelist. A file whose content is not known yet stays where it is.
    return conflict == Vesk_Conflict_State::NEEDS_RESOLVING || ws_file->state != Vesk_Workspace_File_State::IDLE;
}

bool vesk_ws_file_matches_change(const Vesk_Workspace_File *ws_file, const Vesk_Asset_Change &change) {
    if (change.asset_id != ws_file->db_fs_data.asset_id) return false;
    // Compares the bare numbers of two different enums, so `Vesk_Asset_Change_Type` and
    // `Vesk_Workspace_File_Status` must keep the same values for the same kinds of change.
    if ((uint8_t)change.type != (uint8_t)ws_file->transient_data.status) return false;
    // Folders and deletions have no content to compare, so id and type settle it. For a file,
    // equal size with a different checksum is still no match.
    if (ws_file->is_directory || change.type == Vesk_Asset_Change_Type::DEL) return true;
    return change.size == ws_file->db_fs_data.fs_data.size && change.checksum == ws_file->db_fs_data.fs_data.checksum;
}

// Each tag is three characters wide, so changing the status does not shift the text after it.
constexpr Dv_Enum_Value<Vesk_Workspace_File_Status> WS_FILE_STATUS_TEXTS[] = {
    DV_ENUM_TEXT(Vesk_Workspace_File_Status, NONE, "[ ]"),
    DV_ENUM_TEXT(Vesk_Workspace_File_Status, ADD, "[+]"),
    DV_ENUM_TEXT(Vesk_Workspace_File_Status, MOD, "[*]"),
    DV_ENUM_TEXT(Vesk_Workspace_File_Status, DEL, "[-]"),
};

std::string_view vesk_ws_file_status_str_no_alloc(const Vesk_Workspace_File *ws_file) {
    return vesk_enum_text(WS_FILE_STATUS_TEXTS, ws_file->transient_data.status);
}

std::string_view vesk_ws_file_lock_str_no_alloc(const Vesk_Workspace_File *ws_file) {
    uint8_t flags = ws_file->transient_data.lock_flags;
    // The order of the tests matters, as the flags overlap: an owner has LOCK_LOCAL too, and a
    // requester has LOCK_REMOTE too. Testing LOCK_REMOTE first would show "[LR]" for a requester
    // instead of "[LQ]".
    if (flags & LOCK_OWNER) return "[LO]";
    if (flags & LOCK_LOCAL) return "[LQ]";
    if (flags & LOCK_REMOTE) return "[LR]";
    return "[  ]";
}

std::string_view vesk_ws_file_conflict_str_no_alloc(const Vesk_Workspace *workspace, const Vesk_Workspace_File *ws_file) {
    return vesk_conflict_state_str_no_alloc(vesk_conflict_db_get(workspace->conflict_db, ws_file).state);
}
